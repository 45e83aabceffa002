#pragma once

#include <cstdlib>
#include <string>

#include "support/temp_folder.h"

// Points the standard user defaults at a fresh folder before any test touches them,
// so no test reads or writes the developer's own settings. Child processes inherit it;
// the folder goes when the process exits.
inline const std::string& isolatedConfigHome() {
    static const test_support::TempFolder home = [] {
        test_support::TempFolder folder("velliq-defaults-test");
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        return folder;
    }();
    return home.path();
}

static const bool kIsolatedConfigHomeReady = !isolatedConfigHome().empty();
