#pragma once

#include <cstdlib>
#include <string>

// Points the standard user defaults at a fresh folder before any test touches them,
// so no test reads or writes the developer's own settings. Child processes inherit it.
inline const std::string& isolatedConfigHome() {
    static const std::string home = [] {
        char pattern[] = "/tmp/velliq-defaults-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        std::string path = dir ? dir : "/tmp";
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        return path;
    }();
    return home;
}

static const bool kIsolatedConfigHomeReady = !isolatedConfigHome().empty();
