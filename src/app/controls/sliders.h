#pragma once

#include <memory>
#include <optional>

#include "ui/color.h"
#include "ui/controls.h"
#include "ui/fit_report.h"
#include "ui/image.h"

namespace app {

// The value the slider shows now (an animated value moves the knob smoothly).
double presentedValue(const ui::Slider& slider);

// Half-way between a slider's minimum and maximum.
double midValue(const ui::Slider& slider);

// The tuning slider's cell: an image knob (a lock while locked), the value part of the
// bar tiled with an image, the part above it a flat colour. Only a press on the knob
// starts a drag. Coordinates are the slider's, y down from the top edge.
class XrVerticalSliderCell : public ui::SliderCell {
public:
    bool hideBars = false;
    ui::ImageRef knobImage;
    ui::ImageRef progressImage;
    std::optional<ui::Color> backgroundColor;

    // The look an interface file gives the cell: knob, tile and bar colour.
    void awakeFromNib();

    bool isLocked() const { return locked_; }
    void setLocked(bool locked);
    void updateKnobImage();

    double sliderWidth() const;
    double sliderHeight() const;
    // The bar's edge: the full height at the minimum, 0 at the maximum.
    double progressY() const;
    // The knob image's size, centred on the knob's place (inside the track at every value).
    ui::Rect knobRect() const;
    // A zero-size rectangle at the knob's centre, whatever the flag.
    ui::Rect knobRectFlipped(bool flipped) const;
    // The knob's centre and height along the track (y down).
    double knobCentreY() const;
    double knobHeight() const;

    ui::Rect knobRect(const ui::Control& slider) const override;
    double valueForPoint(ui::Point p, const ui::Control& slider) const override;
    bool startTracking(ui::Point p, ui::Control& view) override;
    bool continueTracking(ui::Point last, ui::Point current, ui::Control& view) override;
    void stopTracking(ui::Point last, ui::Point current, ui::Control& view, bool mouseIsUp) override;
    void draw(ui::GraphicsContext& context, const ui::Rect& cellFrame, ui::Control& view) override;
    void drawBar(ui::GraphicsContext& context, const ui::Rect& frame, ui::Control& view) override;
    void drawKnob(ui::GraphicsContext& context, const ui::Rect& knob, ui::Control& view) override;

private:
    double fraction() const;
    bool locked_ = false;
};

// The tall slider of the tuning window: 93 x 140 points unless placed otherwise.
class XrVerticalSlider : public ui::Slider, public ui::ShowsPartOfItsFrame {
public:
    explicit XrVerticalSlider(const ui::Rect& frame = {0, 0, 93, 140});
    const char* className() const override { return "XrVerticalSlider"; }
    // Without its bars only the knob shows.
    ui::Rect shownRect() const override;

    // A slider that an interface file gave a plain cell gets a code-made one (no
    // images); the slider clips its drawing to its bounds.
    void awakeFromNib();
    XrVerticalSliderCell* xrCell() const { return dynamic_cast<XrVerticalSliderCell*>(cell()); }
    bool isLocked() const { return xrCell() && xrCell()->isLocked(); }
    void setLocked(bool locked) {
        if (auto* c = xrCell()) c->setLocked(locked);
    }
    ui::Size intrinsicContentSize() const override { return {93, 140}; }
};

// The slim horizontal slider's cell: a 5-point rounded track, the value part in its own
// colour and an optional knob image. A slider drawn semi-transparent cannot be dragged.
class CustomizableSliderCell : public ui::SliderCell {
public:
    ui::ImageRef knobImage;
    ui::Color progressColor = ui::Color::systemBlue();
    ui::Color backgroundColor = ui::Color::gray();

    // The bar rectangle the track is drawn in.
    ui::Rect barRect(const ui::Control& slider) const;
    // The value part: (frame width - 8) x fraction long, 5 high.
    ui::Rect valueRect(const ui::Control& slider) const;

    bool startTracking(ui::Point p, ui::Control& view) override;
    void drawBar(ui::GraphicsContext& context, const ui::Rect& frame, ui::Control& view) override;
    void drawKnob(ui::GraphicsContext& context, const ui::Rect& knob, ui::Control& view) override;
};

class CustomizableSlider : public ui::Slider {
public:
    explicit CustomizableSlider(const ui::Rect& frame = {0, 0, 208, 21});
    const char* className() const override { return "CustomizableSlider"; }
    CustomizableSliderCell* customCell() const { return dynamic_cast<CustomizableSliderCell*>(cell()); }
};

// Draws `image` at its own size centred in `rect` (a zero rectangle centres it on a point).
void drawImageCentred(ui::GraphicsContext& context, const ui::ImageRef& image, const ui::Rect& rect);

}  // namespace app
