#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::rtt {

// A tunable DSP parameter named by its DSP path, beside the tuning model's own keys.

enum class Channel : int { left = 0, right = 1 };
// "Left", "Right".
std::string_view description(Channel channel);
// 0 and 1 only.
std::optional<Channel> makeChannel(int rawValue);

// The ten bands; the raw value is the number in the band's path.
enum class Frequency : int { f250 = 1, f500, f750, f1000, f1500, f2000, f3000, f4000, f6000, f8000 };
// "250 Hz" ... "8000 Hz".
std::string_view description(Frequency frequency);
// 1 to 10 only.
std::optional<Frequency> makeFrequency(std::int64_t rawValue);
std::array<Frequency, 10> allFrequencies();

// Equal when the paths are equal; hashes by the path.
class RTTParameterKey {
public:
    enum class Kind { compressorThresh, frequency, unknown, inputgain, outputgain };

    static RTTParameterKey compressorThresh(Frequency frequency) { return {Kind::compressorThresh, frequency}; }
    static RTTParameterKey frequency(Frequency frequency) { return {Kind::frequency, frequency}; }
    static RTTParameterKey unknown() { return {Kind::unknown}; }
    static RTTParameterKey inputgain() { return {Kind::inputgain}; }
    static RTTParameterKey outputgain() { return {Kind::outputgain}; }

    // Never fails: a path this model does not write gives unknown. Compressor paths are
    // read only in the form description() writes.
    explicit RTTParameterKey(std::string_view path);

    Kind kind() const { return kind_; }
    // None for the kinds without a band.
    std::optional<Frequency> band() const;

    // The DSP path; empty for unknown.
    std::string description() const;

    bool operator==(const RTTParameterKey& other) const { return description() == other.description(); }

private:
    RTTParameterKey(Kind kind, Frequency frequency = Frequency::f250) : kind_(kind), frequency_(frequency) {}

    Kind kind_;
    Frequency frequency_;
};

// A key and its value, shared by reference.
class RTTParameterNew {
public:
    RTTParameterNew(RTTParameterKey key, double value) : key_(std::move(key)), value_(value) {}

    const RTTParameterKey& key() const { return key_; }
    double value() const { return value_; }
    void setValue(double value) { value_ = value; }

    // The path, ": ", then the value in its shortest decimal form ("3.0" for three).
    std::string description() const;

    // Same path and equal values; hashing uses the path alone.
    bool operator==(const RTTParameterNew& other) const { return key_ == other.key_ && value_ == other.value_; }

private:
    RTTParameterKey key_;
    double value_;
};

// Pads the text with "=" to a multiple of four and decodes it as base64; none when it
// does not decode.
std::optional<std::vector<std::uint8_t>> base64DecodedData(std::string_view text);

}  // namespace app::rtt

template <>
struct std::hash<app::rtt::RTTParameterKey> {
    std::size_t operator()(const app::rtt::RTTParameterKey& key) const noexcept {
        return std::hash<std::string>{}(key.description());
    }
};

template <>
struct std::hash<app::rtt::RTTParameterNew> {
    std::size_t operator()(const app::rtt::RTTParameterNew& parameter) const noexcept {
        return std::hash<app::rtt::RTTParameterKey>{}(parameter.key());
    }
};
