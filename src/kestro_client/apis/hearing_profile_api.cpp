/*
 * Turns each hearing profile call into one HTTP request. A constant Endpoint gives the method and
 * path; the ...WithRequestBuilder method fills the path's placeholder, adds a body or query where
 * there is one and returns the request unsent. The completion form calls that same method and
 * hands the result to run, so a change made in the builder form reaches both. The methods keep
 * nothing between calls.
 */
#include "kestro_client/apis/hearing_profile_api.h"

#include "kestro_client/apis/endpoint_support.h"

namespace kestro {

using namespace endpoint_detail;

namespace {
using Profile = std::shared_ptr<HearingProfile>;
using Profiles = std::vector<Profile>;

// The first flag says that the request needs the token, the second that its bodies may be logged.
constexpr Endpoint kCreateForMe{"POST", "/user/hearing_profiles/", true, true};
constexpr Endpoint kCreateForUser{"POST", "/users/{id}/hearing_profiles/", true, true};
// The {id} here is the profile's own; in the /users/{id}/ paths it is the user's.
constexpr Endpoint kDelete{"DELETE", "/hearing_profiles/{id}/", true, true};
constexpr Endpoint kGet{"GET", "/hearing_profiles/{id}/", true, true};
constexpr Endpoint kListForMe{"GET", "/user/hearing_profiles/", true, true};
constexpr Endpoint kListForUser{"GET", "/users/{id}/hearing_profiles/", true, true};

// Shared by both list calls so that they send the same parameters. std::optional keeps an l of
// false, which is a given value, apart from an l that was left out.
std::optional<nlohmann::json> listQuery(const std::optional<std::string>& t, std::optional<bool> l) {
    return query({{"t", optionalJSON(t)}, {"l", optionalJSON(l)}});
}
}  // namespace

void HearingProfileAPI::createHearingProfileForMe(const std::shared_ptr<HearingProfile>& hearingProfile,
                                                  ModelCompletion<HearingProfile> completion) {
    run(createHearingProfileForMeWithRequestBuilder(hearingProfile), std::move(completion));
}
ModelRequestBuilder<HearingProfile> HearingProfileAPI::createHearingProfileForMeWithRequestBuilder(
    const std::shared_ptr<HearingProfile>& hearingProfile) {
    return build<Profile>(kCreateForMe, {}, body(hearingProfile));
}

void HearingProfileAPI::createHearingProfileForUser(const std::string& id,
                                                    const std::shared_ptr<HearingProfile>& hearingProfile,
                                                    ModelCompletion<HearingProfile> completion) {
    run(createHearingProfileForUserWithRequestBuilder(id, hearingProfile), std::move(completion));
}
ModelRequestBuilder<HearingProfile> HearingProfileAPI::createHearingProfileForUserWithRequestBuilder(
    const std::string& id, const std::shared_ptr<HearingProfile>& hearingProfile) {
    // The key must match the placeholder in the path, braces included: id "42" gives
    // /users/42/hearing_profiles/.
    return build<Profile>(kCreateForUser, {{"{id}", id}}, body(hearingProfile));
}

void HearingProfileAPI::deleteHearingProfile(const std::string& id, EmptyCompletion completion) {
    run(deleteHearingProfileWithRequestBuilder(id), std::move(completion));
}
EmptyRequestBuilder HearingProfileAPI::deleteHearingProfileWithRequestBuilder(const std::string& id) {
    // There is no model to hand on, hence Empty here and an EmptyCompletion in the other form.
    return build<Empty>(kDelete, {{"{id}", id}});
}

void HearingProfileAPI::getHearingProfile(const std::string& id, ModelCompletion<HearingProfile> completion) {
    run(getHearingProfileWithRequestBuilder(id), std::move(completion));
}
ModelRequestBuilder<HearingProfile> HearingProfileAPI::getHearingProfileWithRequestBuilder(const std::string& id) {
    return build<Profile>(kGet, {{"{id}", id}});
}

void HearingProfileAPI::getHearingProfilesForMe(const std::optional<std::string>& t, std::optional<bool> l,
                                                ListCompletion<HearingProfile> completion) {
    run(getHearingProfilesForMeWithRequestBuilder(t, l), std::move(completion));
}
ListRequestBuilder<HearingProfile> HearingProfileAPI::getHearingProfilesForMeWithRequestBuilder(
    const std::optional<std::string>& t, std::optional<bool> l) {
    // The third argument is the query here and the body in the create calls; the {} says that the
    // path has no placeholder.
    return build<Profiles>(kListForMe, {}, listQuery(t, l));
}

void HearingProfileAPI::getHearingProfilesForUser(const std::string& id, const std::optional<std::string>& t,
                                                  std::optional<bool> l, ListCompletion<HearingProfile> completion) {
    run(getHearingProfilesForUserWithRequestBuilder(id, t, l), std::move(completion));
}
ListRequestBuilder<HearingProfile> HearingProfileAPI::getHearingProfilesForUserWithRequestBuilder(
    const std::string& id, const std::optional<std::string>& t, std::optional<bool> l) {
    return build<Profiles>(kListForUser, {{"{id}", id}}, listQuery(t, l));
}

}  // namespace kestro
