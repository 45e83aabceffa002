/*
 * Builds the hint controllers kept under their identifiers in the storyboard "Main" and sizes each
 * one from its own text. The constructor localizes the strings and fixes preferredContentSize
 * before any view exists; loadView() then places title, message and button by hand inside that
 * size. applyPopoverBackground() comes last, since it needs the view to sit in a window or under a
 * superview. The hint never closes itself: the button ends in closeHandler.
 */
#include "app/controls/hint_view_controller.h"

#include <algorithm>
#include <cmath>

#include "app/controls/flat_button.h"
#include "app/controls/stylesheet.h"
#include "ui/attributed_string.h"
#include "ui/controls.h"
#include "ui/font.h"
#include "ui/layer.h"
#include "ui/popover.h"
#include "ui/resources.h"
#include "ui/storyboard.h"
#include "ui/window.h"

namespace app {

namespace {

// The text column is 300 - 2 * 16 = 268 points wide, both in the constructor's measurement and in
// loadView()'s frames. If the two differed, lines would break elsewhere than measured.
constexpr double kWidth = 300;
constexpr double kInset = 16;
constexpr double kMessageTop = 38;
constexpr double kButtonGap = 12;
constexpr double kButtonWidth = 84;
constexpr double kButtonHeight = 26;
constexpr double kBottomInset = 14;
// Never shorter than the two-line hint it was drawn for.
constexpr double kMinimumMessageHeight = 44;

// Used for measuring and for drawing, so the reserved height matches the lines that appear.
ui::Font messageFont() { return ui::Font::named("Apercu-Regular", 12.5, ui::Font::systemFont(12.5)); }
// Dark text: the hint's teal background is too light for white.
const ui::Color kTextColor = ui::Color::rgb255(0x1F, 0x24, 0x30);

}  // namespace

void HintViewController::registerScenes() {
    auto& storyboard = ui::Storyboard::named("Main");
    // instantiate() comes through here on every call, so a scene that is already registered is
    // left as it is.
    if (!storyboard.hasController(kMenuBarHint)) {
        storyboard.registerController(kMenuBarHint, [] {
            return std::make_shared<HintViewController>(
                "Hint.MenuBar.Title", "Aurvane Velliq lives here", "Hint.MenuBar.Message",
                "Click this icon at any time to adjust your sound, run the tuning wizard or change your preferences.");
        });
    }
    if (!storyboard.hasController(kSwitchHint)) {
        storyboard.registerController(kSwitchHint, [] {
            return std::make_shared<HintViewController>(
                "Hints.AurvaneSwitch.Title", "Sound processing on and off", "Hints.AurvaneSwitch.Message",
                "This switch turns Aurvane Velliq\u2019s processing on and off. When it is off, your computer plays "
                "its sound straight to the listening device, untouched.");
        });
    }
}

std::shared_ptr<HintViewController> HintViewController::instantiate(const std::string& identifier) {
    registerScenes();
    auto hint = ui::Storyboard::named("Main").instantiate<HintViewController>(identifier);
    // The scene factories pass only texts, so the identifier is set on the finished hint.
    if (hint) hint->identifier = identifier;
    return hint;
}

HintViewController::HintViewController(std::string titleKey, std::string title, std::string messageKey,
                                       std::string message)
    : title_(ui::localized(titleKey, title)), message_(ui::localized(messageKey, message)) {
    // As tall as its text needs, measured as the backend will draw it.
    const auto text = ui::AttributedString(message_, {.font = messageFont(), .color = kTextColor});
    const double measured = ui::TextMeasurer::current().measureStyled(text, kWidth - 2 * kInset, true).height;
    // Rounded up so that a fraction of a point cannot cut the last line: 51.2 becomes 52, while 30
    // is raised to 44.
    messageHeight_ = std::max(kMinimumMessageHeight, std::ceil(measured));
    // The parts stacked from top to bottom. At the minimum message height this is 38 + 44 + 12 +
    // 26 + 14 = 134.
    preferredContentSize = {kWidth, kMessageTop + messageHeight_ + kButtonGap + kButtonHeight + kBottomInset};
}

void HintViewController::loadView() {
    const double height = preferredContentSize.height;
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, kWidth, height});
    // Flipped, so y counts down from the top: the title covers 14 to 34 and the message starts at
    // 38.
    root->setFlipped(true);

    titleLabel_ = ui::TextField::label(title_, ui::Font::named("Apercu-Bold", 14, ui::Font::boldSystemFont(14)));
    titleLabel_->setFrame({kInset, 14, kWidth - 2 * kInset, 20});
    titleLabel_->textColor = kTextColor;
    root->addSubview(titleLabel_);

    const auto font = messageFont();
    messageLabel_ = ui::TextField::label(message_, font);
    messageLabel_->setFrame({kInset, kMessageTop, kWidth - 2 * kInset, messageHeight_});
    // Styled text is what breaks into lines.
    messageLabel_->wraps = true;
    messageLabel_->setAttributedStringValue(ui::AttributedString(message_, {.font = font, .color = kTextColor}));
    root->addSubview(messageLabel_);

    // Placed from the right and bottom edges. In a hint 134 high the button starts at x = 300 - 16
    // - 84 = 200 and y = 134 - 14 - 26 = 94, which is 12 below the message's end at 82.
    closeButton_ = std::make_shared<FlatButton>(ui::Rect{kWidth - kInset - kButtonWidth, height - kBottomInset - kButtonHeight,
                                                         kButtonWidth, kButtonHeight},
                                                ui::localized("Hints.Close", "Got It"));
    // The action holds a plain pointer to this controller, so the button must not fire after the
    // controller is gone.
    closeButton_->setAction([this](ui::Control&) { closeAction(); });
    // Dark on the light teal, like the text.
    closeButton_->setColor(FlatButton::ColorRole::Text, kTextColor);
    // Same as the normal text colour: hovering shows only in the white fill, which goes from 0.35
    // to 0.55 alpha.
    closeButton_->setColor(FlatButton::ColorRole::TextHover, kTextColor);
    closeButton_->setColor(FlatButton::ColorRole::DefaultBorder, kTextColor.withAlpha(0.55));
    closeButton_->setColor(FlatButton::ColorRole::Button, ui::Color::whiteColor().withAlpha(0.35));
    closeButton_->setColor(FlatButton::ColorRole::ButtonHover, ui::Color::whiteColor().withAlpha(0.55));
    root->addSubview(closeButton_);
    setView(root);
}

void HintViewController::closeAction() {
    // Calling an empty std::function would throw, so a hint without a handler ignores the press.
    if (closeHandler) closeHandler();
}

void HintViewController::applyPopoverBackground() {
    if (!isViewLoaded()) return;
    const auto color = Stylesheet::windowBackgroundColor();
    // In a popover the hint is the content view of the popover's window, whose frame
    // view paints the background; elsewhere one of its superviews may be that frame.
    ui::PopoverFrameView* popoverFrame =
        view().window() ? dynamic_cast<ui::PopoverFrameView*>(view().window()->frameView().get()) : nullptr;
    // Climbs only while no popover frame is known and stops at the first one found.
    for (auto* v = view().superview(); v && !popoverFrame; v = v->superview())
        popoverFrame = dynamic_cast<ui::PopoverFrameView*>(v);
    auto* frameView = view().superview();
    // A view with neither a popover frame nor a parent has nothing behind it to paint.
    if (!popoverFrame && !frameView) return;
    if (popoverFrame) {
        popoverFrame->backgroundColor = color;
        popoverFrame->setNeedsDisplay();
    } else {
        // Outside a popover the direct parent's layer takes the colour instead.
        frameView->layer().setBackgroundColor(color);
    }
}

}  // namespace app
