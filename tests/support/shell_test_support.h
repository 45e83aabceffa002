#pragma once

#include <string>

#include "support/scoped_environment.h"

namespace shell_test {

using test_support::ScopedTimeZone;

// A fresh folder under the test home, removed with the home at the end.
std::string makeTempDirectory();
void removeDirectory(const std::string& path);

}  // namespace shell_test
