#pragma once

#include <any>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/dsp_parameters_set_key.h"
#include "app/profiles/dsp_parameters_set_parameter.h"
#include "app/profiles/dsp_parameters_set_parameters.h"

namespace app {

// One hearing profile: its backend identifiers, descriptive meta entries and
// processing values. Shared by reference (std::shared_ptr): every holder sees the
// changes made through any other. No lock: one thread changes a set at a time.
class DspParametersSet {
public:
    using Key = DspParametersSetKey;
    using Parameter = DspParametersSetParameter;
    using ParameterRef = std::shared_ptr<Parameter>;
    using Parameters = DspParametersSetParameters;
    using Date = std::chrono::system_clock::time_point;
    // Untyped; by convention the entries named by MetaFields. Strings are stored as
    // std::string, dates as Date, flags as bool; a value of any other type reads as
    // missing.
    using Meta = std::map<std::string, std::any>;

    enum class MetaFields { name, type, userId, hearingProfileId, timestamp, isDefault };
    // "meta_name", "meta_type", "meta_user_id", "meta_hearing_profile_id", "meta_timestamp",
    // "meta_is_default".
    static std::string_view key(MetaFields field);

    // The stable ids of the seven sample profiles.
    enum class SampleProfileStableId { sample1, sample2, sample3, sample4, sample5, sample6, sample7 };
    static std::string_view rawValue(SampleProfileStableId id);
    // Exact, case-sensitive; none for any other string.
    static std::optional<SampleProfileStableId> sampleProfileStableId(std::string_view rawValue);
    static std::array<SampleProfileStableId, 7> allSampleProfileStableIds();

    // Algorithm identifiers.
    static constexpr std::string_view kFbComp = "fb_comp";               // processing, mono
    static constexpr std::string_view kFbCompStereo = "fb_comp_stereo";  // processing, per ear
    static constexpr std::string_view kXrInitialDefaults = "xr_initial_defaults";  // optimization prefix
    static constexpr std::string_view kXrManual = "xr_manual";
    static constexpr std::string_view kXrManualLocal = "xr_manual_local";
    static constexpr std::string_view kXrPreset = "xr_preset";

    // Stores everything unchanged; checks nothing.
    DspParametersSet(std::string id, std::string stableId, std::string optimizationAlgorithmId,
                     std::string processingAlgorithmId, Parameters parameters, Meta meta);
    static std::shared_ptr<DspParametersSet> make(std::string id, std::string stableId,
                                                  std::string optimizationAlgorithmId,
                                                  std::string processingAlgorithmId, Parameters parameters,
                                                  Meta meta);
    virtual ~DspParametersSet() = default;
    DspParametersSet(const DspParametersSet&) = delete;
    DspParametersSet& operator=(const DspParametersSet&) = delete;

    // Fixed at creation.
    const std::string& id() const { return id_; }
    const std::string& stableId() const { return stableId_; }
    const std::string& optimizationAlgorithmId() const { return optimizationAlgorithmId_; }
    const std::string& processingAlgorithmId() const { return processingAlgorithmId_; }

    virtual const Meta& meta() const { return meta_; }
    virtual Meta& meta() { return meta_; }
    virtual void setMeta(Meta meta) { meta_ = std::move(meta); }

    virtual const Parameters& parameters() const { return parameters_; }
    virtual Parameters& parameters() { return parameters_; }
    virtual void setParameters(Parameters parameters) { parameters_ = std::move(parameters); }

    // processingAlgorithmId is exactly "fb_comp_stereo".
    virtual bool isStereo() const;
    // optimizationAlgorithmId begins with "xr_initial_defaults".
    virtual bool isInitialDefaults() const;
    virtual bool hasParameters() const;
    // The hearing-profile id (empty when missing or not a string) equals the configured
    // id of the backend's flat profile, exactly.
    virtual bool isFlat() const;
    // The same test against a given id.
    virtual bool isFlat(std::string_view flatProfileId) const;
    // optimizationAlgorithmId is exactly "xr_preset".
    virtual bool isPreset() const;

    // For each key in order, the parameter with that key, if any (a key given twice
    // gives its parameter twice).
    virtual std::vector<ParameterRef> parametersFor(const std::vector<Key>& keys) const;
    // The parameter with this key, or null.
    virtual ParameterRef parameterFor(const Key& key) const;

    // "DspParametersSet: " and the id.
    std::string description() const;

    // Typed views of the meta entries. A missing key or one holding another type reads
    // as the empty string, false, or (timestamp) the current time at each read. Setters
    // replace the entry; nothing removes one.
    std::string name() const;
    void setName(std::string name);
    std::string type() const;
    void setType(std::string type);
    std::string userId() const;
    void setUserId(std::string userId);
    std::string hearingProfileId() const;
    void setHearingProfileId(std::string hearingProfileId);
    Date timestamp() const;
    void setTimestamp(Date timestamp);
    bool isDefault() const;
    void setIsDefault(bool isDefault);

private:
    std::string stringEntry(MetaFields field) const;

    const std::string id_;
    const std::string stableId_;
    const std::string optimizationAlgorithmId_;
    const std::string processingAlgorithmId_;
    Meta meta_;
    Parameters parameters_;
};

}  // namespace app
