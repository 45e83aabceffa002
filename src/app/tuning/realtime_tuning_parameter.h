#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/dsp_parameters_set.h"

namespace app {

// A tuning control acting on a weighted group of DSP parameters. A channel adds, to
// each of its parameters, multiplier x control value for every control that lists the
// parameter's key. Controls compare and hash by their description.
class RealtimeTuningParameter {
public:
    enum class Phoneme { p, ch, sh, k, f, s };
    enum class Kind {
        phoneme,
        brennVolume,
        brennNaturalism,
        brennClarity,
        brennEcho,
        brennTunnel,
        overallFrequenciesGain,
        overallCompressorsGain,
    };

    struct CalculationData {
        DspParametersSet::Key parameter;
        double multiplier;
    };

    static RealtimeTuningParameter phoneme(Phoneme phoneme) { return {Kind::phoneme, phoneme}; }
    static RealtimeTuningParameter brennVolume() { return {Kind::brennVolume}; }
    static RealtimeTuningParameter brennNaturalism() { return {Kind::brennNaturalism}; }
    static RealtimeTuningParameter brennClarity() { return {Kind::brennClarity}; }
    static RealtimeTuningParameter brennEcho() { return {Kind::brennEcho}; }
    static RealtimeTuningParameter brennTunnel() { return {Kind::brennTunnel}; }
    static RealtimeTuningParameter overallFrequenciesGain() { return {Kind::overallFrequenciesGain}; }
    static RealtimeTuningParameter overallCompressorsGain() { return {Kind::overallCompressorsGain}; }

    Kind kind() const { return kind_; }
    // None unless the kind is phoneme.
    std::optional<Phoneme> phonemeValue() const;

    // "Phoneme P", "BrennVolume", "Frequencies Gain", ...
    std::string description() const;
    // The keys this control moves and their weights; built on each call. No list names a
    // key twice.
    std::vector<CalculationData> calculationData() const;

    bool operator==(const RealtimeTuningParameter& other) const { return description() == other.description(); }

    // The seven plain controls, then the six phonemes; channels sum control terms in
    // this order.
    static std::array<RealtimeTuningParameter, 13> allCases();

    // "p", "ch", ...; a phoneme's description is its raw value in capitals.
    static std::string_view rawValue(Phoneme phoneme);
    static std::string description(Phoneme phoneme);
    // Exactly the six raw values; none for anything else.
    static std::optional<Phoneme> makePhoneme(std::string_view rawValue);
    static std::array<Phoneme, 6> allPhonemes();

private:
    RealtimeTuningParameter(Kind kind, Phoneme phoneme = Phoneme::p) : kind_(kind), phoneme_(phoneme) {}

    Kind kind_;
    Phoneme phoneme_;
};

}  // namespace app

template <>
struct std::hash<app::RealtimeTuningParameter> {
    std::size_t operator()(const app::RealtimeTuningParameter& parameter) const noexcept {
        return std::hash<std::string>{}(parameter.description());
    }
};
