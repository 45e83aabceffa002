#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace dev_backend {

inline constexpr const char* kStereoProcessing = "fb_comp_stereo";
inline constexpr const char* kPresetOptimization = "xr_preset";
inline constexpr const char* kGenericType = "GenericDspParameters";
// The neutral set of the flat hearing profile, which every new account also gets.
inline constexpr const char* kFlatStableId = "flat_stereo";
inline constexpr const char* kInitialDefaultsOptimization = "xr_initial_defaults";

struct SampleProfile {
  std::string stable_id;
  std::string name;
  // Key string -> value, 57 per ear.
  nlohmann::ordered_json parameters;
};

// The seven presets every new account starts with, lightest first.
const std::vector<SampleProfile>& sample_profiles();
// "Flat": no band gain, no compression, no output gain; the tuning wizard starts from it.
const SampleProfile& flat_profile();

}  // namespace dev_backend
