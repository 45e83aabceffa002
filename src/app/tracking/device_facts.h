#pragma once

#include <optional>
#include <string>

namespace app {

// What the usage events say about this machine. On Linux: the host name as device id
// ("Unknown" without one), maker and model from DMI, "Linux" and the os-release
// VERSION_ID as operating system, the language of the message locale.
struct DeviceFacts {
    std::string deviceId;
    std::optional<std::string> manufacturer;
    std::string model;
    std::string osName;
    std::optional<std::string> osVersion;
    std::optional<std::string> language;

    struct Sources {
        std::string sysVendorPath = "/sys/class/dmi/id/sys_vendor";
        std::string productNamePath = "/sys/class/dmi/id/product_name";
        std::string osReleasePath = "/etc/os-release";
        std::string osReleaseFallbackPath = "/usr/lib/os-release";
    };

    // Read once per process.
    static const DeviceFacts& current();
    static DeviceFacts read(const Sources& sources);
};

// The first line of a DMI attribute file without its line break; none when the file
// cannot be read or is empty.
std::optional<std::string> readDmiValue(const std::string& path);
// VERSION_ID of an os-release file, unquoted; none when absent or unreadable.
std::optional<std::string> osReleaseVersionId(const std::string& path);
// The language part of a locale name ("de_DE.UTF-8" gives "de"); the C and POSIX
// locales are English; none for an empty name.
std::optional<std::string> localeLanguageCode(const std::string& localeName);
// The language of LC_ALL, LC_MESSAGES or LANG, the first that is set; "en" when none is.
std::optional<std::string> currentLanguageCode();

}  // namespace app
