/*
 * Maps each operation on parameter sets to a row of a constant endpoint table and leaves the rest
 * to the shared helpers. A builder method names its row, path values and body or query, and build
 * returns the unsent request; the matching completion method gives that request to run, which
 * executes it and unpacks the answer. The base path is read when a request is built, so a builder
 * that is kept does not follow a later change.
 */
#include "kestro_client/apis/dsp_parameters_api.h"

#include "kestro_client/apis/endpoint_support.h"

namespace kestro {

using namespace endpoint_detail;

namespace {
using Set = std::shared_ptr<GenericDspParameters>;
using Sets = std::vector<Set>;

// Columns: method, path template, token needed, body logged, and optionally a response size limit
// in bytes; a row without the last one gets kMaximumResponseBodyBytes. The method also decides
// where parameters go, since build treats those of anything but GET as a body.
constexpr Endpoint kAddForHearingProfile{"POST", "/hearing_profiles/{id}/dsp_params/", true, true};
constexpr Endpoint kAddForMe{"POST", "/user/dsp_params/", true, false};
constexpr Endpoint kAddForUser{"POST", "/users/{id}/dsp_params/", true, true};
constexpr Endpoint kDelete{"DELETE", "/dsp_params/{id}/", true, true};
constexpr Endpoint kDefaultForMe{"GET", "/user/dsp_params/default/", true, true};
constexpr Endpoint kDefaultForUser{"GET", "/users/{id}/dsp_params/default/", true, true};
constexpr Endpoint kList{"GET", "/dsp_params/", true, true};
constexpr Endpoint kByID{"GET", "/dsp_params/{id}/", true, true};
constexpr Endpoint kForHearingProfile{"GET", "/hearing_profiles/{id}/dsp_params/", true, true};
// A user's whole list: the one answer that grows with the account.
constexpr Endpoint kForMe{"GET", "/user/dsp_params/", true, false, kMaximumProfileListBytes};
// Also a user's whole list, so it takes the same explicit size limit as kForMe instead of the
// default.
constexpr Endpoint kForUser{"GET", "/users/{id}/dsp_params/", true, false, kMaximumProfileListBytes};
constexpr Endpoint kUpdate{"PUT", "/dsp_params/{id}/", true, true};
}  // namespace

void DspParametersAPI::addDspParamsForHearingProfile(const std::string& id, const DspParametersRef& dspParameters,
                                                     ModelCompletion<GenericDspParameters> completion) {
    run(addDspParamsForHearingProfileWithRequestBuilder(id, dspParameters), std::move(completion));
}
ModelRequestBuilder<GenericDspParameters> DspParametersAPI::addDspParamsForHearingProfileWithRequestBuilder(
    const std::string& id, const DspParametersRef& dspParameters) {
    // The id becomes one encoded path segment: 42 gives /hearing_profiles/42/dsp_params/. A null
    // model, or one that does not encode to an object, yields no parameters, and the request is
    // still built.
    return build<Set>(kAddForHearingProfile, {{"{id}", id}}, body(dspParameters));
}

void DspParametersAPI::addDspParamsForMe(const DspParametersRef& dspParameters,
                                         ModelCompletion<GenericDspParameters> completion) {
    run(addDspParamsForMeWithRequestBuilder(dspParameters), std::move(completion));
}
ModelRequestBuilder<GenericDspParameters> DspParametersAPI::addDspParamsForMeWithRequestBuilder(
    const DspParametersRef& dspParameters) {
    // With no placeholder in the path there is no id to check, so build does not refuse this
    // request.
    return build<Set>(kAddForMe, {}, body(dspParameters));
}

void DspParametersAPI::addDspParamsForUser(const UUID& id, const DspParametersRef& dspParameters,
                                           ModelCompletion<GenericDspParameters> completion) {
    run(addDspParamsForUserWithRequestBuilder(id, dspParameters), std::move(completion));
}
ModelRequestBuilder<GenericDspParameters> DspParametersAPI::addDspParamsForUserWithRequestBuilder(
    const UUID& id, const DspParametersRef& dspParameters) {
    // The UUID supplies its own canonical text for the path; the string ids of the other methods
    // are inserted as the caller wrote them, apart from percent-encoding.
    return build<Set>(kAddForUser, {{"{id}", id.uuidString()}}, body(dspParameters));
}

void DspParametersAPI::deleteDspParams(const std::string& id, EmptyCompletion completion) {
    // An Empty result has no data to deliver, so the overload of run chosen here reports the error
    // alone; none means success.
    run(deleteDspParamsWithRequestBuilder(id), std::move(completion));
}
EmptyRequestBuilder DspParametersAPI::deleteDspParamsWithRequestBuilder(const std::string& id) {
    // An empty id would leave /dsp_params//, so build then returns a refusing builder, whose
    // execute still reports through the completion.
    return build<Empty>(kDelete, {{"{id}", id}});
}

void DspParametersAPI::getDefaultDspParamsForMe(ModelCompletion<GenericDspParameters> completion) {
    run(getDefaultDspParamsForMeWithRequestBuilder(), std::move(completion));
}
ModelRequestBuilder<GenericDspParameters> DspParametersAPI::getDefaultDspParamsForMeWithRequestBuilder() {
    return build<Set>(kDefaultForMe, {});
}

void DspParametersAPI::getDefaultDspParamsForUser(const std::string& id,
                                                  ModelCompletion<GenericDspParameters> completion) {
    run(getDefaultDspParamsForUserWithRequestBuilder(id), std::move(completion));
}
ModelRequestBuilder<GenericDspParameters> DspParametersAPI::getDefaultDspParamsForUserWithRequestBuilder(
    const std::string& id) {
    return build<Set>(kDefaultForUser, {{"{id}", id}});
}

void DspParametersAPI::getDspParams(const std::string& u, const std::optional<std::string>& ht,
                                    const std::optional<std::string>& a,
                                    ListCompletion<GenericDspParameters> completion) {
    run(getDspParamsWithRequestBuilder(u, ht, a), std::move(completion));
}
ListRequestBuilder<GenericDspParameters> DspParametersAPI::getDspParamsWithRequestBuilder(
    const std::string& u, const std::optional<std::string>& ht, const std::optional<std::string>& a) {
    // The u entry is included even when empty, while an unset ht or a is dropped: u "x" and a "y"
    // without ht give {"u":"x","a":"y"}. Because the method is GET, build does not mark these
    // parameters as a body.
    return build<Sets>(kList, {}, query({{"u", nlohmann::json(u)}, {"ht", optionalJSON(ht)}, {"a", optionalJSON(a)}}));
}

void DspParametersAPI::getDspParamsByID(const std::string& id, ModelCompletion<GenericDspParameters> completion) {
    run(getDspParamsByIDWithRequestBuilder(id), std::move(completion));
}
ModelRequestBuilder<GenericDspParameters> DspParametersAPI::getDspParamsByIDWithRequestBuilder(const std::string& id) {
    return build<Set>(kByID, {{"{id}", id}});
}

void DspParametersAPI::getDspParamsForHearingProfile(const std::string& id,
                                                     ListCompletion<GenericDspParameters> completion) {
    // The builder's vector result selects the list overload of run, which passes an empty optional
    // when there is no response, distinct from an empty list.
    run(getDspParamsForHearingProfileWithRequestBuilder(id), std::move(completion));
}
ListRequestBuilder<GenericDspParameters> DspParametersAPI::getDspParamsForHearingProfileWithRequestBuilder(
    const std::string& id) {
    return build<Sets>(kForHearingProfile, {{"{id}", id}});
}

void DspParametersAPI::getDspParamsForMe(std::optional<bool> embedIsDefault,
                                         ListCompletion<GenericDspParameters> completion) {
    run(getDspParamsForMeWithRequestBuilder(embedIsDefault), std::move(completion));
}
ListRequestBuilder<GenericDspParameters> DspParametersAPI::getDspParamsForMeWithRequestBuilder(
    std::optional<bool> embedIsDefault) {
    // An unset flag leaves the object empty, which query turns into no parameters at all; false is
    // a given value and is kept.
    return build<Sets>(kForMe, {}, query({{"embed_is_default", optionalJSON(embedIsDefault)}}));
}

void DspParametersAPI::getDspParamsForUser(const std::string& id, std::optional<bool> embedIsDefault,
                                           ListCompletion<GenericDspParameters> completion) {
    run(getDspParamsForUserWithRequestBuilder(id, embedIsDefault), std::move(completion));
}
ListRequestBuilder<GenericDspParameters> DspParametersAPI::getDspParamsForUserWithRequestBuilder(
    const std::string& id, std::optional<bool> embedIsDefault) {
    return build<Sets>(kForUser, {{"{id}", id}}, query({{"embed_is_default", optionalJSON(embedIsDefault)}}));
}

void DspParametersAPI::updateDspParams(const std::string& id, const DspParametersRef& dspParameters,
                                       ModelCompletion<GenericDspParameters> completion) {
    run(updateDspParamsWithRequestBuilder(id, dspParameters), std::move(completion));
}
ModelRequestBuilder<GenericDspParameters> DspParametersAPI::updateDspParamsWithRequestBuilder(
    const std::string& id, const DspParametersRef& dspParameters) {
    // The path id alone selects the set to replace; the model supplies just the body and is not
    // consulted for an id.
    return build<Set>(kUpdate, {{"{id}", id}}, body(dspParameters));
}

}  // namespace kestro
