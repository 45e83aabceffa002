#include "app/common/app_info.h"

#include <fstream>
#include <iterator>

#include "app/common/app_version_config.h"

namespace app {

namespace {
constexpr const char* kProductNamePath = "/sys/class/dmi/id/product_name";
// The model query's buffer on the original platform held 128 bytes with its zero.
constexpr std::size_t kMaximumModelLength = 127;
}  // namespace

std::string appVersion() { return VELLIQ_APP_VERSION; }

std::string appBuildNumber() { return VELLIQ_APP_BUILD_NUMBER; }

std::string hardwareModel() { return hardwareModel(kProductNamePath); }

std::string hardwareModel(const std::string& productNamePath) {
    std::ifstream in(productNamePath, std::ios::binary);
    if (!in) return kUnrecognizedHardwareModel;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return kUnrecognizedHardwareModel;
    // sysfs ends the value with a line break; a zero byte ends it as a C string would.
    if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    if (text.empty() || text.size() > kMaximumModelLength) return kUnrecognizedHardwareModel;
    return text;
}

}  // namespace app
