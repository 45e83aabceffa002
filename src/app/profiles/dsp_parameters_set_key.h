#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Names one processing value of a hearing profile. Its one string form is the
// backend's parameter key, which is also what the cache stores; keys compare and hash
// through that string, so every unknown key equals every other.
class DspParametersSetKey {
public:
    enum class Channel : int { left = 1, right = 2 };

    // One value for both ears (mono) or for one ear (stereo with a channel).
    class SignalType {
    public:
        static constexpr SignalType mono() { return SignalType(std::nullopt); }
        static constexpr SignalType stereo(Channel channel) { return SignalType(channel); }
        // mono, stereo(left), stereo(right).
        static std::array<SignalType, 3> allCases();

        constexpr bool isMono() const { return !channel_.has_value(); }
        constexpr std::optional<Channel> channel() const { return channel_; }
        // "mono", or "stereo" for either channel.
        std::string_view description() const;

        constexpr bool operator==(const SignalType&) const = default;

    private:
        constexpr explicit SignalType(std::optional<Channel> channel) : channel_(channel) {}
        std::optional<Channel> channel_;
    };

    // The ten filter-bank bands; the raw value is the band index.
    enum class Frequency : int { f250 = 0, f500, f750, f1000, f1500, f2000, f3000, f4000, f6000, f8000 };

    enum class Kind {
        filterbankScaler,
        inputGain,
        outputGain,
        outputlimiterThresh,
        outputlimiterRatio,
        outputlimiterAttack,
        outputlimiterRelease,
        frequency,  // the gain of one band
        compressorThresh,
        compressorRatio,
        compressorAttack,
        compressorRelease,
        unknown,
    };

    // The unknown key.
    DspParametersSetKey() = default;
    // Parses a backend key string; a string that names no key gives the unknown key.
    explicit DspParametersSetKey(std::string_view string);

    static DspParametersSetKey filterbankScaler(SignalType signal) { return {Kind::filterbankScaler, signal}; }
    static DspParametersSetKey inputGain(SignalType signal) { return {Kind::inputGain, signal}; }
    static DspParametersSetKey outputGain(SignalType signal) { return {Kind::outputGain, signal}; }
    static DspParametersSetKey outputlimiterThresh(SignalType signal) { return {Kind::outputlimiterThresh, signal}; }
    static DspParametersSetKey outputlimiterRatio(SignalType signal) { return {Kind::outputlimiterRatio, signal}; }
    static DspParametersSetKey outputlimiterAttack(SignalType signal) { return {Kind::outputlimiterAttack, signal}; }
    static DspParametersSetKey outputlimiterRelease(SignalType signal) { return {Kind::outputlimiterRelease, signal}; }
    static DspParametersSetKey frequency(SignalType signal, Frequency band) { return {Kind::frequency, signal, band}; }
    static DspParametersSetKey compressorThresh(SignalType signal, Frequency band) {
        return {Kind::compressorThresh, signal, band};
    }
    static DspParametersSetKey compressorRatio(SignalType signal, Frequency band) {
        return {Kind::compressorRatio, signal, band};
    }
    static DspParametersSetKey compressorAttack(SignalType signal, Frequency band) {
        return {Kind::compressorAttack, signal, band};
    }
    static DspParametersSetKey compressorRelease(SignalType signal, Frequency band) {
        return {Kind::compressorRelease, signal, band};
    }
    static DspParametersSetKey unknown() { return {}; }

    // Whether a kind carries a band.
    static bool hasBand(Kind kind);

    Kind kind() const { return kind_; }
    // None for the unknown key.
    std::optional<SignalType> signalType() const;
    // None for the unknown key and the kinds without a band.
    std::optional<Frequency> band() const;

    // The backend key string; empty for the unknown key. Built once per key for the
    // whole process: the reference stays valid until exit.
    const std::string& description() const;

    // Equal exactly when the key strings are equal (the strings are distinct per key).
    bool operator==(const DspParametersSetKey& other) const;

    // Ten keys each, in band order.
    static std::vector<DspParametersSetKey> monoFrequencyKeys();
    static std::vector<DspParametersSetKey> leftFrequencyKeys();
    static std::vector<DspParametersSetKey> rightFrequencyKeys();
    static std::vector<DspParametersSetKey> monoCompressorThresholdKeys();
    static std::vector<DspParametersSetKey> leftCompressorThresholdKeys();
    static std::vector<DspParametersSetKey> rightCompressorThresholdKeys();
    // Every key except unknown (57 mono, then 57 left, then 57 right), in kind order.
    static std::vector<DspParametersSetKey> allKeys();

private:
    DspParametersSetKey(Kind kind, SignalType signal, Frequency band = Frequency::f250)
        : kind_(kind), signal_(signal), band_(band) {}

    Kind kind_ = Kind::unknown;
    SignalType signal_ = SignalType::mono();
    Frequency band_ = Frequency::f250;
};

// "left", "right".
std::string_view description(DspParametersSetKey::Channel channel);
// "250 Hz" ... "8000 Hz".
std::string_view description(DspParametersSetKey::Frequency band);
// None for anything but 1 and 2.
std::optional<DspParametersSetKey::Channel> makeChannel(int rawValue);
// None outside 0 to 9.
std::optional<DspParametersSetKey::Frequency> makeFrequency(int rawValue);
// f250 to f8000.
std::array<DspParametersSetKey::Frequency, 10> allFrequencies();

}  // namespace app

template <>
struct std::hash<app::DspParametersSetKey> {
    std::size_t operator()(const app::DspParametersSetKey& key) const noexcept {
        return std::hash<std::string>{}(key.description());
    }
};
