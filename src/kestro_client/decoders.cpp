/*
 * Turns JSON values into dates and exact numbers, and keeps the process-wide table of decoder
 * functions that the header's templates search by type name. Built-in decoders wait in a list
 * until the first decode installs them; later registrations go to both the list and the live
 * table. A string date is tried against a fixed sequence of patterns, each made of small readers
 * that share one position in the text. The table can be read by many threads at once, while
 * changes take its lock exclusively.
 */
#include "kestro_client/decoders.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace kestro {

namespace {

// Where both mutexes are needed, builtInMutex is taken first and entriesMutex second; the opposite
// order could deadlock.
struct Registry {
    // Guards entries and builtInLists.
    std::shared_mutex entriesMutex;
    std::unordered_map<std::string, Decoders::DecoderFunction> entries;
    std::mutex builtInMutex;  // registrations may come from static initialisers
    // Kept in registration order, so when a name occurs twice the later decoder wins at
    // installation.
    std::vector<std::pair<std::string, Decoders::DecoderFunction>> builtIns;
    std::unordered_set<std::string> builtInListNames;
    // Names whose current entry is a built-in list entry.
    std::unordered_set<std::string> builtInLists;
    std::once_flag installed;
    // Set while builtInMutex is held, so a registration either is in builtIns before the copy or
    // sees true and writes to entries itself.
    std::atomic<bool> isInstalled{false};
};

// The local static is built on first use, so static initialisers in other source files can
// register whatever order they run in.
Registry& registry() {
    static Registry instance;
    return instance;
}

// ---- dates ----

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t nanoseconds = 0;
};

// Moves pos and writes out only when all count digits are there; a sign or space fails.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool readChar(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// The month is checked before it indexes the table. Lower bounds for the time are not needed
// because the readers accept digits only. February 29 passes for 2024 but not for 2023 or 1900,
// and second 60 is refused.
bool validDate(const Fields& f) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.month < 1 || f.month > 12 || f.day < 1) return false;
    const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
    const int limit = days[f.month - 1] + (f.month == 2 && leap ? 1 : 0);
    return f.day <= limit && f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

bool readDay(std::string_view text, std::size_t& pos, Fields& f) {
    return readDigits(text, pos, 4, f.year) && readChar(text, pos, '-') && readDigits(text, pos, 2, f.month) &&
           readChar(text, pos, '-') && readDigits(text, pos, 2, f.day);
}

bool readTime(std::string_view text, std::size_t& pos, Fields& f) {
    return readChar(text, pos, 'T') && readDigits(text, pos, 2, f.hour) && readChar(text, pos, ':') &&
           readDigits(text, pos, 2, f.minute) && readChar(text, pos, ':') && readDigits(text, pos, 2, f.second);
}

// "SSS": at least three digits; digits past the ninth are not kept.
bool readFraction(std::string_view text, std::size_t& pos, Fields& f) {
    if (!readChar(text, pos, '.')) return false;
    std::size_t count = 0;
    std::int64_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Stopping at nine digits keeps the value below one second and the multiplication from
        // overflowing; further digits are still consumed so that the zone can be read.
        if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
        ++count;
        ++pos;
    }
    if (count < 3) return false;
    // Scales to nanoseconds: ".1234" gives 1234 after four digits, and five more factors of ten
    // make 123400000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    f.nanoseconds = nanos;
    return true;
}

// "ZZZZZ": "Z" or a signed hours:minutes offset; seconds east of UTC.
bool readZone(std::string_view text, std::size_t& pos, int& offset) {
    if (readChar(text, pos, 'Z')) {
        offset = 0;
        return true;
    }
    // The sign is noted before readChar moves pos past it.
    const bool minus = pos < text.size() && text[pos] == '-';
    if (!readChar(text, pos, '+') && !readChar(text, pos, '-')) return false;
    int hours = 0, minutes = 0;
    if (!readDigits(text, pos, 2, hours) || !readChar(text, pos, ':') || !readDigits(text, pos, 2, minutes)) {
        return false;
    }
    if (hours > 18 || minutes > 59) return false;
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    offset = (minus ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
}

// std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. The -1 for
// tm_isdst lets mktime work out whether daylight saving time applies.
std::tm toTm(const Fields& f) {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    return tm;
}

Date makeDate(std::int64_t seconds, std::int64_t nanoseconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(seconds) +
                                                           std::chrono::nanoseconds(nanoseconds)));
}

