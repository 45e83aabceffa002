/*
 * Builds an alert's buttons and window and turns the way it is closed into a response code.
 * runModal() gets its code from the current ModalPresenter, while beginSheetModal() attaches the
 * window to a parent and gets it through a completion handler. Button presses and dismissals end a
 * sheet through its parent, and that handler then clears the parent pointer, which marks the alert
 * as no longer a sheet.
 */
#include "ui/alert.h"

namespace ui {

Alert::Alert() = default;

Alert::~Alert() {
    // A dialog still showing must not answer into a freed alert.
    if (sheetParent_) ModalPresenter::current().sheetEnded(*this);
    // The window is shared and may outlive the alert, so its back pointer must not dangle.
    if (window_) window_->sheetAlert = nullptr;
}

Button& Alert::addButton(const std::string& title) {
    auto b = std::make_shared<Button>(Rect{0, 0, 90, 24}, title);
    // Position wins over title: a first button titled "Cancel" gets Return, not Escape.
    if (buttons_.empty()) b->keyEquivalent = "\r";
    else if (title == "Cancel") b->keyEquivalent = "\x1b";
    // Taken before the push, so it equals the button's place in the list and fixes its response
    // code.
    std::size_t index = buttons_.size();
    b->setAction([this, index](Control&) { clickButton(index); });
    buttons_.push_back(b);
    return *b;
}

// With "Save" then "Cancel", the Escape key is found at index 1 and the result is 1001.
ModalResponse Alert::cancelResponse() const {
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->keyEquivalent == "\x1b") return AlertFirstButtonReturn + static_cast<ModalResponse>(i);
    return ModalResponseStop;
}

void Alert::layout() {
    auto& w = windowRef();
    // layout() may run again before the alert is shown; an accessory view already in place is not
    // resized or added twice.
    if (accessoryView && accessoryView->superview() != &w->contentView()) {
        Size s = accessoryView->frame().size;
        w->setContentSize(s);
        accessoryView->setFrameOrigin({0, 0});
        w->contentView().addSubview(accessoryView);
    }
    if (View* first = w->initialFirstResponder()) w->makeFirstResponder(first);
}

ModalResponse Alert::runModal() {
    // Without this an alert given no buttons would have none to press.
    if (buttons_.empty()) addButton("OK");
    layout();
    lastResponse_ = ModalPresenter::current().runAlert(*this);
    return lastResponse_;
}

Window& Alert::window() { return *windowRef(); }

const std::shared_ptr<Window>& Alert::windowRef() {
    if (!window_) {
        window_ = Window::make({0, 0, 420, 150}, WindowStyleTitled);
        window_->sheetAlert = this;
    }
    return window_;
}

void Alert::beginSheetModal(Window& parent, std::function<void(ModalResponse)> handler) {
    if (buttons_.empty()) addButton("OK");
    layout();
    auto& w = windowRef();
    sheetParent_ = &parent;
    // Expires together with the alert, because alive_ holds the only lasting reference. The
    // handler then skips the members but still passes the code on to the caller.
    std::weak_ptr<bool> alive = alive_;
    parent.beginSheet(w, [this, alive, handler = std::move(handler)](ModalResponse code) {
        if (!alive.expired()) {
            sheetParent_ = nullptr;
            lastResponse_ = code;
        }
        if (handler) handler(code);
    });
    ModalPresenter::current().sheetBegan(*this, parent);
}

void Alert::clickButton(std::size_t index) {
    // An index with no button is ignored and leaves the last response as it was.
    if (index >= buttons_.size()) return;
    ModalResponse code = AlertFirstButtonReturn + static_cast<ModalResponse>(index);
    lastResponse_ = code;
    if (sheetParent_ && window_) sheetParent_->endSheet(*window_, code);
}

void Alert::dismiss() {
    ModalResponse code = cancelResponse();
    lastResponse_ = code;
    if (sheetParent_ && window_) sheetParent_->endSheet(*window_, code);
}

}  // namespace ui
