/*
 * Gives typed access to a hearing profile's untyped meta map, classifies the profile by its
 * identifiers and looks up its processing values by key. Getters and setters both take the map key
 * from key(), and reads go through entry(), which turns a missing entry or a wrong type into null
 * so that the getter can supply a fallback. Meta entries and parameters are reached through the
 * virtual meta() and parameters() accessors, so a subclass that overrides those also changes the
 * results here.
 */
#include "app/profiles/dsp_parameters_set.h"

#include "configuration/config.h"

namespace app {

namespace {

// The pointer form of any_cast gives null on a type mismatch instead of throwing. The result
// points into the map, so it is valid only until that entry is replaced or erased.
template <class T>
const T* entry(const DspParametersSet::Meta& meta, DspParametersSet::MetaFields field) {
    // The map's default comparator takes only std::string, so the view has to be copied into one
    // for the lookup.
    auto found = meta.find(std::string(DspParametersSet::key(field)));
    if (found == meta.end()) return nullptr;
    return std::any_cast<T>(&found->second);
}

// Indexed by the enum's numeric value: index 1, "speech_clarity_stereo", belongs to sample2.
// Reordering either side alone would pair ids with the wrong strings.
constexpr std::array<std::string_view, 7> kSampleProfileRawValues = {
    "light_speech_clarity_stereo", "speech_clarity_stereo", "enhanced_speech_clarity_stereo",
    "louder_and_slight_stereo",    "louder_and_fuller_stereo", "strong_speech_stereo",
    "stronger_speech_stereo",
};

}  // namespace

std::string_view DspParametersSet::key(MetaFields field) {
    switch (field) {
        case MetaFields::name: return "meta_name";
        case MetaFields::type: return "meta_type";
        case MetaFields::userId: return "meta_user_id";
        case MetaFields::hearingProfileId: return "meta_hearing_profile_id";
        case MetaFields::timestamp: return "meta_timestamp";
        case MetaFields::isDefault: return "meta_is_default";
    }
    // Reached only by a value cast from outside the enumerators.
    return {};
}

// The index is not checked, so id must be one of the seven enumerators.
std::string_view DspParametersSet::rawValue(SampleProfileStableId id) {
    return kSampleProfileRawValues[static_cast<std::size_t>(id)];
}

std::optional<DspParametersSet::SampleProfileStableId> DspParametersSet::sampleProfileStableId(
    std::string_view rawValue) {
    // The position found is the enum value, which makes this the inverse of rawValue().
    for (std::size_t i = 0; i < kSampleProfileRawValues.size(); ++i) {
        if (kSampleProfileRawValues[i] == rawValue) return static_cast<SampleProfileStableId>(i);
    }
    return std::nullopt;
}

std::array<DspParametersSet::SampleProfileStableId, 7> DspParametersSet::allSampleProfileStableIds() {
    return {SampleProfileStableId::sample1, SampleProfileStableId::sample2, SampleProfileStableId::sample3,
            SampleProfileStableId::sample4, SampleProfileStableId::sample5, SampleProfileStableId::sample6,
            SampleProfileStableId::sample7};
}

DspParametersSet::DspParametersSet(std::string id, std::string stableId, std::string optimizationAlgorithmId,
                                   std::string processingAlgorithmId, Parameters parameters, Meta meta)
    : id_(std::move(id)),
      stableId_(std::move(stableId)),
      optimizationAlgorithmId_(std::move(optimizationAlgorithmId)),
      processingAlgorithmId_(std::move(processingAlgorithmId)),
      meta_(std::move(meta)),
      parameters_(std::move(parameters)) {}

std::shared_ptr<DspParametersSet> DspParametersSet::make(std::string id, std::string stableId,
                                                         std::string optimizationAlgorithmId,
                                                         std::string processingAlgorithmId, Parameters parameters,
                                                         Meta meta) {
    return std::make_shared<DspParametersSet>(std::move(id), std::move(stableId), std::move(optimizationAlgorithmId),
                                              std::move(processingAlgorithmId), std::move(parameters),
                                              std::move(meta));
}

bool DspParametersSet::isStereo() const { return processingAlgorithmId_ == kFbCompStereo; }

// A prefix test, so an identifier with a suffix, such as "xr_initial_defaults_2", counts too,
// unlike the exact comparisons in isStereo() and isPreset().
bool DspParametersSet::isInitialDefaults() const {
    return std::string_view(optimizationAlgorithmId_).starts_with(kXrInitialDefaults);
}

bool DspParametersSet::hasParameters() const { return !parameters().empty(); }

// Calls the virtual overload below, so overriding that one changes this result as well.
bool DspParametersSet::isFlat() const { return isFlat(configuration::Config::flatProfileId()); }

bool DspParametersSet::isFlat(std::string_view flatProfileId) const {
    return stringEntry(MetaFields::hearingProfileId) == flatProfileId;
}

bool DspParametersSet::isPreset() const { return optimizationAlgorithmId_ == kXrPreset; }

std::vector<DspParametersSet::ParameterRef> DspParametersSet::parametersFor(const std::vector<Key>& keys) const {
    std::vector<ParameterRef> found;
    const Parameters& all = parameters();
    for (const Key& key : keys) {
        // Keys without a parameter are skipped and leave no null behind, so the result can be
        // shorter than keys: three keys with the middle one missing give two entries, and the
        // second belongs to the third key.
        if (auto parameter = all.find(key)) found.push_back(std::move(parameter));
    }
    return found;
}

DspParametersSet::ParameterRef DspParametersSet::parameterFor(const Key& key) const {
    // One key yields at most one entry, so front() is the whole answer. An override of
    // parametersFor() applies here too.
    auto found = parametersFor({key});
    return found.empty() ? nullptr : found.front();
}

std::string DspParametersSet::description() const { return "DspParametersSet: " + id_; }

std::string DspParametersSet::stringEntry(MetaFields field) const {
    // In a const method meta() picks the const overload, and find() inserts nothing, so reading a
    // missing entry leaves the map unchanged.
    const auto* value = entry<std::string>(meta(), field);
    return value ? *value : std::string();
}

std::string DspParametersSet::name() const { return stringEntry(MetaFields::name); }
// The any must hold exactly std::string, because stringEntry() asks for that type; a stored
// character pointer would read as missing.
void DspParametersSet::setName(std::string name) { meta()[std::string(key(MetaFields::name))] = std::move(name); }

std::string DspParametersSet::type() const { return stringEntry(MetaFields::type); }
void DspParametersSet::setType(std::string type) { meta()[std::string(key(MetaFields::type))] = std::move(type); }

std::string DspParametersSet::userId() const { return stringEntry(MetaFields::userId); }
void DspParametersSet::setUserId(std::string userId) {
    meta()[std::string(key(MetaFields::userId))] = std::move(userId);
}

std::string DspParametersSet::hearingProfileId() const { return stringEntry(MetaFields::hearingProfileId); }
void DspParametersSet::setHearingProfileId(std::string hearingProfileId) {
    meta()[std::string(key(MetaFields::hearingProfileId))] = std::move(hearingProfileId);
}

DspParametersSet::Date DspParametersSet::timestamp() const {
    const auto* value = entry<Date>(meta(), MetaFields::timestamp);
    return value ? *value : std::chrono::system_clock::now();
}
// Stored as Date itself, the type timestamp() casts to. A time point with another duration type
// would not be found.
void DspParametersSet::setTimestamp(Date timestamp) { meta()[std::string(key(MetaFields::timestamp))] = timestamp; }

bool DspParametersSet::isDefault() const {
    const auto* value = entry<bool>(meta(), MetaFields::isDefault);
    return value ? *value : false;
}
void DspParametersSet::setIsDefault(bool isDefault) {
    // Must be stored as bool: any_cast does not convert, so an int 1 would read back as false.
    meta()[std::string(key(MetaFields::isDefault))] = isDefault;
}

}  // namespace app
