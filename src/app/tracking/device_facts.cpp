/*
 * Collects the facts about the machine from small system files, the host name and the locale
 * environment variables. Each reader takes its path or name as an argument and reports a missing
 * value as none, and DeviceFacts::read combines them, trying a second os-release path when the
 * first yields no version. The process-wide copy is filled on first use and stays as it was then.
 */
#include "app/tracking/device_facts.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "app/common/app_info.h"

namespace app {

namespace {

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

std::string hostName() {
    // The buffer starts zeroed and its last byte is kept out of the call, so the name is
    // terminated even if it was cut short.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "Unknown";
    return buffer;
}

}  // namespace

std::optional<std::string> readDmiValue(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    auto value = trim(line);
    // A line of nothing but whitespace counts as no value.
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> osReleaseVersionId(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        const auto text = trim(line);
        constexpr std::string_view kKey = "VERSION_ID=";
        // Searching backwards from position 0 tests only the start of the line, so a key that
        // merely ends in VERSION_ID does not match. The first matching line decides, even when its
        // value turns out empty.
        if (text.rfind(kKey, 0) != 0) continue;
        std::string value = text.substr(kKey.size());
        // The length test keeps a lone quote character from serving as both the opening and the
        // closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            value = value.substr(1, value.size() - 2);
            if (quote == '"') {
                std::string unescaped;
                for (std::size_t i = 0; i < value.size(); ++i) {
                    // Inside double quotes a backslash is dropped and the next character kept, so
                    // a\"b becomes a"b. Single-quoted text is taken literally.
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    unescaped += value[i];
                }
                value = std::move(unescaped);
            }
        }
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> localeLanguageCode(const std::string& localeName) {
    if (localeName.empty()) return std::nullopt;
    const auto end = localeName.find_first_of("_.@");
    // Without a separator, end is npos and the whole name is kept. "C.UTF-8" is cut to "C" and so
    // gives "en", while "_DE" leaves nothing and gives none.
    const std::string language = localeName.substr(0, end);
    if (language.empty()) return std::nullopt;
    if (language == "C" || language == "POSIX") return "en";
    return language;
}

std::optional<std::string> currentLanguageCode() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is not empty settles the answer, even if no language can be
        // taken from it; later ones are then not consulted.
        if (value && *value) return localeLanguageCode(value);
    }
    return "en";
}

DeviceFacts DeviceFacts::read(const Sources& sources) {
    DeviceFacts facts;
    facts.deviceId = hostName();
    facts.manufacturer = readDmiValue(sources.sysVendorPath);
    facts.model = hardwareModel(sources.productNamePath);
    facts.osName = "Linux";
    facts.osVersion = osReleaseVersionId(sources.osReleasePath);
    if (!facts.osVersion) facts.osVersion = osReleaseVersionId(sources.osReleaseFallbackPath);
    facts.language = currentLanguageCode();
    return facts;
}

const DeviceFacts& DeviceFacts::current() {
    // Initialisation of a local static is thread-safe, so concurrent first callers share one read.
    // Changes to the host name or locale after that are not seen.
    static const DeviceFacts facts = read(Sources{});
    return facts;
}

}  // namespace app
