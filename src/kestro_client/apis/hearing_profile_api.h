#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kestro_client/api_base.h"
#include "kestro_client/apis/endpoint.h"
#include "kestro_client/models/hearing_profile.h"

namespace kestro {

// The backend's hearing profiles, to which DSP parameter sets belong. Every endpoint
// needs the token. An empty id is refused with a 400 error before anything is sent.
class HearingProfileAPI : public APIBase {
public:
    // POST /user/hearing_profiles/
    static void createHearingProfileForMe(const std::shared_ptr<HearingProfile>& hearingProfile,
                                          ModelCompletion<HearingProfile> completion);
    static ModelRequestBuilder<HearingProfile> createHearingProfileForMeWithRequestBuilder(
        const std::shared_ptr<HearingProfile>& hearingProfile);

    // POST /users/{id}/hearing_profiles/
    static void createHearingProfileForUser(const std::string& id,
                                            const std::shared_ptr<HearingProfile>& hearingProfile,
                                            ModelCompletion<HearingProfile> completion);
    static ModelRequestBuilder<HearingProfile> createHearingProfileForUserWithRequestBuilder(
        const std::string& id, const std::shared_ptr<HearingProfile>& hearingProfile);

    // DELETE /hearing_profiles/{id}/
    static void deleteHearingProfile(const std::string& id, EmptyCompletion completion);
    static EmptyRequestBuilder deleteHearingProfileWithRequestBuilder(const std::string& id);

    // GET /hearing_profiles/{id}/
    static void getHearingProfile(const std::string& id, ModelCompletion<HearingProfile> completion);
    static ModelRequestBuilder<HearingProfile> getHearingProfileWithRequestBuilder(const std::string& id);

    // GET /user/hearing_profiles/?t=..&l=.. (each only when given)
    static void getHearingProfilesForMe(const std::optional<std::string>& t, std::optional<bool> l,
                                        ListCompletion<HearingProfile> completion);
    static ListRequestBuilder<HearingProfile> getHearingProfilesForMeWithRequestBuilder(
        const std::optional<std::string>& t, std::optional<bool> l);

    // GET /users/{id}/hearing_profiles/?t=..&l=.. (each only when given)
    static void getHearingProfilesForUser(const std::string& id, const std::optional<std::string>& t,
                                          std::optional<bool> l, ListCompletion<HearingProfile> completion);
    static ListRequestBuilder<HearingProfile> getHearingProfilesForUserWithRequestBuilder(
        const std::string& id, const std::optional<std::string>& t, std::optional<bool> l);
};

}  // namespace kestro
