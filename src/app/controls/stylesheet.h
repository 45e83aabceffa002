#pragma once

#include <string>

#include "ui/color.h"

namespace app {

// The app's style vocabulary: named colours come from the colour table in
// resources/colors (looked up anew on every read); a colour the table lacks falls back
// to the fixed value the design gives it.
class Stylesheet {
public:
    Stylesheet() = delete;

    // The accent colour: flat-button text and border, unselected ear labels.
    static ui::Color sliderTitleColor();
    static ui::Color flatButtonBackground();
    static ui::Color windowBackgroundColor();
    static ui::Color popoverBottomGradient();
    static ui::Color horizontalSliderLeftColor();
    static ui::Color errorColor();

    // Fixed colours.
    static ui::Color wizardLinkColor();   // "7DFFFC"
    static ui::Color haloMarkColor();     // "FFF2AB"
    static ui::Color curveLineColor();    // "B3E6ED"

    // A named colour of the table, or `fallback` when it has none.
    static ui::Color namedColor(const std::string& name, const ui::Color& fallback);
    // The table's file name in the resources.
    static constexpr const char* kColorTable = "AppColors.json";
};

}  // namespace app
