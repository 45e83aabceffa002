/*
 * Defines what each tuning parameter does to the DSP, as a list of keys with multipliers, and
 * converts phonemes to and from text. A channel multiplies a parameter's control value by the
 * multiplier of each key and adds the products up per key, so parameters that share a band stack.
 * The lists cover mono and both ears at once.
 */
#include "app/tuning/realtime_tuning_parameter.h"

#include <cctype>
#include <initializer_list>
#include <utility>

namespace app {

namespace {
using Key = DspParametersSet::Key;
using Band = Key::Frequency;
using Signal = Key::SignalType;
using Data = RealtimeTuningParameter::CalculationData;

// The ten bands in rising order, shared by the parameters that act on the whole range.
constexpr std::initializer_list<Band> kAllBands = {Band::f250,  Band::f500,  Band::f750,  Band::f1000, Band::f1500,
                                                    Band::f2000, Band::f3000, Band::f4000, Band::f6000, Band::f8000};

// Each (band, multiplier) for mono, then left, then right.
void append(std::vector<Data>& out, Key (*make)(Signal, Band),
            std::initializer_list<std::pair<Band, double>> weighted) {
    for (auto signal : Signal::allCases())
        for (auto [band, multiplier] : weighted) out.push_back({make(signal, band), multiplier});
}

void appendUnit(std::vector<Data>& out, Key (*make)(Signal, Band), std::initializer_list<Band> bands) {
    // Adds to what out already holds, so calls can be chained to cover several kinds of key.
    for (auto signal : Signal::allCases())
        for (auto band : bands) out.push_back({make(signal, band), 1.0});
}

std::vector<Data> bandGains(std::initializer_list<Band> bands) {
    std::vector<Data> out;
    appendUnit(out, &Key::frequency, bands);
    return out;
}
}  // namespace

std::optional<RealtimeTuningParameter::Phoneme> RealtimeTuningParameter::phonemeValue() const {
    // phoneme_ carries meaning only for the phoneme kind, so other kinds report no phoneme instead
    // of whatever the field holds.
    if (kind_ != Kind::phoneme) return std::nullopt;
    return phoneme_;
}

std::string RealtimeTuningParameter::description() const {
    switch (kind_) {
        case Kind::phoneme: return "Phoneme " + description(phoneme_);
        case Kind::brennVolume: return "BrennVolume";
        case Kind::brennNaturalism: return "BrennNaturalism";
        case Kind::brennClarity: return "BrennClarity";
        case Kind::brennEcho: return "BrennEcho";
        case Kind::brennTunnel: return "BrennTunnel";
        case Kind::overallFrequenciesGain: return "Frequencies Gain";
        case Kind::overallCompressorsGain: return "Compressors Gain";
    }
    return {};
}

// Built anew on each call. Overlaps are intended to sum: brennNaturalism at 2 and brennEcho at 3
// both act on f250 with multiplier 1, giving a control term of 5 there.
std::vector<RealtimeTuningParameter::CalculationData> RealtimeTuningParameter::calculationData() const {
    switch (kind_) {
        case Kind::phoneme:
            switch (phoneme_) {
                case Phoneme::p: return bandGains({Band::f1000, Band::f1500});
                case Phoneme::ch: return bandGains({Band::f1500});
                case Phoneme::sh: return bandGains({Band::f2000, Band::f3000});
                case Phoneme::k: return bandGains({Band::f3000});
                case Phoneme::f: return bandGains({Band::f4000});
                case Phoneme::s: return bandGains({Band::f4000, Band::f6000});
            }
            return {};
        case Kind::brennVolume: {
            std::vector<Data> out;
            // Gains and thresholds move together by the same amount: ten bands for three signals,
            // twice, makes 60 entries.
            appendUnit(out, &Key::frequency, kAllBands);
            appendUnit(out, &Key::compressorThresh, kAllBands);
            return out;
        }
        case Kind::brennNaturalism: return bandGains({Band::f250});
        case Kind::brennClarity: {
            std::vector<Data> out;
            // Bands with multiplier 0 are listed but add nothing to the control term. A control
            // value of 5 adds 5 at f6000 and 6 at f8000, and leaves f1500 to f4000 where they
            // were.
            append(out, &Key::frequency,
                   {{Band::f1500, 0}, {Band::f2000, 0}, {Band::f3000, 0}, {Band::f4000, 0}, {Band::f6000, 1.0},
                    {Band::f8000, 1.2}});
            return out;
        }
        case Kind::brennEcho: return bandGains({Band::f250});
        case Kind::brennTunnel: return bandGains({Band::f1000});
        case Kind::overallFrequenciesGain: return bandGains(kAllBands);
        case Kind::overallCompressorsGain: {
            std::vector<Data> out;
            appendUnit(out, &Key::compressorThresh, kAllBands);
            return out;
        }
    }
    return {};
}

// Seven plain kinds and six phonemes; the array size is part of the return type, so a new case
// changes the declaration too.
std::array<RealtimeTuningParameter, 13> RealtimeTuningParameter::allCases() {
    return {brennVolume(),          brennNaturalism(),        brennClarity(),       brennEcho(),
            brennTunnel(),          overallFrequenciesGain(), overallCompressorsGain(), phoneme(Phoneme::p),
            phoneme(Phoneme::ch),   phoneme(Phoneme::sh),     phoneme(Phoneme::k),  phoneme(Phoneme::f),
            phoneme(Phoneme::s)};
}

// makePhoneme compares against these strings, so changing one changes what is accepted as input as
// well as what is shown.
std::string_view RealtimeTuningParameter::rawValue(Phoneme phoneme) {
    switch (phoneme) {
        case Phoneme::p: return "p";
        case Phoneme::ch: return "ch";
        case Phoneme::sh: return "sh";
        case Phoneme::k: return "k";
        case Phoneme::f: return "f";
        case Phoneme::s: return "s";
    }
    return {};
}

std::string RealtimeTuningParameter::description(Phoneme phoneme) {
    std::string text(rawValue(phoneme));
    // std::toupper is undefined for negative values other than EOF, and char may be signed, hence
    // the cast to unsigned char first.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The match is exact and case-sensitive: "ch" is found, while "CH", the form description gives,
// yields nullopt.
std::optional<RealtimeTuningParameter::Phoneme> RealtimeTuningParameter::makePhoneme(std::string_view raw) {
    for (auto phoneme : allPhonemes())
        if (rawValue(phoneme) == raw) return phoneme;
    return std::nullopt;
}

// makePhoneme searches this list, so a phoneme left out of it could not be made from text.
std::array<RealtimeTuningParameter::Phoneme, 6> RealtimeTuningParameter::allPhonemes() {
    return {Phoneme::p, Phoneme::ch, Phoneme::sh, Phoneme::k, Phoneme::f, Phoneme::s};
}

}  // namespace app
