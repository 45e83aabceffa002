/*
 * Declares layers that draw a path, a text or a gradient. Most properties are stored under string
 * keys through Layer's value functions, and the typed accessors wrap those keys. defaultValue and
 * isAnimatableKey work on the same keys, so a key must be spelled alike in the getter, the setter
 * and both overrides. Settings such as the line cap, the font and the gradient locations are plain
 * members with no key, and so take no part in those lookups.
 */
#pragma once

#include "ui/attributed_string.h"
#include "ui/layer.h"

namespace ui {

enum class LineCap { Butt, Round, Square };

// A layer that fills and strokes a path; strokeStart/strokeEnd draw part of the stroke.
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }
    const char* className() const override { return "ShapeLayer"; }

    BezierPath path() const { return get<BezierPath>("path"); }
    void setPath(const BezierPath& p) { setValue("path", p); }
    // Colours are optional, so a caller can pass no colour as well as a colour.
    std::optional<Color> fillColor() const { return color("fillColor"); }
    void setFillColor(std::optional<Color> c) { setColor("fillColor", c); }
    std::optional<Color> strokeColor() const { return color("strokeColor"); }
    void setStrokeColor(std::optional<Color> c) { setColor("strokeColor", c); }
    // The 1 repeats the default that defaultValue gives for "lineWidth"; keep the two in step.
    double lineWidth() const { return asDouble(value("lineWidth"), 1); }
    void setLineWidth(double w) { setValue("lineWidth", w); }
    // strokeStart and strokeEnd are fractions of the path's length: 0.25 and 0.75 leave the middle
    // half of the stroke. The setters store the number as given, without limiting it to 0 to 1.
    double strokeStart() const { return asDouble(value("strokeStart")); }
    void setStrokeStart(double s) { setValue("strokeStart", s); }
    double strokeEnd() const { return asDouble(value("strokeEnd"), 1); }
    void setStrokeEnd(double e) { setValue("strokeEnd", e); }
    LineCap lineCap() const { return lineCap_; }
    void setLineCap(LineCap c) { lineCap_ = c; }
    bool evenOddFill() const { return evenOdd_; }
    void setEvenOddFill(bool e) { evenOdd_ = e; }

protected:
    AnimatableValue defaultValue(const std::string& key) const override;
    bool isAnimatableKey(const std::string& key) const override;

private:
    // Kept as a plain member, so there is no "lineCap" key to animate.
    LineCap lineCap_ = LineCap::Butt;
    bool evenOdd_ = false;
};

enum class TruncationMode { None, Start, Middle, End };

// A layer that draws a string in one font and colour.
class TextLayer : public Layer {
public:
    static std::shared_ptr<TextLayer> make() { return std::make_shared<TextLayer>(); }
    const char* className() const override { return "TextLayer"; }

    // Holds the plain text of the styled string too, since setAttributedString writes it here.
    std::string string() const { return get<std::string>("string"); }
    void setString(const std::string& s) { setValue("string", s); }
    const Font& font() const { return font_; }
    // Changes the font only; fontSize() is a separate keyed value and keeps its number, whatever
    // size f has.
    void setFont(const Font& f) { font_ = f; }
    double fontSize() const { return asDouble(value("fontSize"), 36); }
    void setFontSize(double s) { setValue("fontSize", s); }
    std::optional<Color> foregroundColor() const { return color("foregroundColor"); }
    void setForegroundColor(std::optional<Color> c) { setColor("foregroundColor", c); }
    TextAlignment alignmentMode() const { return alignment_; }
    void setAlignmentMode(TextAlignment a) { alignment_ = a; }
    bool isWrapped() const { return wrapped_; }
    void setWrapped(bool w) { wrapped_ = w; }
    TruncationMode truncationMode() const { return truncation_; }
    void setTruncationMode(TruncationMode t) { truncation_ = t; }
    // Styled text in place of the string; unset attributes take the layer's font,
    // font size and foreground colour.
    const std::shared_ptr<const AttributedString>& attributedString() const { return styled_; }
    // Passing no text removes the styling and also empties the string. To go back to plain text,
    // call this first and setString afterwards; setString alone leaves styled_ in place.
    void setAttributedString(std::optional<AttributedString> text) {
        styled_ = text ? std::make_shared<const AttributedString>(std::move(*text)) : nullptr;
        // Keeps the "string" value equal to the styled text's characters, so string() answers for
        // both kinds of text.
        setString(styled_ ? styled_->string() : std::string());
    }

protected:
    AnimatableValue defaultValue(const std::string& key) const override;
    bool isAnimatableKey(const std::string& key) const override;

private:
    // The size matches the default of "fontSize", but the two are stored apart.
    Font font_ = Font::systemFont(36);
    TextAlignment alignment_ = TextAlignment::Natural;
    bool wrapped_ = false;
    TruncationMode truncation_ = TruncationMode::None;
    std::shared_ptr<const AttributedString> styled_;
};

// An axial gradient; start and end points are in the unit square of the bounds
// (y up, so the default runs from the bottom edge to the top edge).
class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> make() { return std::make_shared<GradientLayer>(); }
    const char* className() const override { return "GradientLayer"; }

    std::vector<Color> colors() const { return get<std::vector<Color>>("colors"); }
    void setColors(const std::vector<Color>& c) { setValue("colors", c); }
    const std::vector<double>& locations() const { return locations_; }  // empty: evenly spaced
    // Stores the list as given; its length is not compared with that of colors().
    void setLocations(std::vector<double> l) { locations_ = std::move(l); }
    Point startPoint() const { return get<Point>("startPoint"); }
    void setStartPoint(Point p) { setValue("startPoint", p); }
    Point endPoint() const { return get<Point>("endPoint"); }
    void setEndPoint(Point p) { setValue("endPoint", p); }

protected:
    AnimatableValue defaultValue(const std::string& key) const override;
    bool isAnimatableKey(const std::string& key) const override;

private:
    // Not a keyed value, so colours and end points can animate while the locations cannot.
    std::vector<double> locations_;
};

}  // namespace ui
