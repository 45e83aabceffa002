#pragma once

#include <memory>
#include <string>

#include "ui/responder.h"
#include "ui/view.h"

namespace ui {

class Window;

// Owns a view, made on first use by loadView() then viewDidLoad(). Windows and
// popovers call the appear and disappear steps. A controller with a trackingScreenID
// reports "ScreenOpened" at the end of ViewController::viewDidAppear(), so an override
// that calls the base first has its own later work run after the report, and one that
// does not call the base reports nothing.
class ViewController : public Responder {
public:
    ViewController() = default;
    ~ViewController() override;
    virtual const char* className() const { return "ViewController"; }

    View& view();
    const std::shared_ptr<View>& viewRef();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<View> view);

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear();
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear();
    virtual void viewWillLayout() {}
    virtual void viewDidLayout() {}

    bool isAppeared() const { return appeared_; }
    Window* window() const;

    std::string title;
    std::string identifier;  // the storyboard identifier it was made under
    std::string trackingScreenID;
    Size preferredContentSize;

    Responder* nextResponder() const override;

private:
    std::shared_ptr<View> view_;
    bool appeared_ = false;
};

using ViewControllerRef = std::shared_ptr<ViewController>;

}  // namespace ui
