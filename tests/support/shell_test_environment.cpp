// Points the standard defaults and the log folder at a private temporary home before
// any test touches them, so no test reads or writes the developer's own files.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/shell_test_support.h"
#include "support/temp_folder.h"

namespace shell_test {

namespace {

std::string& home() {
    static std::string path;
    return path;
}

struct TempHome {
    TempHome() {
        // Removed by the environment below rather than at exit: some binaries leave
        // through _Exit, past static destructors.
        home() = test_support::createTempFolder("velliq-shell");
        ::setenv("XDG_CONFIG_HOME", (home() + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home() + "/state").c_str(), 1);
    }
};
const TempHome tempHome;

class RemoveHome : public ::testing::Environment {
public:
    void TearDown() override { removeDirectory(home()); }
};
[[maybe_unused]] ::testing::Environment* const removeHome = ::testing::AddGlobalTestEnvironment(new RemoveHome);

}  // namespace

std::string makeTempDirectory() { return test_support::createTempFolder("dir", home()); }

void removeDirectory(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace shell_test
