/*
 * Translates hearing profiles between the cached object, the working set and the backend model.
 * Both ways into a working set collect numeric parameters and a meta table, fill gaps with
 * defaults, and hand the result to DspParametersSet::make. Cached parameters already hold numbers,
 * while backend ones are JSON values that first go through a tolerant number reader. The way back
 * to the backend model writes each parameter under its key's description.
 */
#include "app/profiles/dsp_parameters_converter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <locale>
#include <sstream>

#include "foundation/date_format.h"
#include "foundation/logging.h"

namespace app {

namespace {

using Key = DspParametersSetKey;
using Meta = DspParametersSet::Meta;
using MetaFields = DspParametersSet::MetaFields;

std::string metaKey(MetaFields field) { return std::string(DspParametersSet::key(field)); }

// The number a text begins with (after leading white space), as the platform's
// doubleValue reads it; 0 when there is none. Locale-independent: "." is the point.
double leadingDouble(const std::string& text) {
    // False past the end of the text, which is what stops the scanning loops. The cast matters
    // because isdigit is undefined for negative char values.
    const auto isDigit = [&](std::size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    };
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = false;
    // The sign is read by hand because from_chars does not accept a leading plus.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const std::size_t numberStart = pos;
    bool wholeIsZero = true;
    std::size_t digits = 0;
    // Digits on both sides of the point are counted together, so "5." and ".5" are numbers while
    // "." alone is not. wholeIsZero stays true when no digit stands before the point.
    for (; isDigit(pos); ++pos, ++digits) wholeIsZero = wholeIsZero && text[pos] == '0';
    if (pos < text.size() && text[pos] == '.') {
        for (++pos; isDigit(pos); ++pos) ++digits;
    }
    if (digits == 0) return 0;
    bool negativeExponent = false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        // The exponent is taken only if a digit follows it: "2e" and "2e+x" both read as 2,
        // because pos then stays in front of the "e".
        std::size_t exponent = pos + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            negativeExponent = text[exponent] == '-';
            ++exponent;
        }
        if (isDigit(exponent)) {
            for (pos = exponent; isDigit(pos); ++pos) {
            }
        } else {
            negativeExponent = false;
        }
    }
    double value = 0;
    const char* first = text.data() + numberStart;
    // Parses just the span found above. For " -12.5e1dB" that is "12.5e1", which gives 125, and
    // the sign makes it -125.
    auto [end, ec] = std::from_chars(first, text.data() + pos, value);
    // from_chars leaves value untouched when the number is out of range, so the text has to tell
    // which side it missed: "1e999" becomes infinity and "1e-999" becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero.
        value = negativeExponent || wholeIsZero ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc() || end == first) {
        return 0;
    }
    return negative ? -value : value;
}

// The value a JSON entry gives as a double, or none for null, arrays and objects.
std::optional<double> doubleValue(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    // Text without a number counts as 0 here, not as a missing value, so "abc" still yields a
    // parameter.
    if (value.is_string()) return leadingDouble(value.get_ref<const std::string&>());
    return std::nullopt;
}

void insertParsed(DspParametersSet::Parameters& parameters, const Key& key, const std::string& keyString, double value,
                  const std::string& setId) {
    // An unknown key is only logged; its value is inserted like the others.
    if (key.kind() == Key::Kind::unknown) {
        VLOG_WARNING("Unknown DSP parameter key \"" + keyString + "\" in set " + setId);
    }
    parameters.insert(key, value);
}

void insertParsed(DspParametersSet::Parameters& parameters, const std::string& keyString, double value,
                  const std::string& setId) {
    insertParsed(parameters, Key(keyString), keyString, value, setId);
}

std::string monthAbbreviation(DspParametersSet::Date timestamp) {
    const std::time_t whole = std::chrono::system_clock::to_time_t(timestamp);
    std::tm tm{};
    // localtime_r fills the caller's own struct, whereas localtime shares one buffer between
    // threads.
    localtime_r(&whole, &tm);
    std::locale locale = std::locale::classic();
    try {
        // The empty name selects the locale of the environment, and the constructor throws if that
        // locale is not available. The global locale is left alone.
        locale = std::locale("");
    } catch (const std::runtime_error&) {
        // An unusable locale setting falls back to the classic one.
    }
    std::ostringstream out;
    out.imbue(locale);
    const char pattern[] = "%b";
    // put() takes the format as a pointer range; the end at +2 covers "%b" and leaves out the
    // terminating null.
    std::use_facet<std::time_put<char>>(locale).put(out, out, ' ', &tm, pattern, pattern + 2);
    return out.str();
}

}  // namespace

std::shared_ptr<DspParametersSet> DspParametersConverter::parametersSet(const CachedDspParametersSet& fromCached) {
    std::vector<Key> keys;
    keys.reserve(fromCached.parameters.size());
    std::vector<ParsedCachedParameter> parsed;
    parsed.reserve(fromCached.parameters.size());
    for (const auto& cached : fromCached.parameters) {
        // Null entries and those lacking a key or a value are left out, so parsed can be shorter
        // than the cached list.
        if (!cached || !cached->key || !cached->value) continue;
        keys.emplace_back(*cached->key);
        parsed.push_back({nullptr, &*cached->key, *cached->value});
    }
    // The key pointers are set once the vector is complete, so that no growth can move the keys
    // they refer to. The key strings still belong to fromCached, which must stay alive and
    // unchanged during the call.
    for (std::size_t i = 0; i < parsed.size(); ++i) parsed[i].key = &keys[i];
    return parametersSet(fromCached, parsed);
}

