#include "ui/testing/pending_layout_faults.h"

#include <array>
#include <string_view>

namespace ui::testing {
namespace {

// Keep this list short and remove an entry as soon as its fix is on main.
constexpr std::array<std::string_view, 0> kPendingLayoutFaults{};

}  // namespace

bool isPendingLayoutFault(const std::string& faultLine) {
    for (std::string_view part : kPendingLayoutFaults)
        if (faultLine.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace ui::testing
