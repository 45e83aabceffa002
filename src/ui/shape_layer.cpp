/*
 * Gives the shape, text and gradient layers their default values and their lists of animatable
 * keys. Each override handles its own keys and passes the others to Layer, so a new key needs an
 * entry here to get its own default or to animate.
 */
#include "ui/shape_layer.h"

namespace ui {

AnimatableValue ShapeLayer::defaultValue(const std::string& key) const {
    if (key == "fillColor") return Color::black();
    if (key == "lineWidth") return 1.0;
    // Start 0 and end 1 together cover the whole stroke.
    if (key == "strokeStart") return 0.0;
    if (key == "strokeEnd") return 1.0;
    return Layer::defaultValue(key);
}

bool ShapeLayer::isAnimatableKey(const std::string& key) const {
    return key == "path" || key == "fillColor" || key == "strokeColor" || key == "lineWidth" ||
           key == "strokeStart" || key == "strokeEnd" || Layer::isAnimatableKey(key);
}

AnimatableValue TextLayer::defaultValue(const std::string& key) const {
    if (key == "fontSize") return 36.0;
    if (key == "foregroundColor") return Color::whiteColor();
    if (key == "string") return std::string();
    return Layer::defaultValue(key);
}

// The "string" key has a default above but is not listed as animatable here.
bool TextLayer::isAnimatableKey(const std::string& key) const {
    return key == "foregroundColor" || key == "fontSize" || Layer::isAnimatableKey(key);
}

AnimatableValue GradientLayer::defaultValue(const std::string& key) const {
    // The x of 0.5 in both points makes the default gradient run straight along y.
    if (key == "startPoint") return Point{0.5, 0};
    if (key == "endPoint") return Point{0.5, 1};
    if (key == "colors") return std::vector<Color>{};
    return Layer::defaultValue(key);
}

bool GradientLayer::isAnimatableKey(const std::string& key) const {
    return key == "colors" || key == "startPoint" || key == "endPoint" || Layer::isAnimatableKey(key);
}

}  // namespace ui
