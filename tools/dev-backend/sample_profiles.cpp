/*
 * Holds the built-in sound presets as constant tables and expands each into the flat JSON
 * parameter object that an account stores. add_ear does the expansion and runs once for "left" and
 * once for "right", so both channels get the same numbers under different keys. build does this
 * for the numbered presets, flat_profile for the neutral one. Both public functions build their
 * result on the first call, keep it in a local static and return a reference, so callers share one
 * constant copy.
 */
#include "sample_profiles.h"

#include <array>

namespace dev_backend {
namespace {

// One preset's values, the same for both ears. Band order is 250 Hz to 8000 Hz.
struct Preset {
  const char* stable_id;
  const char* name;
  std::array<double, 10> band_gain;   // dB before the scaler, 0..100
  std::array<double, 10> threshold;   // dB, -60..0
  double ratio;                       // 1..100
  double attack;                      // s, 0.001..1
  double release;                     // s, 0.001..1
  double scaler;                      // 0..1
  double input_gain;                  // dB, -80..0
  double output_gain;                 // dB, -40..40
  double limiter_threshold;           // dB, -60..0
  double limiter_ratio;               // 1..100
  double limiter_attack;              // s, 0.00001..1
  double limiter_release;             // s, 0.001..1
};

// Speech presets lift 1.5-4 kHz progressively; the two "louder" presets add broad gain,
// "fuller" keeping the low bands up as well.
constexpr std::array<Preset, 7> kPresets{{
    {"light_speech_clarity_stereo", "1 - Light Speech Clarity",
     {0, 0, 1, 2, 4, 6, 8, 8, 6, 4},
     {-20, -20, -20, -20, -22, -22, -24, -24, -24, -24},
     1.5, 0.005, 0.1, 0.58, -10.5, 0, -6, 4, 0.0001, 0.1},
    {"speech_clarity_stereo", "2 - Speech Clarity",
     {0, 1, 2, 4, 7, 10, 12, 12, 10, 7},
     {-22, -22, -22, -22, -24, -24, -26, -26, -26, -26},
     2, 0.005, 0.1, 0.58, -10.5, 0, -6, 4, 0.0001, 0.1},
    {"enhanced_speech_clarity_stereo", "3 - Enhanced Speech Clarity",
     {0, 2, 4, 7, 11, 15, 18, 18, 15, 11},
     {-24, -24, -24, -24, -26, -26, -28, -28, -28, -28},
     2.5, 0.005, 0.12, 0.58, -10.5, 1, -6, 5, 0.0001, 0.1},
    {"louder_and_slight_stereo", "4 - Louder and Slight",
     {8, 8, 8, 9, 10, 11, 12, 12, 11, 10},
     {-20, -20, -20, -20, -20, -20, -20, -20, -20, -20},
     2, 0.005, 0.1, 0.58, -8, 3, -5, 6, 0.0001, 0.1},
    {"louder_and_fuller_stereo", "5 - Louder and Fuller",
     {16, 16, 15, 14, 13, 13, 13, 13, 12, 10},
     {-24, -24, -24, -22, -22, -22, -22, -22, -22, -22},
     2.5, 0.005, 0.15, 0.58, -8, 4, -5, 6, 0.0001, 0.12},
    {"strong_speech_stereo", "6 - Strong Speech",
     {2, 4, 7, 11, 16, 20, 24, 24, 20, 16},
     {-26, -26, -26, -26, -28, -28, -30, -30, -30, -30},
     3, 0.004, 0.12, 0.58, -9, 2, -4, 8, 0.0001, 0.08},
    {"stronger_speech_stereo", "7 - Stronger Speech",
     {4, 6, 10, 15, 21, 26, 30, 30, 26, 21},
     {-28, -28, -28, -28, -30, -30, -32, -32, -32, -32},
     3.5, 0.003, 0.12, 0.58, -8, 3, -3, 10, 0.0001, 0.06},
}};

// Writes one ear's 57 keys: three overall values, four for the limiter, then five for each of the
// ten bands. The channel name appears twice in most keys: the gain of band 0 on the left is
// "leftchannel-gain-0-left-band-gain". ordered_json keeps insertion order, so the order of these
// assignments is also the key order in the dumped text.
void add_ear(nlohmann::ordered_json& out, const std::string& ch, const Preset& p) {
  const std::string prefix = ch + "channel-";
  out[prefix + "scaler"] = p.scaler;
  out[prefix + "input-gain-" + ch] = p.input_gain;
  out[prefix + "output-gain-" + ch] = p.output_gain;
  const std::string limiter = prefix + "outputlimiter-" + ch + "-outputlimiter-";
  out[limiter + "threshold"] = p.limiter_threshold;
  out[limiter + "ratio"] = p.limiter_ratio;
  out[limiter + "attack"] = p.limiter_attack;
  out[limiter + "release"] = p.limiter_release;
  for (int i = 0; i < 10; ++i) {
    const std::string band = std::to_string(i);
    out[prefix + "gain-" + band + "-" + ch + "-band-gain"] = p.band_gain[static_cast<std::size_t>(i)];
    const std::string comp = prefix + "compressor-" + band + "-" + ch + "-compressor-";
    out[comp + "threshold"] = p.threshold[static_cast<std::size_t>(i)];
    // A preset has one ratio, attack and release, repeated for each band; the threshold above
    // comes from a per-band table.
    out[comp + "ratio"] = p.ratio;
    out[comp + "attack"] = p.attack;
    out[comp + "release"] = p.release;
  }
}

std::vector<SampleProfile> build() {
  std::vector<SampleProfile> out;
  for (const auto& preset : kPresets) {
    SampleProfile profile{preset.stable_id, preset.name, nlohmann::ordered_json::object()};
    add_ear(profile.parameters, "left", preset);
    add_ear(profile.parameters, "right", preset);
    out.push_back(std::move(profile));
  }
  return out;
}

// Ratio 1 leaves levels unchanged whatever the threshold, and a band gain of 0 stays 0 after the
// 0.58 scaler. The times are not 0 because their ranges start above it.
constexpr Preset kFlat{"flat_stereo", "Flat",
                       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                       1, 0.005, 0.1, 0.58, 0, 0, 0, 1, 0.0001, 0.1};

}  // namespace

const SampleProfile& flat_profile() {
  // The lambda runs once, on the first call; C++ makes other threads wait while a local static is
  // being built.
  static const SampleProfile flat = [] {
    SampleProfile profile{kFlat.stable_id, kFlat.name, nlohmann::ordered_json::object()};
    add_ear(profile.parameters, "left", kFlat);
    add_ear(profile.parameters, "right", kFlat);
    return profile;
  }();
  return flat;
}

const std::vector<SampleProfile>& sample_profiles() {
  // Keeps the order of kPresets, so entry 0 is the lightest preset; account creation derives its
  // timestamps from this order.
  static const std::vector<SampleProfile> profiles = build();
  return profiles;
}

}  // namespace dev_backend
