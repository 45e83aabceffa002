#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/color.h"
#include "ui/platform.h"
#include "ui/responder.h"
#include "ui/view.h"

namespace ui {

class ViewController;
class WindowController;
class Window;

enum WindowStyleMask : unsigned {
    WindowStyleBorderless = 0, WindowStyleTitled = 1, WindowStyleClosable = 2, WindowStyleMiniaturizable = 4,
    WindowStyleResizable = 8, WindowStyleFullSizeContentView = 0x8000, WindowStyleNonactivatingPanel = 0x80,
};

enum class WindowLevel { Normal = 0, Floating = 3, StatusBar = 25, PopUpMenu = 101 };
enum class TitleVisibility { Visible, Hidden };

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window&) { return true; }
    virtual void windowWillClose(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual void windowDidResize(Window&) {}
    virtual void windowDidMove(Window&) {}
    virtual Size windowWillResize(Window&, Size toSize) { return toSize; }
    virtual void windowDidMiniaturize(Window&) {}
    virtual void windowDidDeminiaturize(Window&) {}
};

// Posted by every window with the window as the object; any number of observers may listen.
inline constexpr const char* WindowDidResizeNotification = "WindowDidResizeNotification";
inline constexpr const char* WindowDidMoveNotification = "WindowDidMoveNotification";
inline constexpr const char* WindowDidBecomeKeyNotification = "WindowDidBecomeKeyNotification";
inline constexpr const char* WindowDidResignKeyNotification = "WindowDidResignKeyNotification";
inline constexpr const char* WindowWillCloseNotification = "WindowWillCloseNotification";
inline constexpr const char* WindowDidMiniaturizeNotification = "WindowDidMiniaturizeNotification";
inline constexpr const char* WindowDidDeminiaturizeNotification = "WindowDidDeminiaturizeNotification";

// The screen the windows live on (y up, origin bottom-left).
struct Screen {
    Rect frame{0, 0, 1920, 1080};
    Rect visibleFrame{0, 0, 1920, 1056};
    double backingScaleFactor = 1;
    static Screen& main();
};

// A window: frame in y-up screen coordinates (the frame is the content rectangle; the
// backend adds its own decorations), a content view and view controller, sheets and
// event routing to views.
class Window : public Responder {
public:
    explicit Window(const Rect& contentRect = {0, 0, 480, 270},
                    unsigned styleMask = WindowStyleTitled | WindowStyleClosable | WindowStyleResizable);
    ~Window() override;
    static std::shared_ptr<Window> make(const Rect& r = {0, 0, 480, 270},
                                        unsigned style = WindowStyleTitled | WindowStyleClosable | WindowStyleResizable) {
        return std::make_shared<Window>(r, style);
    }
    std::shared_ptr<Window> sharedFromThis() { return std::static_pointer_cast<Window>(shared_from_this()); }

    // Geometry.
    Rect frame() const { return frame_; }
    // Model frame at once; animated shows the change over 0.2 s in the presentation.
    void setFrame(const Rect& frame, bool display = true, bool animate = false);
    void setFrameOrigin(Point origin) { setFrame({origin, frame_.size}); }
    void setContentSize(Size size) { setFrame({frame_.origin, size}); }
    Rect presentationFrame() const;
    Size minSize() const { return minSize_; }
    void setMinSize(Size s);
    Size maxSize() const { return maxSize_; }
    void setMaxSize(Size s);
    // A resize by the user (or the backend): clamped to min/max, asks the delegate.
    void resizeByUser(Size size);
    Size constrainSize(Size size) const;
    void center();
    double backingScaleFactor() const { return Screen::main().backingScaleFactor; }

    // Look.
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    unsigned styleMask() const { return styleMask_; }
    void setStyleMask(unsigned mask);
    TitleVisibility titleVisibility = TitleVisibility::Visible;
    bool titlebarAppearsTransparent = false;
    bool movableByWindowBackground = false;
    bool opaque = true;
    bool hasShadow = true;
    Color backgroundColor = Color::white(0.93);
    WindowLevel level = WindowLevel::Normal;
    // The whole window's opacity (translucent windows), 0 to 1.
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    // Whether the backend shows the app's main menu as this window's menu bar.
    bool showsMenuBar() const;

