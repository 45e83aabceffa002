#pragma once

namespace ui::qt {

// Hosts the UI layer's web views in Qt WebEngine pages: an off-the-record profile per
// view (nothing a page stores outlives it), every main-frame navigation asked of the
// view's delegate before it loads, and a load that runs past its time-out stopped and
// reported as failed.
void installWebViews();
void uninstallWebViews();

}  // namespace ui::qt