// The fields are first taken as UTC, then the offset is subtracted: 12:00 at +02:00 is 10:00 UTC.
Date utcDate(const Fields& f, int offset) {
    std::tm tm = toTm(f);
    return makeDate(static_cast<std::int64_t>(timegm(&tm)) - offset, f.nanoseconds);
}

// Reads the fields in the process's local time zone, so a plain day means local midnight and its
// instant depends on the machine's setting.
Date localDate(const Fields& f) {
    std::tm tm = toTm(f);
    return makeDate(static_cast<std::int64_t>(std::mktime(&tm)), f.nanoseconds);
}

enum class Pattern { Day, SecondsZone, FractionZone, SecondsLiteralZ, FractionLiteralZ };

// One parser per pattern; it must read the whole string.
std::optional<Date> parseWith(Pattern pattern, std::string_view text) {
    // Fresh fields and position on each call, so a pattern that failed halfway leaves nothing
    // behind for the next one.
    Fields f;
    std::size_t pos = 0;
    if (!readDay(text, pos, f)) return std::nullopt;
    std::optional<Date> date;
    int offset = 0;
    switch (pattern) {
        case Pattern::Day:
            if (pos == text.size() && validDate(f)) date = localDate(f);
            break;
        case Pattern::SecondsZone:
            if (readTime(text, pos, f) && readZone(text, pos, offset) && pos == text.size() && validDate(f)) {
                date = utcDate(f, offset);
            }
            break;
        case Pattern::FractionZone:
            if (readTime(text, pos, f) && readFraction(text, pos, f) && readZone(text, pos, offset) &&
                pos == text.size() && validDate(f)) {
                date = utcDate(f, offset);
            }
            break;
        case Pattern::SecondsLiteralZ:
            if (readTime(text, pos, f) && readChar(text, pos, 'Z') && pos == text.size() && validDate(f)) {
                date = localDate(f);
            }
            break;
        case Pattern::FractionLiteralZ:
            if (readTime(text, pos, f) && readFraction(text, pos, f) && readChar(text, pos, 'Z') &&
                pos == text.size() && validDate(f)) {
                date = localDate(f);
            }
            break;
    }
    return date;
}

}  // namespace