// Both pointers of each entry are dereferenced without a check, so neither may be null.
std::shared_ptr<DspParametersSet> DspParametersConverter::parametersSet(const CachedDspParametersSet& fromCached,
                                                                       const std::vector<ParsedCachedParameter>& cached) {
    const std::string id = fromCached.id.value_or("");
    const std::string stableId = fromCached.stableId.value_or("");
    const std::string name = fromCached.name.value_or("");
    // A set stored without a timestamp gets the current time, so converting it twice gives two
    // different timestamps.
    const DspParametersSet::Date timestamp = fromCached.timestamp.value_or(std::chrono::system_clock::now());
    const std::string hearingProfileId = fromCached.hearingProfileId.value_or("");
    const std::string optimizationAlgorithmId = fromCached.optimizationAlgorithmId.value_or("");
    const std::string processingAlgorithmId = fromCached.processingAlgorithmId.value_or("");
    const bool isDefault = fromCached.isDefault.value_or(false);

    DspParametersSet::Parameters parameters;
    parameters.reserve(cached.size());
    for (const auto& p : cached) insertParsed(parameters, *p.key, *p.keyString, p.value, id);

    Meta meta;
    meta[metaKey(MetaFields::name)] = name;
    meta[metaKey(MetaFields::isDefault)] = isDefault;
    meta[metaKey(MetaFields::hearingProfileId)] = hearingProfileId;
    meta[metaKey(MetaFields::timestamp)] = timestamp;
    return DspParametersSet::make(id, stableId, optimizationAlgorithmId, processingAlgorithmId,
                                  std::move(parameters), std::move(meta));
}

std::shared_ptr<DspParametersSet> DspParametersConverter::parametersSet(
    const kestro::GenericDspParameters& fromGeneric) {
    const std::string id = fromGeneric.id.value_or("");
    // Fixed once, so that a generated name and the stored timestamp describe the same moment even
    // when the backend sent no time.
    const DspParametersSet::Date timestamp = fromGeneric.timestamp.value_or(std::chrono::system_clock::now());

    std::string setName = fromGeneric.name.value_or("");
    // An empty name is treated like a missing one.
    if (setName.empty()) setName = name(timestamp);

    DspParametersSet::Parameters parameters;
    if (fromGeneric.parameters) {
        const nlohmann::json& object = *fromGeneric.parameters;
        // A JSON null passes silently as no parameters, while an array or a plain value is logged.
        // The set is made in either case.
        if (object.is_object()) {
            for (const auto& [key, value] : object.items()) {
                // A bad entry costs only itself: from {"a": "1.5", "b": null} the set gets a =
                // 1.5, and b is skipped with a warning.
                if (auto number = doubleValue(value)) {
                    insertParsed(parameters, key, *number, id);
                } else {
                    VLOG_WARNING("Skipped DSP parameter \"" + key + "\" of set " + id + ": value is not a number");
                }
            }
        } else if (!object.is_null()) {
            VLOG_WARNING("DSP parameters of set " + id + " are not an object; the set has no parameters");
        }
    }

    Meta meta;
    meta[metaKey(MetaFields::name)] = setName;
    meta[metaKey(MetaFields::type)] = fromGeneric.type.value_or("");
    meta[metaKey(MetaFields::isDefault)] = fromGeneric.isDefault.value_or(false);
    meta[metaKey(MetaFields::hearingProfileId)] = fromGeneric.hearingProfileId.value_or("");
    meta[metaKey(MetaFields::timestamp)] = timestamp;
    return DspParametersSet::make(id, fromGeneric.stableId.value_or(""), fromGeneric.optimizationAlgorithmId.value_or(""),
                                  fromGeneric.processingAlgorithmId.value_or(""), std::move(parameters),
                                  std::move(meta));
}

std::shared_ptr<kestro::GenericDspParameters> DspParametersConverter::genericParameters(const DspParametersSet& from) {
    auto generic = std::make_shared<kestro::GenericDspParameters>();
    generic->id = from.id();
    generic->hearingProfileId = from.hearingProfileId();
    // A fixed type name; a type held in the set's meta is not consulted.
    generic->type = "GenericDspParameters";
    generic->optimizationAlgorithmId = from.optimizationAlgorithmId();
    generic->processingAlgorithmId = from.processingAlgorithmId();
    generic->name = from.name();
    generic->timestamp = from.timestamp();
    generic->isDefault = from.isDefault();
    // Starts as an empty object, so a set without parameters is written as {} and not as null.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& parameter : from.parameters()) {
        // If two keys share a description, the later value replaces the earlier one.
        object[parameter->key().description()] = parameter->value();
    }
    generic->parameters = std::move(object);
    return generic;
}

// Both halves use local time; otherwise the month and the day could disagree around midnight at a
// month's end. In an English locale a result looks like "Mar 05 2024, 02:07 PM".
std::string DspParametersConverter::name(DspParametersSet::Date fromTimestamp) {
    return monthAbbreviation(fromTimestamp) + " " +
           foundation::DateFormat::format(fromTimestamp, "dd yyyy, hh:mm a", foundation::DateFormat::Zone::Local);
}

bool isMono(const kestro::GenericDspParameters& parameters) {
    // A missing algorithm id is not mono, and the match is on the whole string, so
    // "fb_comp_stereo" does not count.
    return parameters.processingAlgorithmId && *parameters.processingAlgorithmId == DspParametersSet::kFbComp;
}

}  // namespace app
