#pragma once

#include <functional>
#include <string>

#include "ui/attributed_string.h"
#include "ui/color.h"
#include "ui/control.h"

namespace ui {

enum class ControlState { Off = 0, On = 1, Mixed = -1 };
enum class ImagePosition { NoImage = 0, ImageOnly = 1, ImageLeft = 2, ImageRight = 3, ImageBelow = 4,
                           ImageAbove = 5, ImageOverlaps = 6, ImageLeading = 7, ImageTrailing = 8 };
enum class ButtonType { MomentaryPushIn, PushOnPushOff, Toggle, Switch, Radio };

// A push button, check box or toggle; flipped, like the platform's.
class Button : public Control {
public:
    explicit Button(const Rect& frame = {0, 0, 80, 24}, std::string title = "Button");
    const char* className() const override { return "Button"; }

    const std::string& title() const { return title_; }
    virtual void setTitle(const std::string& t) { title_ = t; setNeedsDisplay(); }
    ImageRef image() const { return image_; }
    virtual void setImage(ImageRef i) { image_ = std::move(i); setNeedsDisplay(); }
    ImageRef alternateImage() const { return alternateImage_; }
    virtual void setAlternateImage(ImageRef i) { alternateImage_ = std::move(i); setNeedsDisplay(); }
    ImagePosition imagePosition = ImagePosition::NoImage;
    ButtonType buttonType = ButtonType::MomentaryPushIn;
    bool isBordered = true;
    Color bezelColor = Color::white(0.98);
    Color contentTintColor = Color::white(0.1);
    ControlState state() const { return state_; }
    virtual void setState(ControlState s) { state_ = s; setNeedsDisplay(); }
    std::string keyEquivalent;  // "\r" for the default button, "\x1b" for cancel
    unsigned keyEquivalentModifierMask = 0;

    // Highlights, toggles (for toggle types) and sends the action, as a click does.
    void performClick();
    bool performKeyEquivalent(const Event& e) override;
    AccessibilityRole accessibilityRole() const override;
    std::string accessibilityValue() const override;
    bool accessibilityPerformPress() override;
    std::optional<bool> accessibilityChecked() const override;
    Size intrinsicContentSize() const override;
    void draw(GraphicsContext& context, const Rect& dirtyRect) override;

protected:
    bool sendsActionOnMouseUp(Point p) const override;

private:
    std::string title_;
    ImageRef image_, alternateImage_;
    ControlState state_ = ControlState::Off;
};

class SliderCell : public Cell {
public:
    double knobThickness = 16;
    // The knob in the control's (flipped) coordinates.
    virtual Rect knobRect(const Control& slider) const;
    // The value under a point of the control.
    virtual double valueForPoint(Point p, const Control& slider) const;
    bool startTracking(Point p, Control& view) override;
    bool continueTracking(Point last, Point current, Control& view) override;
    void draw(GraphicsContext& context, const Rect& cellFrame, Control& view) override;
    virtual void drawBar(GraphicsContext& context, const Rect& frame, Control& view);
    virtual void drawKnob(GraphicsContext& context, const Rect& knob, Control& view);

private:
    double grabOffset_ = 0;
};

// A linear slider; vertical when taller than wide unless set. Values clamp to the range.
class Slider : public Control {
public:
    explicit Slider(const Rect& frame = {0, 0, 100, 20});
    const char* className() const override { return "Slider"; }
    double minValue() const { return min_; }
    void setMinValue(double v) { min_ = v; setDoubleValue(doubleValue_); }
    double maxValue() const { return max_; }
    void setMaxValue(double v) { max_ = v; setDoubleValue(doubleValue_); }
    void setDoubleValue(double v) override;
    bool isVertical() const { return vertical_ ? *vertical_ : frame().height() > frame().width(); }
    void setVertical(bool v) { vertical_ = v; }
    SliderCell* sliderCell() const { return dynamic_cast<SliderCell*>(cell()); }
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Slider; }
    std::string accessibilityValue() const override;
    // One arrow-key step; 0 means a twentieth of the range.
    double keyboardStep = 0;
    std::optional<AccessibilityRange> accessibilityRange() const override;
    double accessibilityNumericValue() const override { return doubleValue(); }
    bool accessibilitySetNumericValue(double v) override;
    // The value's position as a fraction of the range, from the presentation (so an
    // animated value moves the knob smoothly).
    double presentationFraction() const;

private:
    double min_ = 0, max_ = 1;
    std::optional<bool> vertical_;
};

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    // The first change after the field took the keyboard.
    virtual void controlTextDidBeginEditing(TextField&) {}
    virtual void controlTextDidChange(TextField&) {}
    // Return, Tab or the keyboard going elsewhere after an edit.
    virtual void controlTextDidEndEditing(TextField&) {}
};

