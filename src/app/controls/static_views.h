#pragma once

#include <memory>
#include <optional>

#include "ui/controls.h"

namespace app {

// True for a release of the third click with Ctrl (the platform's Command) held.
bool isCommandTripleClick(const ui::Event& e);

// A label that lets a press drag the window and sends its action only on a Ctrl +
// triple click (the hidden way into the audio-problem report).
class StaticLabel : public ui::TextField {
public:
    explicit StaticLabel(const ui::Rect& frame = {}, std::string text = {});
    const char* className() const override { return "StaticLabel"; }
    bool mouseDownCanMoveWindow() const override { return true; }
    void mouseDown(const ui::Event&) override {}
    void mouseUp(const ui::Event& e) override;
};

// The image view of the same kind.
class StaticImageView : public ui::ImageView {
public:
    explicit StaticImageView(const ui::Rect& frame = {}, ui::ImageRef image = nullptr)
        : ui::ImageView(frame, std::move(image)) {}
    const char* className() const override { return "StaticImageView"; }
    bool mouseDownCanMoveWindow() const override { return true; }
    void mouseDown(const ui::Event&) override {}
    void mouseUp(const ui::Event& e) override;
};

// A bouncing arrow that points at a control: legs of 0.75 s, 5 points up and back,
// for as long as the view exists.
class ArrowImageView : public StaticImageView {
public:
    enum class Position { bottomLeft, bottomRight, topLeft, topRight };
    static const char* imageName(Position p);
    static ui::ImageRef positionImage(Position p) { return ui::Image::named(imageName(p)); }

    explicit ArrowImageView(const ui::Rect& frame = {}) : StaticImageView(frame) {}
    const char* className() const override { return "ArrowImageView"; }
    // Only a pointer: it sits on the knob it points at, and a press there is the knob's.
    ui::View* hitTest(ui::Point) override { return nullptr; }

    bool isGoingDown = false;
    std::weak_ptr<ui::View> pointedView;
    std::optional<Position> position;
    // Starts one leg; each finished leg flips the direction and starts the next.
    void animate();
};

}  // namespace app
