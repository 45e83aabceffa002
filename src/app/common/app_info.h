#pragma once

#include <string>

namespace app {

// The application's version ("major.minor.patch" of the project version).
std::string appVersion();
// The application's build number (the project version's fourth component, "0" without one).
std::string appBuildNumber();

inline constexpr const char* kUnrecognizedHardwareModel = "Unrecognized Model";

// The computer's model name from DMI (/sys/class/dmi/id/product_name), or
// "Unrecognized Model" when it cannot be read, is empty or is longer than 127 bytes.
std::string hardwareModel();
// The same, read from another file (tests).
std::string hardwareModel(const std::string& productNamePath);

}  // namespace app
