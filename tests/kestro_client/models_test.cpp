/*
 * Checks how the client's models turn into JSON and back: fields that are not set are left out,
 * unknown keys are dropped, and a value of the wrong kind gives an error that names the expected
 * type. The tests share two helpers: decode reads one model from JSON, and failure runs a decode
 * and returns the error text. Two further tests cover the text forms of an enum and of UUIDs. No
 * state is shared between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "kestro_client/models/app_event.h"
#include "kestro_client/models/apple_link_request.h"
#include "kestro_client/models/create_user_request.h"
#include "kestro_client/models/dsp_algorithm.h"
#include "kestro_client/models/error_object.h"
#include "kestro_client/models/facebook_link_request.h"
#include "kestro_client/models/frequency_volume.h"
#include "kestro_client/models/generic_dsp_parameters.h"
#include "kestro_client/models/hearing_profile.h"
#include "kestro_client/models/login_request.h"
#include "kestro_client/models/login_response.h"
#include "kestro_client/models/meta_info.h"
#include "kestro_client/models/meta_info_value.h"
#include "kestro_client/models/password_change_request.h"
#include "kestro_client/models/password_reset_request.h"
#include "kestro_client/models/password_set_request.h"
#include "kestro_client/models/user.h"
#include "kestro_client/models/user_meta_info_name.h"
#include "kestro_client/models/version.h"
#include "kestro_client/uuid.h"

using namespace kestro;
using Json = nlohmann::json;

namespace {

// Throws DecodingError when the JSON does not fit the model; wrap the call in failure to inspect
// the message.
template <class M>
std::shared_ptr<M> decode(const Json& source) {
    return Decoders::decode<std::shared_ptr<M>>(source);
}

// Returns a marker when nothing was thrown. The marker contains none of the type names the tests
// search for, so an unexpected success fails the search instead of passing unnoticed. Exceptions
// of other types pass through to the test.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const DecodingError& error) {
        return error.error().localizedDescription();
    }
    return "(decoded)";
}

// M must be default constructible with no required keys, since both a new M and one decoded from
// {} have to encode as {}.
template <class M>
void expectEmptyObjectRoundTrip() {
    SCOPED_TRACE(M::kTypeName);
    EXPECT_EQ(M().encodeToJSON(), Json::object());
    const auto decoded = decode<M>(Json::object());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->encodeToJSON(), Json::object());
    // Decoding inside a list is checked separately because a model can decode alone and still be
    // refused in a list, as AppEvent is.
    EXPECT_TRUE(Decoders::decode<std::vector<std::shared_ptr<M>>>(Json::array({Json::object()})).size() == 1);
    // A JSON string stands for input of the wrong kind; the error must name the model that was
    // asked for.
    EXPECT_NE(failure([] { decode<M>(Json("x")); }).find("is not convertible to type " + std::string(M::kTypeName)),
              std::string::npos);
}

TEST(ModelsTest, ModelsWithNothingSetEncodeAsEmptyObjectsAndAllAreRegistered) {
    // A fatal check in the helper ends only that model's run. AppEvent and FrequencyVolume cannot
    // join this list: the first is refused as a list element, and the second does not decode
    // without its two keys.
    expectEmptyObjectRoundTrip<User>();
    expectEmptyObjectRoundTrip<LoginRequest>();
    expectEmptyObjectRoundTrip<LoginResponse>();
    expectEmptyObjectRoundTrip<CreateUserRequest>();
    expectEmptyObjectRoundTrip<AppleLinkRequest>();
    expectEmptyObjectRoundTrip<FacebookLinkRequest>();
    expectEmptyObjectRoundTrip<PasswordChangeRequest>();
    expectEmptyObjectRoundTrip<PasswordResetRequest>();
    expectEmptyObjectRoundTrip<PasswordSetRequest>();
    expectEmptyObjectRoundTrip<HearingProfile>();
    expectEmptyObjectRoundTrip<HearingProfileClientInfo>();
    expectEmptyObjectRoundTrip<DspAlgorithm>();
    expectEmptyObjectRoundTrip<Version>();
    expectEmptyObjectRoundTrip<MetaInfo>();
    expectEmptyObjectRoundTrip<MetaInfoValue>();
    expectEmptyObjectRoundTrip<DspParameters>();
    expectEmptyObjectRoundTrip<GenericDspParameters>();
    expectEmptyObjectRoundTrip<ErrorObject>();
}

TEST(ModelsTest, AccountModelsWriteOnlyWhatIsSet) {
    LoginRequest login;
    login.email = "a@b.c";
    login.password = "pw";
    EXPECT_EQ(login.encodeToJSON(), Json({{"email", "a@b.c"}, {"password", "pw"}}));

    User user;
    // false is a value just as the empty string below is. An encoder that tested for truth instead
    // of presence would drop this key.
    user.hideNumber = false;
    user.firstName = "";  // an empty string is a value
    EXPECT_EQ(user.encodeToJSON(), Json({{"hide_number", false}, {"first_name", ""}}));

    CreateUserRequest create;
    create.appleIdentityToken = "it";
    create.appleAuthorizationCode = "ac";
    create.phoneVerified = true;
    EXPECT_EQ(create.encodeToJSON(),
              Json({{"apple_identity_token", "it"}, {"apple_authorization_code", "ac"}, {"phone_verified", true}}));
}

TEST(ModelsTest, DecodedUserEncodesBackExactlyItsNonNullKeys) {
    // Six keys go in and four come out: phone is null and unknown has no field, so both disappear.
    // The number 0 for hide_number is read as false and written back as a JSON boolean.
    const Json answer = {{"id", "u1"}, {"email", "a@b.c"}, {"phone", nullptr}, {"hide_number", 0},
                         {"phone_verified", true}, {"unknown", "ignored"}};
    const auto user = decode<User>(answer);
    EXPECT_EQ(user->encodeToJSON(),
              Json({{"id", "u1"}, {"email", "a@b.c"}, {"hide_number", false}, {"phone_verified", true}}));
    // Conversion has limits: a number is not taken as text, and the text "true" is not taken as a
    // boolean, although the number 0 is.
    EXPECT_NE(failure([] { decode<User>(Json{{"email", 42}}); }).find("type String"), std::string::npos);
    EXPECT_NE(failure([] { decode<User>(Json{{"hide_number", "true"}}); }).find("type Bool"), std::string::npos);
}

TEST(ModelsTest, LoginResponseCarriesTheNestedUser) {
    // The double braces around id matter: nlohmann reads a list of pairs as an object, while
    // single braces would make an array of two strings.
    const auto response = decode<LoginResponse>(
        Json{{"token", "t"}, {"refresh_token", "r"}, {"user", {{"id", "u1"}}}, {"sip_password", nullptr}});
    EXPECT_EQ(response->token, "t");
    EXPECT_EQ(response->refreshToken, "r");
    EXPECT_FALSE(response->sipPassword);
    ASSERT_TRUE(response->user);
    EXPECT_EQ(response->user->id, "u1");
    // A null user decodes to a null pointer, not to an empty User, so callers have to check it
    // before use.
    EXPECT_FALSE(decode<LoginResponse>(Json{{"user", nullptr}})->user);
}

TEST(ModelsTest, DspParametersEncodeAndDecode) {
    GenericDspParameters set;
    set.name = "";
    set.isDefault = false;
    set.timestamp = Date(std::chrono::milliseconds(1577880000250));  // 2020-01-01 12:00:00.250 UTC
    const Json common = {{"name", ""}, {"is_default", false}, {"timestamp", "2020-01-01T12:00:00.250Z"}};
    EXPECT_EQ(set.encodeToJSON(), common);  // no "parameters" key while none
    // An empty object is a value too, so the key is now written as {}.
    set.parameters = Json::object();
    Json withParameters = common;
    withParameters["parameters"] = Json::object();
    EXPECT_EQ(set.encodeToJSON(), withParameters);

    // The number 1 is read as true, and null parameters leave the field unset. Encoding back
    // therefore gives three keys, with the boolean in its JSON form and the milliseconds kept.
    const auto decoded = decode<GenericDspParameters>(
        Json{{"id", "d1"}, {"is_default", 1}, {"parameters", nullptr}, {"timestamp", "2020-01-01T12:00:00.250Z"}});
    EXPECT_EQ(decoded->isDefault, true);
    EXPECT_FALSE(decoded->parameters);
    EXPECT_EQ(decoded->encodeToJSON(),
              Json({{"id", "d1"}, {"is_default", true}, {"timestamp", "2020-01-01T12:00:00.250Z"}}));
    EXPECT_EQ(decode<DspParameters>(Json{{"is_default", true}})->isDefault, true);
    EXPECT_EQ(decode<DspParameters>(Json{{"is_default", 0}})->isDefault, false);

    // Parameters are kept as raw JSON, so hyphenated keys and nested objects come through
    // unchanged.
    const Json parameters = {{"leftchannel-scaler", 0.5}, {"nested", {{"k", 1}}}};
    EXPECT_EQ(decode<GenericDspParameters>(Json{{"parameters", parameters}})->parameters, parameters);
}

TEST(ModelsTest, FrequencyVolumeNeedsBothKeys) {
    // Whole JSON numbers are accepted for the floating point fields, and description prints them
    // with one decimal, so 250 shows as 250.0.
    const auto value = decode<FrequencyVolume>(Json{{"freq", 250}, {"volume", -10}});
    EXPECT_EQ(value->freq, 250.0);
    EXPECT_EQ(value->volume, -10.0);
    EXPECT_EQ(value->description(), "(FrequencyVolume - f:250.0, v: -10.0)");
    EXPECT_EQ(FrequencyVolume(1000.5, 0).description(), "(FrequencyVolume - f:1000.5, v: 0.0)");
    // A missing key is reported against the whole model, while a null value is reported against
    // the field's own type, Double.
    EXPECT_NE(failure([] { decode<FrequencyVolume>(Json{{"freq", 250}}); }).find("type FrequencyVolume"),
              std::string::npos);
    EXPECT_NE(failure([] { decode<FrequencyVolume>(Json{{"freq", 250}, {"volume", nullptr}}); }).find("type Double"),
              std::string::npos);
}

TEST(ModelsTest, ErrorObjectDecodes) {
    const auto error = decode<ErrorObject>(Json{{"code", 404}, {"message", "Not found"}});
    EXPECT_EQ(error->code, 404);
    EXPECT_EQ(error->message, "Not found");
}

TEST(ModelsTest, HearingProfileAndMetaModels) {
    HearingProfile profile;
    profile.name = "Home";
    EXPECT_EQ(profile.encodeToJSON(), Json({{"name", "Home"}}));
    // The nested object has to be created before its field is set. Until then the pointer is null
    // and client_info is not written, as the check above shows.
    profile.clientInfo = std::make_shared<HearingProfileClientInfo>();
    profile.clientInfo->userAgent = "x";
    profile.timestamp = Date(std::chrono::milliseconds(1577880000250));
    EXPECT_EQ(profile.encodeToJSON(), Json({{"name", "Home"},
                                            {"client_info", {{"user_agent", "x"}}},
                                            {"timestamp", "2020-01-01T12:00:00.250Z"}}));
    const auto decoded = decode<HearingProfile>(profile.encodeToJSON());
    // The two profiles are compared by their JSON, since each holds its own nested client info
    // object.
    EXPECT_EQ(decoded->encodeToJSON(), profile.encodeToJSON());
    // Null leaves the nested info unset, but a string in its place is an error that names the
    // nested type, not HearingProfile.
    EXPECT_FALSE(decode<HearingProfile>(Json{{"client_info", nullptr}})->clientInfo);
    EXPECT_NE(failure([] { decode<HearingProfile>(Json{{"client_info", "x"}}); }).find("type HearingProfileClientInfo"),
              std::string::npos);

    MetaInfoValue value;
    EXPECT_EQ(value.encodeToJSON(), Json::object());
    // This field takes any kind of JSON; the checks below use a number, an array and an object.
    value.value = 1;
    EXPECT_EQ(value.encodeToJSON(), Json({{"value", 1}}));
    MetaInfo info;
    info.value = Json::array({1, "a"});
    EXPECT_EQ(info.encodeToJSON(), Json({{"value", Json::array({1, "a"})}}));
    EXPECT_EQ(decode<MetaInfo>(Json{{"name", "n"}, {"value", {{"x", 1}}}})->value, Json({{"x", 1}}));

    const auto version = decode<Version>(Json{{"version", "1.2"}, {"build", "7"}, {"git_sha", "abc"}});
    EXPECT_EQ(version->gitSha, "abc");
}

TEST(ModelsTest, UserMetaInfoNameMatchesItsRawValueExactly) {
    EXPECT_EQ(rawValue(UserMetaInfoName::wearingHearingAid), "wearing_hearing_aid");
    EXPECT_EQ(userMetaInfoNameFromRawValue("wearing_hearing_aid"), UserMetaInfoName::wearingHearingAid);
    // The first two differ from the raw value only in the case of the first or last letter, so a
    // lookup that ignores case would fail.
    for (const char* other : {"Wearing_hearing_aid", "wearing_hearing_aiD", ""}) {
        EXPECT_FALSE(userMetaInfoNameFromRawValue(other)) << other;
    }
}

TEST(ModelsTest, AppEventEncodesItsSetFieldsWithTheirJSONKinds) {
    AppEvent launch;
    launch.eventType = "AppLaunch";
    launch.eventId = 7;
    EXPECT_EQ(launch.encodeToJSON(), Json({{"event_type", "AppLaunch"}, {"event_id", 7}}));

    AppEvent event;
    event.locationLat = 52.5;
    event.eventTime = 1700000000123;  // beyond 32 bits
    event.eventProperties = Json{{"value", "On"}};
    const Json encoded = event.encodeToJSON();
    // The kind is checked apart from the value because nlohmann compares numbers across kinds: an
    // integer 52 equals 52.0, so equality alone would miss a change of kind.
    EXPECT_TRUE(encoded["location_lat"].is_number_float());
    EXPECT_EQ(encoded["location_lat"], 52.5);
    EXPECT_TRUE(encoded["event_time"].is_number_integer());
    // nlohmann sorts object keys by default, so the text follows the key names and not the order
    // of assignment.
    EXPECT_EQ(encoded.dump(), R"({"event_properties":{"value":"On"},"event_time":1700000000123,"location_lat":52.5})");
}

TEST(ModelsTest, AppEventDecodesButHasNoListEntry) {
    // The fraction of event_time is cut off, not rounded: 1.9 becomes 1. event_id is stricter, and
    // the same 1.9 is refused there.
    const auto event = decode<AppEvent>(Json{{"event_time", 1.9}, {"session_id", 5}, {"event_id", 3}});
    EXPECT_EQ(event->eventTime, 1);
    EXPECT_EQ(event->sessionId, 5);
    EXPECT_EQ(event->eventId, 3);
    EXPECT_NE(failure([] { decode<AppEvent>(Json{{"event_id", 1.9}}); }), "(decoded)");
    using Events = std::vector<std::shared_ptr<AppEvent>>;
    // An empty list passes because there is no element to decode. A single element is enough to
    // fail, and the error names the list type.
    EXPECT_TRUE(Decoders::decode<Events>(Json::array()).empty());
    EXPECT_NE(failure([] { Decoders::decode<Events>(Json::array({Json::object()})); }).find("Array<AppEvent>"),
              std::string::npos);
}

TEST(ModelsTest, UUIDReadsEitherCaseAndWritesUpperCase) {
    const auto uuid = UUID::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    // Reading the upper case text gives an equal value, so the case of the input is not part of
    // the identity.
    EXPECT_EQ(UUID::fromString(uuid->uuidString()), uuid);
    // In order: no text, no hyphens, a last character that is not a hex digit, and a first hyphen
    // one place too early. The last one still has the right length of 36, so checking length and
    // characters alone would let it through.
    for (const char* bad : {"", "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g",
                            "0a1b2c3-d4e5f-4a6b-8c7d-9e0f1a2b3c4d"}) {
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
    }
}

}  // namespace