// A label or an editable one-line field. Typing edits the string while it is the first
// responder; Return ends editing and sends the action, Tab moves to the next field. The
// Qt backend edits through a real line edit and hands each change to replaceText.
class TextField : public Control {
public:
    explicit TextField(const Rect& frame = {0, 0, 120, 22}, std::string text = {});
    static std::shared_ptr<TextField> label(const std::string& text, const Font& font = Font::systemFont(13));
    const char* className() const override { return "TextField"; }

    bool isEditable = true;
    bool isSelectable = true;
    bool isBordered = true;
    bool drawsBackground = true;
    bool isSecure = false;
    Color textColor = Color::black();
    Color backgroundColor = Color::whiteColor();
    TextAlignment alignment = TextAlignment::Natural;
    std::string placeholderString;
    TextFieldDelegate* delegate = nullptr;

    bool acceptsFirstResponder() const override { return isEditable && isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isEditing() const { return editing_; }
    bool isFirstResponder() const;
    // An edit from the backend's line edit: the whole new text.
    void replaceText(const std::string& text);
    // Ends the edit under way (Return, Tab, focus gone); the delegate hears it once.
    void endEditing();
    void keyDown(const Event& e) override;
    void mouseDown(const Event& e) override;
    void mouseUp(const Event& e) override;
    Size intrinsicContentSize() const override;
    void draw(GraphicsContext& context, const Rect& dirtyRect) override;
    // What is drawn: the string, or bullets for secure fields.
    std::string displayedString() const;

    // Styled text in place of the plain string (setting a plain string drops it).
    const std::optional<AttributedString>& attributedStringValue() const { return styled_; }
    void setAttributedStringValue(AttributedString text);
    void setStringValue(const std::string& s) override;
    bool wraps = false;  // a multi-line label: lines break at the field's width
    Color linkColor = AttributedString::defaultLinkColor();
    // A click on a link of styled text; without a handler the link opens (openLink).
    std::function<void(TextField&, const std::string& url)> linkHandler;
    // The styled text as drawn (resolved, alignment applied), the box it is laid out
    // in, and the link under a point of the field, if any.
    AttributedString resolvedStyledText() const;
    Rect styledTextRect() const;
    std::optional<std::string> linkAtPoint(Point p) const;

    AccessibilityRole accessibilityRole() const override {
        return isEditable ? AccessibilityRole::TextField : AccessibilityRole::StaticText;
    }
    // A secure field's text is never read out.
    std::string accessibilityValue() const override { return isSecure ? std::string() : stringValue_; }

private:
    std::optional<AttributedString> styled_;
    std::optional<std::string> pressedLink_;
    bool editing_ = false;
};

// A password field: shows bullets, and its text is never drawn, read out, copied or logged.
class SecureTextField : public TextField {
public:
    explicit SecureTextField(const Rect& frame = {0, 0, 120, 22}) : TextField(frame) { isSecure = true; }
    const char* className() const override { return "SecureTextField"; }
};

enum class ImageScaling { ProportionallyDown, AxesIndependently, None, ProportionallyUpOrDown };

class ImageView : public Control {
public:
    explicit ImageView(const Rect& frame = {}, ImageRef image = nullptr);
    const char* className() const override { return "ImageView"; }
    ImageRef image() const { return image_; }
    virtual void setImage(ImageRef i) { image_ = std::move(i); setNeedsDisplay(); }
    ImageScaling imageScaling = ImageScaling::ProportionallyDown;
    // Where the image is drawn inside the bounds.
    Rect imageRect() const;
    void draw(GraphicsContext& context, const Rect& dirtyRect) override;
    void mouseDown(const Event& e) override { View::mouseDown(e); }
    void mouseUp(const Event& e) override { View::mouseUp(e); }
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Image; }

private:
    ImageRef image_;
};

}  // namespace ui
