#pragma once

#include <memory>
#include <string>

#include "app/controls/static_views.h"
#include "ui/font.h"
#include "ui/pop_up_button.h"

namespace app::tuning_views {

// The look the tuning window's panels share.
ui::Font appFont(const char* face, double size);
// A small caption over a picker or a control.
std::shared_ptr<StaticLabel> caption(const ui::Rect& frame, const std::string& key);
std::shared_ptr<ui::PopUpButton> picker(const ui::Rect& frame);
// The app's pop-up cell draws its own copy of the selected title.
void syncPickerTitle(ui::PopUpButton& picker);

}  // namespace app::tuning_views
