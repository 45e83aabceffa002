/*
 * Stateless helpers that build fonts, captions and pop-up buttons with fixed styling; a picker
 * made here starts without a synced title, so syncPickerTitle has to run after its items or
 * selection change.
 */
#include "app/tuning_window/realtime_tuning_views.h"

#include "app/controls/ear_selector.h"
#include "app/controls/stylesheet.h"
#include "ui/image.h"
#include "ui/resources.h"

namespace app::tuning_views {

// The system font at the same size is passed as the fallback for the named face.
ui::Font appFont(const char* face, double size) { return ui::Font::named(face, size, ui::Font::systemFont(size)); }

std::shared_ptr<StaticLabel> caption(const ui::Rect& frame, const std::string& key) {
    // The key goes through localization, so callers pass a lookup key, not display text.
    auto label = std::make_shared<StaticLabel>(frame, ui::localized(key));
    label->setFont(appFont("Apercu-Medium", 11));
    label->textColor = Stylesheet::sliderTitleColor();
    return label;
}

std::shared_ptr<ui::PopUpButton> picker(const ui::Rect& frame) {
    auto button = std::make_shared<ui::PopUpButton>(frame);
    auto cell = std::make_shared<BrennPopUpButtonCell>();
    cell->fillingColor = ui::Color::white(0, 0.15);
    cell->borderColor = ui::Color::white(1, 0.6);
    cell->disclosureIndicator = ui::Image::named("PopUpDisclosure");
    button->setCell(cell);
    button->setFont(appFont("Apercu-Regular", 13));
    return button;
}

void syncPickerTitle(ui::PopUpButton& picker) {
    // A picker with another kind of cell fails the cast and is only redrawn.
    if (auto* cell = dynamic_cast<BrennPopUpButtonCell*>(picker.cell())) cell->title = picker.titleOfSelectedItem();
    picker.setNeedsDisplay();
}

}  // namespace app::tuning_views
