/*
 * Holds the window provider in a function-local static, created on first use, and calls it anew
 * for every shared() request.
 */
#include "app/common/shell_windows.h"

#include <utility>

namespace app {

namespace {
ShellWindows::Provider& provider() {
    static ShellWindows::Provider installed;
    return installed;
}
}  // namespace

std::shared_ptr<ShellWindows> ShellWindows::shared() { return provider() ? provider()() : nullptr; }

void ShellWindows::setSharedProvider(Provider p) { provider() = std::move(p); }

}  // namespace app
