#pragma once

#include <memory>

#include "ui/event.h"

namespace ui {

// The base of everything that takes events. Unhandled events travel up the responder
// chain (view, its view controller, superview, ..., window).
class Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder() = default;
    virtual Responder* nextResponder() const { return nullptr; }

    virtual void mouseDown(const Event& e) { forward(&Responder::mouseDown, e); }
    virtual void mouseDragged(const Event& e) { forward(&Responder::mouseDragged, e); }
    virtual void mouseUp(const Event& e) { forward(&Responder::mouseUp, e); }
    virtual void rightMouseDown(const Event& e) { forward(&Responder::rightMouseDown, e); }
    virtual void rightMouseUp(const Event& e) { forward(&Responder::rightMouseUp, e); }
    virtual void mouseMoved(const Event& e) { forward(&Responder::mouseMoved, e); }
    virtual void mouseEntered(const Event&) {}
    virtual void mouseExited(const Event&) {}
    virtual void scrollWheel(const Event& e) { forward(&Responder::scrollWheel, e); }
    virtual void keyDown(const Event& e) { forward(&Responder::keyDown, e); }
    virtual void keyUp(const Event& e) { forward(&Responder::keyUp, e); }
    virtual void flagsChanged(const Event& e) { forward(&Responder::flagsChanged, e); }
    // Key equivalents travel down the view tree first; true when consumed.
    virtual bool performKeyEquivalent(const Event&) { return false; }

    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

private:
    void forward(void (Responder::*handler)(const Event&), const Event& e) {
        if (Responder* next = nextResponder()) (next->*handler)(e);
    }
};

}  // namespace ui
