#pragma once

#include <functional>
#include <string>

#include "ui/controls.h"

namespace foundation {
class UserDefaults;
}

namespace ui {

// A check box: a box and a title; a click (on either) toggles it and sends the action.
// A bound check box shows a value kept elsewhere (a setting, a login item) and writes
// the new state there before the action runs.
class CheckBox : public Button {
public:
    explicit CheckBox(const Rect& frame = {0, 0, 160, 18}, std::string title = {});
    const char* className() const override { return "CheckBox"; }

    bool allowsMixedState = false;
    Color tintColor = Color::rgb255(38, 110, 224);
    void setState(ControlState s) override;
    bool isOn() const { return state() == ControlState::On; }

    void bind(std::function<bool()> read, std::function<void(bool)> write);
    // Bound to a Boolean of the defaults (false when absent).
    void bind(foundation::UserDefaults& defaults, const std::string& key);
    void unbind();
    bool isBound() const { return static_cast<bool>(read_); }
    // Shows the bound value again (it changed elsewhere).
    void refreshFromBinding();

    // The box, in the control's flipped coordinates.
    Rect boxRect() const;
    Size intrinsicContentSize() const override;
    void draw(GraphicsContext& context, const Rect& dirtyRect) override;

protected:
    bool sendsActionOnMouseUp(Point p) const override;

private:
    std::function<bool()> read_;
    std::function<void(bool)> write_;
    bool refreshing_ = false;
};

}  // namespace ui
