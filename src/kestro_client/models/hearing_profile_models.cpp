/*
 * Encodes and decodes hearing profiles with their client info, algorithms, version data and meta
 * information, and maps meta-information names to their raw text and back. Each model has a member
 * encoder that drops empty properties and a file-local decoder that first insists on an object.
 * The registrars enter those decoders, single and list, during static initialization. The name
 * mapping stands apart from this and uses neither JSON nor the decoder table.
 */
#include "kestro_client/models/hearing_profile.h"
#include "kestro_client/models/hearing_profile_client_info.h"
#include "kestro_client/models/dsp_algorithm.h"
#include "kestro_client/models/version.h"
#include "kestro_client/models/meta_info.h"
#include "kestro_client/models/meta_info_value.h"
#include "kestro_client/models/user_meta_info_name.h"

#include "kestro_client/models/model_support.h"

namespace kestro {

nlohmann::json HearingProfile::encodeToJSON() const {
    // The client info is a shared pointer, not an optional, so it goes through encodeNested. A
    // null pointer leaves "client_info" out, while an existing client info with no properties set
    // is written as an empty object.
    return model_detail::encodeObject({
        {"id", kestro::encodeToJSON(id)},
        {"user_id", kestro::encodeToJSON(userId)},
        {"type", kestro::encodeToJSON(type)},
        {"name", kestro::encodeToJSON(name)},
        {"timestamp", kestro::encodeToJSON(timestamp)},
        {"client_info", model_detail::encodeNested(clientInfo)},
    });
}

nlohmann::json HearingProfileClientInfo::encodeToJSON() const {
    return model_detail::encodeObject({
        {"version", kestro::encodeToJSON(version)},
        {"user_agent", kestro::encodeToJSON(userAgent)},
    });
}

nlohmann::json DspAlgorithm::encodeToJSON() const {
    return model_detail::encodeObject({
        {"name", kestro::encodeToJSON(name)},
    });
}

nlohmann::json Version::encodeToJSON() const {
    return model_detail::encodeObject({
        {"version", kestro::encodeToJSON(version)},
        {"build", kestro::encodeToJSON(build)},
        {"git_sha", kestro::encodeToJSON(gitSha)},
    });
}

nlohmann::json MetaInfo::encodeToJSON() const {
    // The value is already JSON and may be a boolean, number, string, array or object; only the
    // name has a fixed type.
    return model_detail::encodeObject({
        {"name", kestro::encodeToJSON(name)},
        {"value", kestro::encodeToJSON(value)},
    });
}

nlohmann::json MetaInfoValue::encodeToJSON() const {
    // Carries no name: the object has "value" as its single key, or no key when it is none.
    return model_detail::encodeObject({
        {"value", kestro::encodeToJSON(value)},
    });
}

namespace {

// A decoding error in any property, the nested client info included, leaves by exception, so
// callers never get a partly filled profile.
std::shared_ptr<HearingProfile> decodeHearingProfile(const nlohmann::json& source) {
    model_detail::requireObject(source, HearingProfile::kTypeName);
    auto model = std::make_shared<HearingProfile>();
    model->id = Decoders::decodeOptional<std::string>(source, "id");
    model->userId = Decoders::decodeOptional<std::string>(source, "user_id");
    model->type = Decoders::decodeOptional<std::string>(source, "type");
    model->name = Decoders::decodeOptional<std::string>(source, "name");
    model->timestamp = Decoders::decodeOptional<Date>(source, "timestamp");
    // decodeOptional yields an optional around a shared pointer; value_or flattens it, so an
    // absent key becomes a null pointer and readers have one empty state to test instead of two.
    // The type asked for is the one kHearingProfileClientInfoRegistrar registers below.
    model->clientInfo = Decoders::decodeOptional<std::shared_ptr<HearingProfileClientInfo>>(source, "client_info").value_or(nullptr);
    return model;
}

std::shared_ptr<HearingProfileClientInfo> decodeHearingProfileClientInfo(const nlohmann::json& source) {
    model_detail::requireObject(source, HearingProfileClientInfo::kTypeName);
    auto model = std::make_shared<HearingProfileClientInfo>();
    model->version = Decoders::decodeOptional<std::string>(source, "version");
    model->userAgent = Decoders::decodeOptional<std::string>(source, "user_agent");
    return model;
}

std::shared_ptr<DspAlgorithm> decodeDspAlgorithm(const nlohmann::json& source) {
    model_detail::requireObject(source, DspAlgorithm::kTypeName);
    auto model = std::make_shared<DspAlgorithm>();
    model->name = Decoders::decodeOptional<std::string>(source, "name");
    return model;
}

std::shared_ptr<Version> decodeVersion(const nlohmann::json& source) {
    model_detail::requireObject(source, Version::kTypeName);
    auto model = std::make_shared<Version>();
    model->version = Decoders::decodeOptional<std::string>(source, "version");
    // The build is read as text, like the version, and is not parsed into a number.
    model->build = Decoders::decodeOptional<std::string>(source, "build");
    model->gitSha = Decoders::decodeOptional<std::string>(source, "git_sha");
    return model;
}

std::shared_ptr<MetaInfo> decodeMetaInfo(const nlohmann::json& source) {
    model_detail::requireObject(source, MetaInfo::kTypeName);
    auto model = std::make_shared<MetaInfo>();
    model->name = Decoders::decodeOptional<std::string>(source, "name");
    // Kept as raw JSON, so interpreting its type is left to whoever reads the entry.
    model->value = Decoders::decodeOptional<nlohmann::json>(source, "value");
    return model;
}

std::shared_ptr<MetaInfoValue> decodeMetaInfoValue(const nlohmann::json& source) {
    model_detail::requireObject(source, MetaInfoValue::kTypeName);
    auto model = std::make_shared<MetaInfoValue>();
    model->value = Decoders::decodeOptional<nlohmann::json>(source, "value");
    return model;
}

// Each registrar takes its model type from the template argument, and the decoder must return a
// shared pointer to that same type or the line does not compile.
const model_detail::Registrar<HearingProfile> kHearingProfileRegistrar(decodeHearingProfile);
const model_detail::Registrar<HearingProfileClientInfo> kHearingProfileClientInfoRegistrar(decodeHearingProfileClientInfo);
const model_detail::Registrar<DspAlgorithm> kDspAlgorithmRegistrar(decodeDspAlgorithm);
const model_detail::Registrar<Version> kVersionRegistrar(decodeVersion);
const model_detail::Registrar<MetaInfo> kMetaInfoRegistrar(decodeMetaInfo);
const model_detail::Registrar<MetaInfoValue> kMetaInfoValueRegistrar(decodeMetaInfoValue);

}  // namespace

std::string rawValue(UserMetaInfoName name) {
    // There is no default case, which lets compilers warn when a new enumerator has no text here.
    switch (name) {
        case UserMetaInfoName::wearingHearingAid: return "wearing_hearing_aid";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; the result is
    // then an empty string.
    return {};
}

// The inverse of rawValue, with the text spelled a second time, so a new name needs a line in both
// functions. "wearing_hearing_aid" gives the enumerator, while "Wearing_Hearing_Aid" or an empty
// text gives none. The parameter hides the function of the same name inside this body.
std::optional<UserMetaInfoName> userMetaInfoNameFromRawValue(std::string_view rawValue) {
    if (rawValue == "wearing_hearing_aid") return UserMetaInfoName::wearingHearingAid;
    return std::nullopt;
}

}  // namespace kestro
