#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kestro_client/api_base.h"
#include "kestro_client/apis/endpoint.h"
#include "kestro_client/models/generic_dsp_parameters.h"
#include "kestro_client/uuid.h"

namespace kestro {

// The backend's DSP parameter sets: list, fetch, add, replace and delete, for the
// signed-in user ("ForMe"), a user by id, a backend hearing profile or by the set's own
// id. Every endpoint needs the token. Each has a completion form, which sends at once,
// and a ...WithRequestBuilder form, which returns the prepared request unsent. An empty
// id is refused with a 400 error of KestroErrorDomain before anything is sent.
class DspParametersAPI : public APIBase {
public:
    using DspParametersRef = std::shared_ptr<GenericDspParameters>;

    // POST /hearing_profiles/{id}/dsp_params/
    static void addDspParamsForHearingProfile(const std::string& id, const DspParametersRef& dspParameters,
                                              ModelCompletion<GenericDspParameters> completion);
    static ModelRequestBuilder<GenericDspParameters> addDspParamsForHearingProfileWithRequestBuilder(
        const std::string& id, const DspParametersRef& dspParameters);

    // POST /user/dsp_params/ (body and answer stay out of the log)
    static void addDspParamsForMe(const DspParametersRef& dspParameters,
                                  ModelCompletion<GenericDspParameters> completion);
    static ModelRequestBuilder<GenericDspParameters> addDspParamsForMeWithRequestBuilder(
        const DspParametersRef& dspParameters);

    // POST /users/{id}/dsp_params/ (the id in its upper-case canonical form)
    static void addDspParamsForUser(const UUID& id, const DspParametersRef& dspParameters,
                                    ModelCompletion<GenericDspParameters> completion);
    static ModelRequestBuilder<GenericDspParameters> addDspParamsForUserWithRequestBuilder(
        const UUID& id, const DspParametersRef& dspParameters);

    // DELETE /dsp_params/{id}/
    static void deleteDspParams(const std::string& id, EmptyCompletion completion);
    static EmptyRequestBuilder deleteDspParamsWithRequestBuilder(const std::string& id);

    // GET /user/dsp_params/default/
    static void getDefaultDspParamsForMe(ModelCompletion<GenericDspParameters> completion);
    static ModelRequestBuilder<GenericDspParameters> getDefaultDspParamsForMeWithRequestBuilder();

    // GET /users/{id}/dsp_params/default/
    static void getDefaultDspParamsForUser(const std::string& id, ModelCompletion<GenericDspParameters> completion);
    static ModelRequestBuilder<GenericDspParameters> getDefaultDspParamsForUserWithRequestBuilder(
        const std::string& id);

    // GET /dsp_params/?u=..&ht=..&a=.. ("ht" and "a" only when given)
    static void getDspParams(const std::string& u, const std::optional<std::string>& ht,
                             const std::optional<std::string>& a, ListCompletion<GenericDspParameters> completion);
    static ListRequestBuilder<GenericDspParameters> getDspParamsWithRequestBuilder(
        const std::string& u, const std::optional<std::string>& ht, const std::optional<std::string>& a);

    // GET /dsp_params/{id}/
    static void getDspParamsByID(const std::string& id, ModelCompletion<GenericDspParameters> completion);
    static ModelRequestBuilder<GenericDspParameters> getDspParamsByIDWithRequestBuilder(const std::string& id);

    // GET /hearing_profiles/{id}/dsp_params/
    static void getDspParamsForHearingProfile(const std::string& id, ListCompletion<GenericDspParameters> completion);
    static ListRequestBuilder<GenericDspParameters> getDspParamsForHearingProfileWithRequestBuilder(
        const std::string& id);

    // GET /user/dsp_params/?embed_is_default=.. (query only when given; not logged)
    static void getDspParamsForMe(std::optional<bool> embedIsDefault, ListCompletion<GenericDspParameters> completion);
    static ListRequestBuilder<GenericDspParameters> getDspParamsForMeWithRequestBuilder(
        std::optional<bool> embedIsDefault);

    // GET /users/{id}/dsp_params/?embed_is_default=.. (query only when given; not logged)
    static void getDspParamsForUser(const std::string& id, std::optional<bool> embedIsDefault,
                                    ListCompletion<GenericDspParameters> completion);
    static ListRequestBuilder<GenericDspParameters> getDspParamsForUserWithRequestBuilder(
        const std::string& id, std::optional<bool> embedIsDefault);

    // PUT /dsp_params/{id}/
    static void updateDspParams(const std::string& id, const DspParametersRef& dspParameters,
                                ModelCompletion<GenericDspParameters> completion);
    static ModelRequestBuilder<GenericDspParameters> updateDspParamsWithRequestBuilder(
        const std::string& id, const DspParametersRef& dspParameters);
};

}  // namespace kestro
