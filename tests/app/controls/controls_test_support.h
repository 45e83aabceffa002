#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ui/event.h"
#include "ui/view.h"
#include "ui/window.h"

namespace controls_test {

// Colours that went through an animation carry rounding in their components.
inline void expectColorNear(std::optional<ui::Color> got, const ui::Color& want, int line) {
    ASSERT_TRUE(got) << "line " << line;
    EXPECT_NEAR(got->red, want.red, 1e-9) << "line " << line;
    EXPECT_NEAR(got->green, want.green, 1e-9) << "line " << line;
    EXPECT_NEAR(got->blue, want.blue, 1e-9) << "line " << line;
    EXPECT_NEAR(got->alpha, want.alpha, 1e-9) << "line " << line;
}

// Sends one mouse event to the view's window at a point of the view.
inline void send(ui::View& view, ui::EventType type, ui::Point p, unsigned modifiers = 0, int clickCount = 1) {
    ui::Event e;
    e.type = type;
    e.locationInWindow = view.convertPointToWindow(p);
    e.modifierFlags = modifiers;
    e.clickCount = clickCount;
    view.window()->sendEvent(e);
}

inline void click(ui::View& view, ui::Point p, unsigned modifiers = 0, int clickCount = 1) {
    send(view, ui::EventType::MouseMoved, p, modifiers, clickCount);
    send(view, ui::EventType::LeftMouseDown, p, modifiers, clickCount);
    send(view, ui::EventType::LeftMouseUp, p, modifiers, clickCount);
}

// A press at `from`, drag steps to `to`, and the release there.
inline void drag(ui::View& view, ui::Point from, ui::Point to, int steps = 4) {
    send(view, ui::EventType::LeftMouseDown, from);
    for (int i = 1; i <= steps; ++i) {
        double t = double(i) / steps;
        send(view, ui::EventType::LeftMouseDragged, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    send(view, ui::EventType::LeftMouseUp, to);
}

// A window whose content view holds `view` at its frame.
inline std::shared_ptr<ui::Window> host(const std::shared_ptr<ui::View>& view, ui::Size size = {400, 300}) {
    auto window = ui::Window::make({0, 0, size.width, size.height});
    window->contentView().addSubview(view);
    return window;
}

}  // namespace controls_test