    // Content.
    View& contentView() const { return *contentView_; }
    const std::shared_ptr<View>& contentViewRef() const { return contentView_; }
    void setContentView(std::shared_ptr<View> view);
    // Drawn behind the content over the whole window (a popover's frame); not hit.
    const std::shared_ptr<View>& frameView() const { return frameView_; }
    void setFrameView(std::shared_ptr<View> view);
    ViewController* contentViewController() const { return contentViewController_.get(); }
    const std::shared_ptr<ViewController>& contentViewControllerRef() const { return contentViewController_; }
    void setContentViewController(std::shared_ptr<ViewController> controller);
    WindowController* windowController() const { return windowController_; }
    WindowDelegate* delegate() const { return delegate_; }
    void setDelegate(WindowDelegate* d) { delegate_ = d; }

    // A child window stays with its parent: above it whenever the parent comes to the
    // front, and not above the app's other windows (a popover anchored in the parent).
    void addChildWindow(const std::shared_ptr<Window>& child);
    void removeChildWindow(Window& child);
    Window* parentWindow() const { return parent_.lock().get(); }
    std::vector<std::shared_ptr<Window>> childWindows() const;

    // Ordering.
    bool isVisible() const { return visible_; }
    bool isKeyWindow() const;
    void makeKeyAndOrderFront();
    void orderFront();
    void orderOut();
    // Asks the delegate, then closes.
    void performClose();
    // Closing again while the window closes does nothing.
    void close();
    bool isClosing() const { return closing_; }
    bool isMiniaturized() const { return miniaturized_; }
    void miniaturize();
    void deminiaturize();
    // The backend reports that the user minimised or restored the window.
    void miniaturizedChanged(bool miniaturized);

    // First responder and events.
    Responder* firstResponder() const { return firstResponder_; }
    bool makeFirstResponder(Responder* responder);
    // Made first responder when the window first shows (an alert's accessory field).
    View* initialFirstResponder() const { return static_cast<View*>(initialFirstResponder_.lock().get()); }
    void setInitialFirstResponder(View* view);
    // Tab and Shift-Tab: the next (or previous) view in tree order that takes the keyboard.
    bool selectKeyViewFollowing(View* view, bool forward = true);
    void sendEvent(const Event& event);
    // The pointer left the window: every tracking area it was in hears exited.
    void mouseExitedWindow();
    // The mouse-up of a press will never come (grab lost, a dialog opened mid-drag): ends
    // the control's tracking and leaves event-tracking mode.
    void cancelTracking();
    // Lays out and redraws views that need it (the backend calls this before painting).
    void displayIfNeeded();
    bool hasRunningAnimations() const;

    // Sheets: the handler hears the code passed to endSheet (stop without one).
    void beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(ModalResponse)> handler);
    void endSheet(Window& sheet, ModalResponse code = ModalResponseStop);
    Window* attachedSheet() const { return attachedSheet_.get(); }
    Window* sheetParent() const { return sheetParent_; }
    class Alert* sheetAlert = nullptr;  // set while the sheet shows an alert

    WindowHost* host() const { return host_.get(); }
    void setNeedsDisplay();

    // Called by views leaving the window.
    void viewWillLeave(View* view);

private:
    friend class WindowController;
    void appearContent();
    void disappearContent();
    void updateTracking(const Event& e, bool dragging);
    void collectTracking(View& view, std::vector<std::pair<View*, TrackingArea*>>& out);
    void observeChanges(View* root);
    bool displaying_ = false;
    Rect frame_;
    unsigned styleMask_;
    std::string title_;
    Size minSize_{0, 0};
    Size maxSize_{1e6, 1e6};
    double alpha_ = 1;
    bool miniaturized_ = false;
    bool shownOnce_ = false;
    std::weak_ptr<Responder> initialFirstResponder_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<View> frameView_;
    std::shared_ptr<ViewController> contentViewController_;
    WindowController* windowController_ = nullptr;
    WindowDelegate* delegate_ = nullptr;
    bool closing_ = false;
    bool visible_ = false;
    Responder* firstResponder_ = nullptr;
    View* mouseDownView_ = nullptr;
    std::vector<GestureRecognizer*> activeRecognizers_;
    std::shared_ptr<Window> attachedSheet_;
    Window* sheetParent_ = nullptr;
    std::weak_ptr<Window> parent_;
    std::vector<std::weak_ptr<Window>> children_;
    std::function<void(ModalResponse)> sheetHandler_;
    std::unique_ptr<WindowHost> host_;
    // Frame animation of setFrame(animate: true).
    Rect animFrom_, animTo_;
    double animStart_ = 0, animDuration_ = 0;
};

using WindowRef = std::shared_ptr<Window>;

}  // namespace ui
