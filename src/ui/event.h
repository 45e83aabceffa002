#pragma once

#include <cstdint>
#include <string>

#include "ui/geometry.h"

namespace ui {

class Window;
class TrackingArea;

enum class EventType {
    LeftMouseDown, LeftMouseUp, LeftMouseDragged, RightMouseDown, RightMouseUp, RightMouseDragged,
    MouseMoved, MouseEntered, MouseExited, ScrollWheel, KeyDown, KeyUp, FlagsChanged
};

// The platform's modifier flag values.
enum ModifierFlags : unsigned {
    ModifierNone = 0,
    ModifierCapsLock = 1u << 16,
    ModifierShift = 1u << 17,
    ModifierControl = 1u << 18,
    ModifierOption = 1u << 19,
    ModifierCommand = 1u << 20,
    ModifierDeviceIndependentMask = 0xffff0000u,
};

// Virtual key codes the app uses (the platform's numbering).
namespace KeyCode {
inline constexpr std::uint16_t Return = 36, Tab = 48, Space = 49, Delete = 51, Escape = 53, LeftArrow = 123,
                               RightArrow = 124, DownArrow = 125, UpArrow = 126, A = 0, S = 1, D = 2, Q = 12,
                               W = 13, R = 15, Key1 = 18, Key2 = 19, Key3 = 20, Comma = 43,
                               Home = 115, PageUp = 116, End = 119, PageDown = 121;
}

// One input event; locations are in the window's y-up coordinates.
struct Event {
    EventType type = EventType::MouseMoved;
    Point locationInWindow;
    unsigned modifierFlags = 0;
    int clickCount = 1;
    std::uint16_t keyCode = 0;
    std::string characters;
    std::string charactersIgnoringModifiers;
    bool isARepeat = false;
    double scrollingDeltaX = 0, scrollingDeltaY = 0;
    double timestamp = 0;
    Window* window = nullptr;
    TrackingArea* trackingArea = nullptr;  // entered/exited
    void* userData = nullptr;  // the tracking area's user info
};

}  // namespace ui
