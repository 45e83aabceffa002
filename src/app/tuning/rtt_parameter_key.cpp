/*
 * Translates between DSP parameter paths and typed keys, and turns keys and values into text.
 * Reading a path tries the two fixed gain paths first, then the two band patterns, and takes the
 * band from the first number found. Writing goes the other way through description(), whose text
 * also decides equality and hashing of keys, so a path's spelling has to change on both sides
 * together. A separate helper decodes base64 text that lacks its padding.
 */
#include "app/tuning/rtt_parameter_key.h"

#include "app/common/string_extensions.h"
#include "app/profiles/dsp_parameters_set_parameter.h"
#include "app/profiles/regex.h"
#include "foundation/text.h"

namespace app::rtt {

namespace {
constexpr std::string_view kInputGainPath = "/fbcomp/gain/filterbank/inputgain";
constexpr std::string_view kOutputGainPath = "/fbcomp/outputgain";

// The band named by the first integer of the path, if it names one.
std::optional<Frequency> firstBand(std::string_view path) {
    auto numbers = integerComponents(path);
    if (numbers.empty()) return std::nullopt;
    return makeFrequency(numbers.front());
}
}  // namespace

std::string_view description(Channel channel) { return channel == Channel::left ? "Left" : "Right"; }

std::optional<Channel> makeChannel(int rawValue) {
    if (rawValue == 0) return Channel::left;
    if (rawValue == 1) return Channel::right;
    return std::nullopt;
}

std::string_view description(Frequency frequency) {
    switch (frequency) {
        case Frequency::f250: return "250 Hz";
        case Frequency::f500: return "500 Hz";
        case Frequency::f750: return "750 Hz";
        case Frequency::f1000: return "1000 Hz";
        case Frequency::f1500: return "1500 Hz";
        case Frequency::f2000: return "2000 Hz";
        case Frequency::f3000: return "3000 Hz";
        case Frequency::f4000: return "4000 Hz";
        case Frequency::f6000: return "6000 Hz";
        case Frequency::f8000: return "8000 Hz";
    }
    return {};
}

// The enum's values run from 1 to 10 without gaps and the cast checks nothing, so the range test
// has to come first: 4 gives f1000, while 0 and 11 give none.
std::optional<Frequency> makeFrequency(std::int64_t rawValue) {
    if (rawValue < 1 || rawValue > 10) return std::nullopt;
    return static_cast<Frequency>(rawValue);
}

std::array<Frequency, 10> allFrequencies() {
    return {Frequency::f250,  Frequency::f500,  Frequency::f750,  Frequency::f1000, Frequency::f1500,
            Frequency::f2000, Frequency::f3000, Frequency::f4000, Frequency::f6000, Frequency::f8000};
}

// Starts as unknown and is overwritten only on success, so a path that fits a band pattern but
// yields no number from 1 to 10 stays unknown.
RTTParameterKey::RTTParameterKey(std::string_view path) : RTTParameterKey(Kind::unknown) {
    if (path == kInputGainPath) {
        kind_ = Kind::inputgain;
    } else if (path == kOutputGainPath) {
        kind_ = Kind::outputgain;
    } else if (matches(path, Regex{"/fbcomp/compressors/compressor_.*/thresh.*"})) {
        if (auto band = firstBand(path)) *this = compressorThresh(*band);
    } else if (matches(path, Regex{"/fbcomp/gain/filterbank/freq.*"})) {
        if (auto band = firstBand(path)) *this = frequency(*band);
    }
}

// Kinds without a band still store the default f250, so the kind is checked before frequency_ is
// handed out.
std::optional<Frequency> RTTParameterKey::band() const {
    if (kind_ == Kind::compressorThresh || kind_ == Kind::frequency) return frequency_;
    return std::nullopt;
}

std::string RTTParameterKey::description() const {
    const std::string n = std::to_string(static_cast<int>(frequency_));
    switch (kind_) {
        // The band number is written twice: f750 is 3, which gives
        // "/fbcomp/compressors/compressor_3/thresh3".
        case Kind::compressorThresh: return "/fbcomp/compressors/compressor_" + n + "/thresh" + n;
        case Kind::frequency: return "/fbcomp/gain/filterbank/freq" + n;
        // The path a key was built from is not kept, so unknown keys all compare equal.
        case Kind::unknown: return {};
        case Kind::inputgain: return std::string(kInputGainPath);
        case Kind::outputgain: return std::string(kOutputGainPath);
    }
    return {};
}

std::string RTTParameterNew::description() const {
    return key_.description() + ": " + decimalDescription(value_);
}

std::optional<std::vector<std::uint8_t>> base64DecodedData(std::string_view text) {
    // Six characters gain two signs; a length already divisible by four, zero included, is left
    // alone.
    std::string padded(text);
    while (padded.size() % 4 != 0) padded += '=';
    return foundation::text::base64Decode(padded);
}

}  // namespace app::rtt
