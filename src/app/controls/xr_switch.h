#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/run_loop.h"
#include "ui/controls.h"

namespace app {

class XrSwitch;

class XrSwitchDelegate {
public:
    virtual ~XrSwitchDelegate() = default;
    virtual void switchDidChange(XrSwitch& sender) = 0;
};

// Thirty images a second, in whole seconds (45 images: 1 s; 20 images: 0), unless given.
double imageSequenceDuration(std::size_t imageCount, std::optional<double> duration = std::nullopt);

// A new layer that shows `images` once, one after the other (discrete keyframes of its
// contents), then goes empty. Without a duration it lasts count / 30 whole seconds.
std::shared_ptr<ui::Layer> makeImageSequenceLayer(const std::vector<ui::ImageRef>& images,
                                                  std::optional<double> duration = std::nullopt,
                                                  std::optional<ui::Rect> frame = std::nullopt);

// The app's on/off switch: a pill track and a round thumb that is clicked or dragged,
// slides in 0.2 s and plays a light sequence on the thumb when switched on.
class XrSwitch : public ui::Control {
public:
    explicit XrSwitch(const ui::Rect& frame = {0, 0, 60, 40});
    const char* className() const override { return "XrSwitch"; }

    std::shared_ptr<XrSwitchDelegate> delegate;  // kept strongly; told after every change
    bool on() const { return on_; }
    void setOn(bool on, bool animated);

    const ui::Color& onColor() const { return onColor_; }
    void setOnColor(const ui::Color& c) { onColor_ = c; }  // shows at the next setOn
    const ui::Color& offColor() const { return offColor_; }
    void setOffColor(const ui::Color& c);
    const ui::Color& thumbColor() const { return thumbColor_; }
    void setThumbColor(const ui::Color& c);
    ui::ImageRef thumbIcon() const { return thumbIcon_; }
    void setThumbIcon(ui::ImageRef image);

    ui::View& backgroundView() const { return *background_; }
    ui::ImageView& thumbView() const { return *thumb_; }
    ui::Layer* animationLayer() const { return animationLayer_.get(); }
    double dragVelocityGain = 0.3;

    // Accessibility: a button with the switch subrole.
    ui::AccessibilityRole accessibilityRole() const override { return ui::AccessibilityRole::Button; }
    std::string accessibilitySubrole() const override { return "switch"; }
    std::optional<bool> accessibilityChecked() const override { return on_; }
    bool accessibilityPerformPress() override {
        if (!isEnabled()) return false;
        clicked();
        return true;
    }

    static constexpr int kLightFrames = 30;

private:
    void clicked();
    void panned(ui::PanGestureRecognizer& pan);
    void playLightAndSlide(bool on);

    bool on_ = false;
    bool onWhenDragBegan_ = false;
    ui::Color onColor_ = ui::Color::rgb255(40, 150, 245);
    ui::Color offColor_ = ui::Color::rgb255(114, 114, 114);
    ui::Color thumbColor_ = ui::Color::whiteColor();
    ui::ImageRef thumbIcon_;
    std::shared_ptr<ui::Layer> animationLayer_;
    std::shared_ptr<ui::View> background_;
    std::shared_ptr<ui::ImageView> thumb_;
};

// A frame timer: calls `block` every 0.01 s (default run-loop mode) with the elapsed
// fraction of `duration`, clamped to 0...1, and ends with a call at exactly 1.0 unless
// the last in-range call already was at the end.
class XrDisplayLink : public std::enable_shared_from_this<XrDisplayLink> {
public:
    static void run(double duration, std::function<void(double progress)> block);
    void runBlock();

private:
    std::function<void(double)> block_;
    double duration_ = 0;
    std::optional<double> startTime_;
    double lastFrameTime_ = 0;
    foundation::TimerRef timer_;
};

}  // namespace app
