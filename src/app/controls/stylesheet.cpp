/*
 * Serves the app's colours, mostly from a shared table that is loaded at the first named lookup. A
 * named colour passes through namedColor, which makes sure of the table and then asks for the name
 * with a fixed fallback. The last three colours are built from constants and do not touch the
 * table.
 */
#include "app/controls/stylesheet.h"

#include <mutex>

#include "app/controls/color_hex.h"
#include "foundation/logging.h"
#include "ui/resources.h"

namespace app {

namespace {

void loadTableOnce() {
    static std::once_flag once;
    // A missing file counts as done too: the warning is logged once and later lookups do not
    // search again.
    std::call_once(once, [] {
        auto& resources = ui::Resources::shared();
        if (auto file = resources.find(Stylesheet::kColorTable)) resources.loadColorTable(*file);
        else VLOG_WARNING(std::string("Colour table not found, using fallback colours: ") + Stylesheet::kColorTable);
    });
}

}  // namespace

ui::Color Stylesheet::namedColor(const std::string& name, const ui::Color& fallback) {
    // Must come before the lookup, or the first colour read would miss the table and get its
    // fallback.
    loadTableOnce();
    return ui::Color::named(name, fallback);
}

ui::Color Stylesheet::sliderTitleColor() { return namedColor("BrennSliderTitleColor", colorFromHex("61B2C4")); }
ui::Color Stylesheet::flatButtonBackground() { return namedColor("FlatButtonBackground", ui::Color::clear()); }
ui::Color Stylesheet::windowBackgroundColor() { return namedColor("WindowBackgroundColor", ui::Color::rgb255(98, 193, 205)); }
ui::Color Stylesheet::popoverBottomGradient() { return namedColor("PopoverBottomGradient", ui::Color::rgb255(98, 193, 205)); }
ui::Color Stylesheet::horizontalSliderLeftColor() { return namedColor("HorizontalSliderLeftColor", colorFromHex("61B2C4")); }
ui::Color Stylesheet::errorColor() { return namedColor("ErrorColor", colorFromHex("A63027")); }
ui::Color Stylesheet::wizardLinkColor() { return colorFromHex("7DFFFC"); }
ui::Color Stylesheet::haloMarkColor() { return colorFromHex("FFF2AB"); }
ui::Color Stylesheet::curveLineColor() { return colorFromHex("B3E6ED"); }

}  // namespace app
