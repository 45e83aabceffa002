/*
 * Makes a controller's view on first request and keeps the view's back pointer in step with the
 * controller that holds it. viewRef() calls viewDidLoad() only once a view is stored, while
 * window() and nextResponder() read the view without creating one.
 */
#include "ui/view_controller.h"

#include "ui/screen_tracking.h"
#include "ui/window.h"

namespace ui {

ViewController::~ViewController() {
    // The view is shared and may outlive the controller. The comparison spares a pointer that
    // another controller has since set.
    if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
}

View& ViewController::view() { return *viewRef(); }

const std::shared_ptr<View>& ViewController::viewRef() {
    if (!view_) {
        loadView();
        // An override of loadView() may store nothing; this fallback keeps the dereference in
        // view() valid.
        if (!view_) setView(std::make_shared<View>(Rect{0, 0, 480, 270}));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
    view_ = std::move(view);
    if (view_) view_->viewController_ = this;
}

void ViewController::loadView() { setView(std::make_shared<View>(Rect{0, 0, 480, 270})); }

void ViewController::viewDidAppear() {
    appeared_ = true;
    ScreenTracking::screenOpened(trackingScreenID);
}

void ViewController::viewDidDisappear() { appeared_ = false; }

Window* ViewController::window() const { return view_ ? view_->window() : nullptr; }

Responder* ViewController::nextResponder() const {
    if (!view_) return nullptr;
    if (view_->superview()) return view_->superview();
    return view_->window();
}

}  // namespace ui
