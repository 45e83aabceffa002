/*
 * Converts between backend key strings and structured keys made of a kind, a signal type and a
 * band. A string passes through a per-thread cache to parse(), which tries exact texts and regular
 * expressions and hands band numbers to makeKey() for the range check. In the other direction,
 * description() reads a table built once from monoString() and stereoString(). The texts in those
 * two functions and in parse() have to agree, or a key would not survive the round trip. Mono
 * strings number the bands from 1 and stereo strings from 0, so both directions shift the mono
 * number by one.
 */
#include "app/profiles/dsp_parameters_set_key.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "app/common/string_extensions.h"

namespace app {

using Key = DspParametersSetKey;
using Kind = Key::Kind;
using Channel = Key::Channel;
using Frequency = Key::Frequency;
using SignalType = Key::SignalType;

namespace {

// Together with kBandKinds this fixes the order of allKeys() within each signal type.
constexpr Kind kBandlessKinds[] = {Kind::filterbankScaler,    Kind::inputGain,          Kind::outputGain,
                                   Kind::outputlimiterThresh, Kind::outputlimiterRatio, Kind::outputlimiterAttack,
                                   Kind::outputlimiterRelease};
// hasBand() also reads this list. A kind with a band that is left out would have its band ignored
// by band(), description() and the comparison.
constexpr Kind kBandKinds[] = {Kind::frequency, Kind::compressorThresh, Kind::compressorRatio, Kind::compressorAttack,
                               Kind::compressorRelease};

// Returns an owned string because the callers join it with +, which std::string does not offer for
// a string_view.
std::string channelName(Channel channel) { return std::string(description(channel)); }

// n is the band number counted from 1, so f750, with raw value 2, arrives as 3 and gives
// "gains-filterbank-freq3". Compressor strings carry the number twice, as in
// "compressors-compressor3-thresh3". Kinds without a band ignore n.
std::string monoString(Kind kind, int n) {
    const std::string number = std::to_string(n);
    switch (kind) {
        case Kind::filterbankScaler: return "gains-filterbank-scaler";
        case Kind::inputGain: return "gains-filterbank-inputgain";
        case Kind::outputGain: return "outputgain";
        case Kind::outputlimiterThresh: return "outputlimiter-thresh";
        case Kind::outputlimiterRatio: return "outputlimiter-ratio";
        case Kind::outputlimiterAttack: return "outputlimiter-attack";
        case Kind::outputlimiterRelease: return "outputlimiter-release";
        case Kind::frequency: return "gains-filterbank-freq" + number;
        case Kind::compressorThresh: return "compressors-compressor" + number + "-thresh" + number;
        case Kind::compressorRatio: return "compressors-compressor" + number + "-ratio" + number;
        case Kind::compressorAttack: return "compressors-compressor" + number + "-attack" + number;
        case Kind::compressorRelease: return "compressors-compressor" + number + "-release" + number;
        case Kind::unknown: break;
    }
    return {};
}

// i is the raw band value, counted from 0, so f750 on the left gives
// "leftchannel-gain-2-left-band-gain". The channel name appears twice in each string except the
// scaler's.
std::string stereoString(Kind kind, Channel channel, int i) {
    const std::string ch = channelName(channel);
    const std::string index = std::to_string(i);
    const std::string limiter = ch + "channel-outputlimiter-" + ch + "-outputlimiter-";
    const std::string compressor = ch + "channel-compressor-" + index + "-" + ch + "-compressor-";
    switch (kind) {
        case Kind::filterbankScaler: return ch + "channel-scaler";
        case Kind::inputGain: return ch + "channel-input-gain-" + ch;
        case Kind::outputGain: return ch + "channel-output-gain-" + ch;
        case Kind::outputlimiterThresh: return limiter + "threshold";
        case Kind::outputlimiterRatio: return limiter + "ratio";
        case Kind::outputlimiterAttack: return limiter + "attack";
        case Kind::outputlimiterRelease: return limiter + "release";
        case Kind::frequency: return ch + "channel-gain-" + index + "-" + ch + "-band-gain";
        case Kind::compressorThresh: return compressor + "threshold";
        case Kind::compressorRatio: return compressor + "ratio";
        case Kind::compressorAttack: return compressor + "attack";
        case Kind::compressorRelease: return compressor + "release";
        case Kind::unknown: break;
    }
    return {};
}

// The parser's fixed expressions, compiled once; a compiled pattern hands out
// matchers to any thread.
class PatternMatcher {
public:
    // A pattern that fails to compile leaves pattern_ null, and matches() then answers false for
    // every subject instead of reporting an error.
    explicit PatternMatcher(const char* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        // compile() returns an object the caller owns, hence the reset(). The flags value 0 keeps
        // matching case-sensitive.
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
        if (U_FAILURE(status)) pattern_.reset();
    }

