#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ui/controls.h"
#include "ui/fit_report.h"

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
class ArrowImageView : public StaticImageView, public ui::OverlapsOnPurpose {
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
    // Views of the same control (its caption) the arrow may lie on.
    std::vector<std::weak_ptr<ui::View>> companions;
    std::optional<Position> position;
    // Where the arrow's head ends, in its own coordinates (the image is drawn with the
    // head toward the control: bottom-left points up and to the right, and so on).
    ui::Point tip() const;
    // The tip's place in the image, as fractions of its size from the top-left corner.
    static ui::Point tipFraction(Position position);
    // The point of a `frame`-sized arrow at `position` whose tip is at `target`, in the
    // same coordinates as `target`.
    static ui::Point originForTip(Position position, ui::Size frame, ui::Point target, bool flipped = false);
    // It lies on the control it points at.
    bool mayOverlap(const ui::View& other) const override;
    // Starts one leg; each finished leg flips the direction and starts the next.
    void animate();
};

}  // namespace app
