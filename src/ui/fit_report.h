#pragma once

#include <string>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class View;
class Window;

// Taken on by a view that lies over or under others on purpose (an arrow on the control
// it points at, a highlight over its control); the layout check asks both views.
class OverlapsOnPurpose {
public:
    virtual ~OverlapsOnPurpose() = default;
    virtual bool mayOverlap(const View& other) const = 0;
};

// Taken on by a view that shows only part of its frame (a bare knob over a picture): the
// layout check takes that part, in the view's coordinates, for the view.
class ShowsPartOfItsFrame {
public:
    virtual ~ShowsPartOfItsFrame() = default;
    virtual Rect shownRect() const = 0;
};

// One layout fault of a window as drawn now: a text that does not fit the view that
// shows it, a view that lies partly outside its window or under a view it does not
// belong to. Rectangles are in window coordinates (y up).
struct FitProblem {
    enum class Kind { TextTooWide, TextTooTall, TextOutsideView, TextOutsideWindow, ViewOutsideWindow, ViewCovered };
    Kind kind;
    std::string view;   // class, identifier or label of the view
    std::string text;   // the text it shows, if any
    std::string other;  // the view it lies under (ViewCovered)
    Size needed;        // the laid-out text
    Rect where;         // the text or the view
    Rect limit;         // the frame, window or covering view it runs against
    const View* subject = nullptr;  // the view named first
    const View* cover = nullptr;    // the view it lies under (ViewCovered)
    std::string describe() const;
};

struct FitReport {
    std::vector<FitProblem> problems;
    bool empty() const { return problems.empty(); }
    // One line per problem, naming the view and its text.
    std::string describe() const;
};

// Checks every visible view of the window (hidden views and views faded out to alpha 0
// are skipped): the texts drawn by views (draw commands) and by their own text layers,
// laid out with the installed text measurer, against their frames and the window, and
// the views' frames against the window and against each other.
// Overlap is checked between the window's controls and leaf views, each control taken
// as a whole with its parts: one lying partly under another, or wholly under a later
// one, is a fault unless either allows it (OverlapsOnPurpose). A view that holds a later
// one wholly is its backdrop.
FitReport fitReport(const Window& window);

// "ClassName 'identifier or label'" for messages.
std::string describeView(const View& view);

}  // namespace ui