    bool matches(const icu::UnicodeString& subject) const {
        if (!pattern_) return false;
        UErrorCode status = U_ZERO_ERROR;
        // A matcher carries the state of one search, so each call creates its own and only the
        // immutable pattern is shared. It refers to subject without copying it, so subject has to
        // outlive it.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(subject, status));
        if (U_FAILURE(status) || !matcher) return false;
        // find() looks for the pattern anywhere from index 0 on and does not require the whole
        // string to match, so text before or after the matched part is accepted.
        const bool found = matcher->find(0, status);
        return U_SUCCESS(status) && found;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// The mono patterns use ".*" where the number stands, since band numbers there run to 10 and can
// have two digits. The stereo patterns use a single ".", which is enough for 0 to 9:
// "leftchannel-gain-12-left-band-gain" does not match.
struct Patterns {
    PatternMatcher monoFrequency{"gains-filterbank-freq.*"};
    std::pair<PatternMatcher, Kind> monoCompressor[4] = {
        {PatternMatcher("compressors-compressor.*-thresh.*"), Kind::compressorThresh},
        {PatternMatcher("compressors-compressor.*-ratio.*"), Kind::compressorRatio},
        {PatternMatcher("compressors-compressor.*-attack.*"), Kind::compressorAttack},
        {PatternMatcher("compressors-compressor.*-release.*"), Kind::compressorRelease},
    };
    PatternMatcher leftFrequency{"leftchannel-gain-.-left-band-gain"};
    PatternMatcher rightFrequency{"rightchannel-gain-.-right-band-gain"};
    struct StereoPattern {
        PatternMatcher matcher;
        Kind kind;
        Channel channel;
    };
    // Each entry carries the kind and channel its text stands for, so parse() needs only the band
    // number from the string.
    StereoPattern stereoCompressor[8] = {
        {PatternMatcher("leftchannel-compressor-.-left-compressor-threshold"), Kind::compressorThresh, Channel::left},
        {PatternMatcher("rightchannel-compressor-.-right-compressor-threshold"), Kind::compressorThresh,
         Channel::right},
        {PatternMatcher("leftchannel-compressor-.-left-compressor-ratio"), Kind::compressorRatio, Channel::left},
        {PatternMatcher("rightchannel-compressor-.-right-compressor-ratio"), Kind::compressorRatio, Channel::right},
        {PatternMatcher("leftchannel-compressor-.-left-compressor-attack"), Kind::compressorAttack, Channel::left},
        {PatternMatcher("rightchannel-compressor-.-right-compressor-attack"), Kind::compressorAttack, Channel::right},
        {PatternMatcher("leftchannel-compressor-.-left-compressor-release"), Kind::compressorRelease, Channel::left},
        {PatternMatcher("rightchannel-compressor-.-right-compressor-release"), Kind::compressorRelease,
         Channel::right},
    };
};

const Patterns& patterns() {
    // Compiled on the first call. Initialization of a local static is thread-safe, and afterwards
    // the object is only read.
    static const Patterns instance;
    return instance;
}

// No band index (the string had no digits) gives the unknown key, as does one out of range.
constexpr std::int64_t kNoIndex = -1;

// Takes the index counted from 0, so callers with a mono number subtract one first. The range
// check comes before the cast because Frequency has enumerators only for 0 to 9. A kind without a
// band ends in the default case and gives the unknown key.
Key makeKey(Kind kind, SignalType signal, std::int64_t bandIndex) {
    if (bandIndex < 0 || bandIndex > 9) return Key::unknown();
    const auto band = static_cast<Frequency>(bandIndex);
    switch (kind) {
        case Kind::frequency: return Key::frequency(signal, band);
        case Kind::compressorThresh: return Key::compressorThresh(signal, band);
        case Kind::compressorRatio: return Key::compressorRatio(signal, band);
        case Kind::compressorAttack: return Key::compressorAttack(signal, band);
        case Kind::compressorRelease: return Key::compressorRelease(signal, band);
        default: return Key::unknown();
    }
}

// Counterpart of makeKey() for kinds without a band; a kind that needs one gives the unknown key.
Key bandlessKey(Kind kind, SignalType signal) {
    switch (kind) {
        case Kind::filterbankScaler: return Key::filterbankScaler(signal);
        case Kind::inputGain: return Key::inputGain(signal);
        case Kind::outputGain: return Key::outputGain(signal);
        case Kind::outputlimiterThresh: return Key::outputlimiterThresh(signal);
        case Kind::outputlimiterRatio: return Key::outputlimiterRatio(signal);
        case Kind::outputlimiterAttack: return Key::outputlimiterAttack(signal);
        case Kind::outputlimiterRelease: return Key::outputlimiterRelease(signal);
        default: return Key::unknown();
    }
}

// Tests run in order and the first match returns, even when makeKey() then finds the band unusable
// and gives the unknown key. Only the first integer in the string sets the band, so the repeated
// number in a mono compressor string plays no part.
Key parse(std::string_view s) {
    const auto integers = integerComponents(s);
    // integerComponents never yields a negative number, so kNoIndex cannot collide.
    const std::int64_t first = integers.empty() ? kNoIndex : integers.front();
    // Turns a mono number into a raw band value: "gains-filterbank-freq1" gives 0, which is f250,
    // and "gains-filterbank-freq10" gives 9, which is f8000. A 0 becomes -1, which makeKey()
    // rejects.
    const auto minusOne = [&]() { return first == kNoIndex ? kNoIndex : first - 1; };
    const SignalType mono = SignalType::mono();
    const SignalType left = SignalType::stereo(Channel::left);
    const SignalType right = SignalType::stereo(Channel::right);
    // ICU matches on UTF-16, so the text is converted once here and shared by all the pattern
    // tests below.
    const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    const Patterns& p = patterns();

    if (s == "gains-filterbank-scaler") return Key::filterbankScaler(mono);
    if (s == "gains-filterbank-inputgain") return Key::inputGain(mono);
    if (s == "outputgain") return Key::outputGain(mono);
    if (p.monoFrequency.matches(subject)) return makeKey(Kind::frequency, mono, minusOne());
    if (s == "outputlimiter-thresh") return Key::outputlimiterThresh(mono);
    if (s == "outputlimiter-ratio") return Key::outputlimiterRatio(mono);
    if (s == "outputlimiter-attack") return Key::outputlimiterAttack(mono);
    if (s == "outputlimiter-release") return Key::outputlimiterRelease(mono);
    // The entries differ only in the word after the compressor number, and the matching entry
    // supplies the kind.
    for (const auto& [matcher, kind] : p.monoCompressor) {
        if (matcher.matches(subject)) return makeKey(kind, mono, minusOne());
    }
    if (s == "leftchannel-scaler") return Key::filterbankScaler(left);
    if (s == "rightchannel-scaler") return Key::filterbankScaler(right);
    if (s == "leftchannel-input-gain-left") return Key::inputGain(left);
    if (s == "rightchannel-input-gain-right") return Key::inputGain(right);
    if (s == "leftchannel-output-gain-left") return Key::outputGain(left);
    if (s == "rightchannel-output-gain-right") return Key::outputGain(right);
    // Stereo numbers already count from 0 and are passed unshifted:
    // "leftchannel-gain-9-left-band-gain" gives f8000. The "." also accepts a character that is
    // not a digit; then there is no integer, first is kNoIndex and the result is the unknown key.
    if (p.leftFrequency.matches(subject)) return makeKey(Kind::frequency, left, first);
    if (p.rightFrequency.matches(subject)) return makeKey(Kind::frequency, right, first);
    // Limiter strings have no band number, so whole-string comparison is enough and no pattern is
    // needed.
    static constexpr std::pair<const char*, std::pair<Kind, Channel>> kStereoLimiters[] = {
        {"leftchannel-outputlimiter-left-outputlimiter-threshold", {Kind::outputlimiterThresh, Channel::left}},
        {"rightchannel-outputlimiter-right-outputlimiter-threshold", {Kind::outputlimiterThresh, Channel::right}},
        {"leftchannel-outputlimiter-left-outputlimiter-ratio", {Kind::outputlimiterRatio, Channel::left}},
        {"rightchannel-outputlimiter-right-outputlimiter-ratio", {Kind::outputlimiterRatio, Channel::right}},
        {"leftchannel-outputlimiter-left-outputlimiter-attack", {Kind::outputlimiterAttack, Channel::left}},
        {"rightchannel-outputlimiter-right-outputlimiter-attack", {Kind::outputlimiterAttack, Channel::right}},
        {"leftchannel-outputlimiter-left-outputlimiter-release", {Kind::outputlimiterRelease, Channel::left}},
        {"rightchannel-outputlimiter-right-outputlimiter-release", {Kind::outputlimiterRelease, Channel::right}},
    };
    for (const auto& [text, target] : kStereoLimiters) {
        if (s == text) return bandlessKey(target.first, SignalType::stereo(target.second));
    }
    // As with the stereo gains, the number is the raw band value:
    // "rightchannel-compressor-0-right-compressor-ratio" is f250 on the right.
    for (const auto& pattern : p.stereoCompressor) {
        if (pattern.matcher.matches(subject)) return makeKey(pattern.kind, SignalType::stereo(pattern.channel), first);
    }
    return Key::unknown();
}

// Gives ten keys from f250 up. The kind must be one that carries a band, otherwise makeKey()
// returns ten unknown keys.
std::vector<Key> bandKeys(Kind kind, SignalType signal) {
    std::vector<Key> keys;
    keys.reserve(10);
    for (Frequency band : allFrequencies()) keys.push_back(makeKey(kind, signal, static_cast<int>(band)));
    return keys;
}

}  // namespace

// This order sets the order of the three blocks in allKeys().
std::array<SignalType, 3> SignalType::allCases() {
    return {SignalType::mono(), SignalType::stereo(Channel::left), SignalType::stereo(Channel::right)};
}

std::string_view SignalType::description() const { return isMono() ? "mono" : "stereo"; }

// Parsing runs a dozen regular expressions; a cache reads a thousand profiles of
// the same 114 keys. Per thread, so that no lock is taken, and bounded, so that
// odd strings cannot make it grow without end.
Key parseRemembered(std::string_view s) {
    // The transparent hash and std::equal_to<> let find() take the string_view directly, so a
    // cache hit allocates no string. The standard guarantees that a string and a view of the same
    // characters hash alike.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    // Nothing is evicted. Once 1024 strings are stored, those stay quick to look up and any other
    // string is parsed again on each call.
    constexpr std::size_t kMaxRemembered = 1024;
    thread_local std::unordered_map<std::string, Key, Hash, std::equal_to<>> remembered;
    if (auto it = remembered.find(s); it != remembered.end()) return it->second;
    const Key key = parse(s);
    // The cache keeps its own copy of the text, since the caller's view may not outlive the call.
    // Strings that parse to the unknown key are stored as well and use up room.
    if (remembered.size() < kMaxRemembered) remembered.emplace(std::string(s), key);
    return key;
}

// Delegates to the copy constructor, so a key built from a string is a plain copy of the
// remembered one.
Key::DspParametersSetKey(std::string_view string) : DspParametersSetKey(parseRemembered(string)) {}

bool Key::hasBand(Kind kind) {
    for (Kind k : kBandKinds) {
        if (k == kind) return true;
    }
    return false;
}

std::optional<SignalType> Key::signalType() const {
    // An unknown key still holds the default mono signal internally; this check keeps it from
    // being reported as a real one.
    if (kind_ == Kind::unknown) return std::nullopt;
    return signal_;
}

std::optional<Frequency> Key::band() const {
    // Kinds without a band hold f250 as a filler, which must not reach callers.
    if (!hasBand(kind_)) return std::nullopt;
    return band_;
}

// Returns a reference into a static table, so calls after the first allocate nothing. The table is
// laid out by kind, then signal, then band, and the loops that fill it and the final lookup must
// use the same formula.
const std::string& Key::description() const {
    // unknown is the last enumerator, so its value equals the number of real kinds, 12. A new kind
    // has to go before it to get a place in the table.
    constexpr int kKinds = static_cast<int>(Kind::unknown);
    constexpr int kSignals = 3;
    constexpr int kBands = 10;
    // Every key string, by kind, signal and band (the band of a kind without one is 0).
    static const std::vector<std::string> table = [] {
        // 12 kinds, 3 signals and 10 bands make 360 strings. Kinds without a band fill all ten of
        // their slots with the same text, and only the first is read.
        std::vector<std::string> strings(kKinds * kSignals * kBands);
        for (int kind = 0; kind < kKinds; ++kind) {
            for (int signal = 0; signal < kSignals; ++signal) {
                for (int band = 0; band < kBands; ++band) {
                    std::string& text = strings[(kind * kSignals + signal) * kBands + band];
                    // Signal 0 is mono, and 1 and 2 are the raw values of Channel, which is why
                    // the else branch can cast signal straight to a channel. Only the mono text
                    // gets band + 1.
                    if (signal == 0) text = monoString(static_cast<Kind>(kind), band + 1);
                    else text = stereoString(static_cast<Kind>(kind), static_cast<Channel>(signal), band);
                }
            }
        }
        return strings;
    }();
    // Static, so that the reference returned for the unknown key stays valid like those into the
    // table.
    static const std::string none;
    if (kind_ == Kind::unknown) return none;
    // channel() has a value whenever the signal is not mono, so the dereference is valid.
    const int signal = signal_.isMono() ? 0 : static_cast<int>(*signal_.channel());
    const int band = hasBand(kind_) ? static_cast<int>(band_) : 0;
    // Example: compressorThresh (8) on the left (1) for f1000 (3) reads slot (8 * 3 + 1) * 10 + 3
    // = 253, which holds "leftchannel-compressor-3-left-compressor-threshold".
    return table[(static_cast<int>(kind_) * kSignals + signal) * kBands + band];
}

// Compares fields instead of strings but has to give the same answer as the strings, because
// std::hash works on description() and equal keys must hash alike. For that reason the signal of
// unknown keys and the band of kinds without one are ignored.
bool Key::operator==(const Key& other) const {
    if (kind_ != other.kind_) return false;
    if (kind_ == Kind::unknown) return true;
    if (!(signal_ == other.signal_)) return false;
    return !hasBand(kind_) || band_ == other.band_;
}

std::vector<Key> Key::monoFrequencyKeys() { return bandKeys(Kind::frequency, SignalType::mono()); }
std::vector<Key> Key::leftFrequencyKeys() { return bandKeys(Kind::frequency, SignalType::stereo(Channel::left)); }
std::vector<Key> Key::rightFrequencyKeys() { return bandKeys(Kind::frequency, SignalType::stereo(Channel::right)); }
std::vector<Key> Key::monoCompressorThresholdKeys() { return bandKeys(Kind::compressorThresh, SignalType::mono()); }
std::vector<Key> Key::leftCompressorThresholdKeys() {
    return bandKeys(Kind::compressorThresh, SignalType::stereo(Channel::left));
}
std::vector<Key> Key::rightCompressorThresholdKeys() {
    return bandKeys(Kind::compressorThresh, SignalType::stereo(Channel::right));
}

std::vector<Key> Key::allKeys() {
    std::vector<Key> keys;
    // 3 signals times (7 kinds without a band + 5 kinds times 10 bands) is 171.
    keys.reserve(171);
    // Each signal takes 57 places: index 7 is the mono gain of f250, and index 57 is the scaler of
    // the left channel.
    for (SignalType signal : SignalType::allCases()) {
        for (Kind kind : kBandlessKinds) keys.push_back(bandlessKey(kind, signal));
        for (Kind kind : kBandKinds) {
            for (Key key : bandKeys(kind, signal)) keys.push_back(key);
        }
    }
    return keys;
}

// These words are also built into the stereo key strings through channelName(), so changing them
// would change the backend keys and break parsing.
std::string_view description(Channel channel) { return channel == Channel::left ? "left" : "right"; }

std::string_view description(Frequency band) {
    // Indexed by the raw value, so the names must stay in enum order: f1500 is 4 and gives "1500
    // Hz".
    static constexpr std::string_view kNames[] = {"250 Hz",  "500 Hz",  "750 Hz",  "1000 Hz", "1500 Hz",
                                                  "2000 Hz", "3000 Hz", "4000 Hz", "6000 Hz", "8000 Hz"};
    return kNames[static_cast<int>(band)];
}

// 0 is refused because channels start at 1; description() uses slot 0 for mono.
std::optional<Channel> makeChannel(int rawValue) {
    if (rawValue == 1) return Channel::left;
    if (rawValue == 2) return Channel::right;
    return std::nullopt;
}

std::optional<Frequency> makeFrequency(int rawValue) {
    // Checked before the cast, because the value later serves as an index into the name and key
    // tables without another check.
    if (rawValue < 0 || rawValue > 9) return std::nullopt;
    return static_cast<Frequency>(rawValue);
}

// The position of each band equals its raw value, and bandKeys() takes its order from here.
std::array<Frequency, 10> allFrequencies() {
    return {Frequency::f250,  Frequency::f500,  Frequency::f750,  Frequency::f1000, Frequency::f1500,
            Frequency::f2000, Frequency::f3000, Frequency::f4000, Frequency::f6000, Frequency::f8000};
}

}  // namespace app
