#pragma once

namespace ui::qt {

// Whether the desktop's accessibility bus says a screen reader runs.
bool screenReaderEnabledOnAccessibilityBus();

}  // namespace ui::qt
