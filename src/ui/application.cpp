/*
 * Tracks the application's lifecycle and reports its changes to the delegate, if there is one.
 * Quitting runs from terminate through the delegate's answer to terminateNow, either at once or
 * after a later reply. Shown windows are held by shared pointers in windows_, while keyWindow_ is
 * a plain pointer that must be cleared before its window goes away.
 */
#include "ui/application.h"

#include <algorithm>

#include "ui/platform.h"
#include "ui/popover.h"
#include "ui/window.h"

namespace ui {

Application& Application::shared() {
    static Application* app = new Application();  // lives through exit, like the platform's
    return *app;
}

void Application::finishLaunching() {
    if (launched_) return;
    if (delegate_) delegate_->applicationWillFinishLaunching(*this);
    // Set between the two callbacks, so isLaunched() is false in the first and true in the second.
    launched_ = true;
    if (delegate_) delegate_->applicationDidFinishLaunching(*this);
}

void Application::terminate() {
    // Repeated requests are dropped while a reply is pending or after termination. Cancel changes
    // no state, so a later request asks the delegate again.
    if (terminated_ || waitingForReply_) return;
    TerminateReply reply = delegate_ ? delegate_->applicationShouldTerminate(*this) : TerminateReply::Now;
    if (reply == TerminateReply::Now) terminateNow();
    else if (reply == TerminateReply::Later) waitingForReply_ = true;
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!waitingForReply_) return;
    waitingForReply_ = false;
    if (shouldTerminate) terminateNow();
}

void Application::terminateNow() {
    // The delegate hears first, while isTerminated() is still false and before the platform is
    // told to stop.
    if (delegate_) delegate_->applicationWillTerminate(*this);
    terminated_ = true;
    if (auto* p = Platform::current()) p->terminate();
}

void Application::reopen() {
    bool visible = std::any_of(windows_.begin(), windows_.end(), [](auto& w) { return w->isVisible(); });
    if (delegate_) delegate_->applicationShouldHandleReopen(*this, visible);
}

void Application::activate(bool) {
    bool was = active_;
    active_ = true;
    if (auto* p = Platform::current()) p->activate();
    // Only a change from inactive to active is reported, though the platform is asked on every
    // call.
    if (!was && delegate_) delegate_->applicationDidBecomeActive(*this);
}

void Application::resignActive() {
    bool was = active_;
    active_ = false;
    Popover::applicationDidResignActive();
    if (was && delegate_) delegate_->applicationDidResignActive(*this);
}

void Application::reset() {
    // Holding the list in a local delays the release of its windows until the return, when the
    // rest of the state is already cleared.
    auto ws = std::move(windows_);
    windows_.clear();
    keyWindow_ = nullptr;
    delegate_.reset();
    mainMenu_.reset();
    launched_ = waitingForReply_ = terminated_ = active_ = false;
    menuBarVisible_ = true;
}

void Application::windowShown(const std::shared_ptr<Window>& w) {
    if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) windows_.push_back(w);
}

void Application::windowHidden(Window* w) {
    if (keyWindow_ == w) keyWindow_ = nullptr;
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& x) { return x.get() == w; });
    if (it == windows_.end()) return;
    auto keep = *it;  // released after the list no longer holds it
    windows_.erase(it);
}

void Application::windowGone(Window* w) {
    // Only the unowned pointer needs clearing: a window still in windows_ is kept alive by that
    // entry.
    if (keyWindow_ == w) keyWindow_ = nullptr;
}

}  // namespace ui