namespace decoding_detail {

// Gives a value only if nothing is lost: 3.0 becomes 3, while 3.5 and unsigned values above
// INT64_MAX give none.
std::optional<std::int64_t> exactInteger(const nlohmann::json& source) {
    // The library's is_number_integer is also true for unsigned values, which need their own range
    // check below.
    if (source.is_number_integer() && !source.is_number_unsigned()) return source.get<std::int64_t>();
    if (source.is_number_unsigned()) {
        const auto value = source.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
        return std::nullopt;
    }
    if (source.is_number_float()) {
        const double value = source.get<double>();
        // The upper bound is strict because 2^63 itself does not fit. NaN fails the comparison
        // with its truncation, and infinities fail the range.
        if (std::trunc(value) == value && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

std::optional<double> exactDouble(const nlohmann::json& source) {
    if (source.is_number_float()) return source.get<double>();
    if (source.is_number_unsigned()) {
        const auto value = source.get<std::uint64_t>();
        const double d = static_cast<double>(value);
        // Converting back shows whether rounding changed the value: 9007199254740993 becomes
        // 9007199254740992 and gives none. The range test comes first because the largest values
        // round up to 2^64, which cannot be cast back.
        if (d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == value) return d;
        return std::nullopt;
    }
    if (source.is_number_integer()) {
        const auto value = source.get<std::int64_t>();
        const double d = static_cast<double>(value);
        if (d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == value) return d;
    }
    return std::nullopt;
}

// Clamps instead of failing, and cuts towards zero: -2.7 gives -2. The caller must have checked
// that the source is a number or boolean, since get<double> throws for other types.
std::int64_t truncatedInteger(const nlohmann::json& source) {
    if (source.is_boolean()) return source.get<bool>() ? 1 : 0;
    if (source.is_number_unsigned()) {
        const auto value = source.get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
    }
    if (source.is_number_integer()) return source.get<std::int64_t>();
    const double value = std::trunc(source.get<double>());
    // This literal rounds to 2^63 as a double, so each value that passes both tests fits the cast.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

}  // namespace decoding_detail

// The replace handler keeps dump from throwing on invalid UTF-8, which would hide the decoding
// error being built.
DecodingError Decoders::notConvertible(const nlohmann::json& source, const std::string& typeName) {
    return DecodingError("Source " + source.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         " is not convertible to type " + typeName + ": Maybe swagger file is insufficient");
}

// The first pattern that fits wins. A string that fits none, a number with a fractional part and
// any other JSON type all end in the throw.
Date Decoders::decodeDate(const nlohmann::json& source) {
    if (source.is_string()) {
        const auto& text = source.get_ref<const std::string&>();
        for (Pattern pattern : {Pattern::Day, Pattern::SecondsZone, Pattern::FractionZone,
                                Pattern::SecondsLiteralZ, Pattern::FractionLiteralZ}) {
            if (auto date = parseWith(pattern, text)) return *date;
        }
    } else if (source.is_number()) {
        // Milliseconds since 1970; the part below a second is dropped.
        if (auto milliseconds = decoding_detail::exactInteger(source)) return makeDate(*milliseconds / 1000, 0);
    }
    throw DecodingError("formatter failed to parse " +
                        source.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Decoders::registerBuiltIn(const std::string& name, DecoderFunction decoder) {
    registerBuiltIn(name, std::move(decoder), false);
}

void Decoders::registerBuiltIn(const std::string& name, DecoderFunction decoder, bool isList) {
    auto& r = registry();
    std::lock_guard lock(r.builtInMutex);
    // Copied here, because the same decoder may be moved into entries below.
    r.builtIns.emplace_back(name, decoder);
    if (isList) {
        r.builtInListNames.insert(name);
    } else {
        // Registering a name again as a non-list decoder takes its list mark away, so the mark
        // follows the latest registration.
        r.builtInListNames.erase(name);
    }
    if (r.isInstalled.load()) {
        std::unique_lock entriesLock(r.entriesMutex);
        r.entries[name] = std::move(decoder);
        if (isList) {
            r.builtInLists.insert(name);
        } else {
            r.builtInLists.erase(name);
        }
    }
}

bool Decoders::isBuiltInList(const std::string& name) {
    auto& r = registry();
    std::shared_lock lock(r.entriesMutex);
    return r.builtInLists.count(name) > 0;
}

void Decoders::installBuiltIns() {
    auto& r = registry();
    std::call_once(r.installed, [&r] {
        std::lock_guard lock(r.builtInMutex);
        std::unique_lock entriesLock(r.entriesMutex);
        // Goes in before the registered built-ins, so one registered under "Date" replaces it.
        r.entries["Date"] = [](const nlohmann::json& source) { return std::any(decodeDate(source)); };
        for (const auto& [name, decoder] : r.builtIns) r.entries[name] = decoder;
        r.builtInLists = r.builtInListNames;
        r.isInstalled.store(true);
    });
}

void Decoders::addEntry(const std::string& name, DecoderFunction decoder) {
    auto& r = registry();
    std::unique_lock lock(r.entriesMutex);
    r.entries[name] = std::move(decoder);
    // Without this, decodeConsuming would keep decoding such a list element by element and bypass
    // the decoder just added.
    r.builtInLists.erase(name);
}

// An unknown name gives an empty function, which decode tests for. The lock ends on return, before
// the decoder runs, so a decoder may itself decode nested values or add entries.
Decoders::DecoderFunction Decoders::lookup(const std::string& name) {
    auto& r = registry();
    std::shared_lock lock(r.entriesMutex);
    const auto it = r.entries.find(name);
    return it == r.entries.end() ? DecoderFunction() : it->second;
}

}  // namespace kestro
