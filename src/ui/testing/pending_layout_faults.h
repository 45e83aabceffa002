#pragma once

#include <string>

namespace ui::testing {

// Layout faults whose fix is under way elsewhere: the snapshot check logs them instead
// of failing. Each entry is a part of the fault's line; empty the list as fixes land.
bool isPendingLayoutFault(const std::string& faultLine);

}  // namespace ui::testing
