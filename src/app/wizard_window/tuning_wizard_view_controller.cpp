/*
 * Builds the wizard's window and shows one step at a time: picture, text and up to three option
 * buttons, plus a back button, a test-sound button with its arrow, and a countdown. It takes no
 * decision about the flow: clicks leave through closures, and the next step comes in through
 * showStep. The shown step is kept in currentStep_ for the option buttons, and stepGeneration_
 * lets delayed work notice that a newer step has replaced it. While on screen the controller
 * stands in as the window's delegate and afterwards gives that place back.
 */
#include "app/wizard_window/tuning_wizard_view_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/controls/animation_shortcuts.h"
#include "app/controls/show_alert.h"
#include "app/controls/stylesheet.h"
#include "app/common/screen_background.h"
#include "app/tracking/tracking_service.h"
#include "app/wizard/tuning_wizard_content.h"
#include "foundation/logging.h"
#include "ui/accessibility.h"
#include "ui/image.h"
#include "ui/resources.h"
#include "ui/storyboard.h"
#include "ui/timing_function.h"

namespace app {
namespace {

constexpr double kWidth = 560, kHeight = 400;
constexpr double kOptionWidth = 160, kOptionHeight = 36, kOptionGap = 20, kOptionY = 28, kOptionMargin = 20;
constexpr double kOptionStackGap = 10, kOptionTitleInset = 8;
constexpr int kOptionTitleLines = 2;
// The step text: its usual top edge, its side margins and its distance to the options;
// the back button, countdown and test-audio button (with its arrow) take the top row.
constexpr double kDescriptionTop = 252, kDescriptionMargin = 40, kDescriptionGap = 20, kTopRowHeight = 90;

std::shared_ptr<TuningWizardButton> wizardButton(const ui::Rect& frame, const std::string& title) {
    auto button = std::make_shared<TuningWizardButton>(frame, title);
    button->applyLightOutlineLook(14);
    return button;
}

void replaceAll(std::string& text, const std::string& key, const std::string& value) {
    // An empty key matches at every position, so the loop below would never end.
    if (key.empty()) return;
    // The search goes on behind the inserted value. A value that contains its own key, such as "a"
    // replaced by "aa", is therefore not expanded again and again.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

}  // namespace

void TuningWizardViewController::registerInStoryboard() {
    ui::Storyboard::named("Main").registerController(kIdentifier, [] {
        auto controller = std::make_shared<TuningWizardViewController>();
        controller->identifier = kIdentifier;
        return controller;
    });
}

TuningWizardViewController::TuningWizardViewController() { preferredContentSize = {kWidth, kHeight}; }

TuningWizardViewController::~TuningWizardViewController() {
    if (countdownTimer_) countdownTimer_->invalidate();
    // Handed back only while the place is still ours, so a delegate set by someone else in the
    // meantime stays.
    if (hostWindow_ && hostWindow_->delegate() == this) hostWindow_->setDelegate(savedDelegate_);
}

ui::MarkdownStyle TuningWizardViewController::markdownStyle() {
    ui::MarkdownStyle style;
    style.baseFont = ui::Font::named("Apercu-Regular", 16, ui::Font::systemFont(16));
    style.baseColor = Stylesheet::sliderTitleColor();
    style.boldFont = ui::Font::named("Apercu-Bold", 16, ui::Font::boldSystemFont(16));
    style.italicFont = ui::Font::named("Apercu-Italic", 16, ui::Font{"system", 16, false, true});
    style.linkColor = Stylesheet::wizardLinkColor();
    // The step texts are written line by line: a single line break is one on screen.
    style.softBreaksAsLineBreaks = true;
    return style;
}

std::string TuningWizardViewController::substituted(std::string text,
                                                    const std::map<std::string, std::string>& arguments,
                                                    bool forMarkdown) {
    // In Markdown a value is escaped, so a profile name with asterisks shows them and does not
    // turn italic; button titles are plain text and take the value as it is. Keys are replaced one
    // after another in map order, so a key that sorts later is also replaced inside a value
    // inserted earlier.
    for (const auto& [key, value] : arguments) replaceAll(text, key, forMarkdown ? ui::escapeMarkdown(value) : value);
    return text;
}

void TuningWizardViewController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, kWidth, kHeight});
    // The window shows no title; assistive technology names it by this.
    root->accessibilityLabel = ui::localized("TuningWizard.AccessibilityName", "Tuning Wizard");
    // The shell's deep background, so the light step text reads well.
    root->layer().setBackgroundColor(shellScreenBackground());

    // Y grows upward in this view: kHeight - 50 puts the button at 350, near the top edge, while
    // the options at y 28 sit near the bottom.
    backButton = wizardButton({20, kHeight - 50, 90, 30}, ui::localized("TuningWizard.Back", "Back"));
    progressView = CircularProgress::make(44);
    progressView->setFrameOrigin({kWidth - 64, kHeight - 58});
    progressView->setColor(Stylesheet::wizardLinkColor());
    progressView->setLineWidth(3);
    progressView->setProgress(1);
    progressView->updateLayer();
    // Transparent rather than hidden, so that showCountdown can fade it in through its alpha.
    progressView->setAlphaValue(0);

    imageView = std::make_shared<ui::ImageView>(ui::Rect{kWidth / 2 - 40, 256, 80, 64});
    // The frame layOutDescription gives a short text over a single row of options: it starts at 28
    // + 36 + 20 = 84 and ends at 84 + 168 = 252, which is kDescriptionTop.
    descriptionLabel = std::make_shared<ui::TextField>(ui::Rect{40, 84, kWidth - 80, 168});
    descriptionLabel->isEditable = false;
    descriptionLabel->isBordered = false;
    descriptionLabel->drawsBackground = false;
    descriptionLabel->wraps = true;
    descriptionLabel->alignment = ui::TextAlignment::Center;
    descriptionLabel->setFont(markdownStyle().baseFont);
    descriptionLabel->textColor = markdownStyle().baseColor;
    descriptionLabel->linkColor = Stylesheet::wizardLinkColor();

    // The x of 0 is provisional; layOutOptionButtons places the buttons for each step that has
    // options.
    button1 = wizardButton({0, kOptionY, kOptionWidth, kOptionHeight}, "");
    button2 = wizardButton({0, kOptionY, kOptionWidth, kOptionHeight}, "");
    button3 = wizardButton({0, kOptionY, kOptionWidth, kOptionHeight}, "");
    // The wizard's own string table holds the button's title; the window may be built
    // before any step text was looked up.
    TuningWizardContent::loadStrings();
    // At the top, so that its arrow (below and left of it) stays inside the window.
    testAudioButton = wizardButton({kWidth / 2 - 95, kHeight - 52, 190, 32}, ui::localized("TuningTips.PlayTestAudio"));
    // The bars of the playback indicator sit beside the test-audio button.
    playbackIndicator = std::make_shared<PlaybackIndicator>(ui::Rect{kWidth / 2 + 105, kHeight - 44, 24, 16}, 4,
                                                            Stylesheet::wizardLinkColor(), 1.5);

    // shared_from_this needs a shared_ptr owner, so the view cannot be loaded from the
    // constructor. The actions hold the controller weakly, because it owns the buttons and a
    // strong pointer would make a cycle.
    std::weak_ptr<TuningWizardViewController> weak =
        std::static_pointer_cast<TuningWizardViewController>(shared_from_this());
    auto bind = [&](const std::shared_ptr<TuningWizardButton>& button, void (TuningWizardViewController::*action)()) {
        button->setTarget(weak);
        button->setAction([weak, action](ui::Control&) {
            if (auto self = weak.lock()) ((*self).*action)();
        });
    };
    bind(backButton, &TuningWizardViewController::getBack);
    bind(testAudioButton, &TuningWizardViewController::toggleTestAudio);
    testAudioButton->identifier = "WizardTestAudioButton";
    bind(button1, &TuningWizardViewController::firstAction);
    bind(button2, &TuningWizardViewController::secondAction);
    bind(button3, &TuningWizardViewController::thirdAction);

    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
             backButton, progressView, imageView, descriptionLabel, button1, button2, button3, testAudioButton,
             playbackIndicator})
        root->addSubview(view);
    setView(root);
}

void TuningWizardViewController::viewDidLoad() { setupViews(); }

void TuningWizardViewController::setupViews() {
    // The order gives the indexes: option i of a step goes to buttons_[i], and firstAction to
    // thirdAction must match it.
    buttons_ = {button1, button2, button3};
    descriptionLabel->isSelectable = true;
    testAudioButton->setAlphaValue(0);
    testAudioButton->setEnabled(false);
    playbackIndicator->setAlphaValue(0);
    // Until the engine says otherwise there is nothing to go back to.
    backButton->setAlphaValue(0);
    backButton->setEnabled(false);
}

void TuningWizardViewController::viewWillAppear() {
    ui::Window* window = this->window();
    if (!window) return;
    window->setTitle("");
    window->titlebarAppearsTransparent = true;
    window->setStyleMask(window->styleMask() | ui::WindowStyleFullSizeContentView);
    // The close button is ours while the wizard shows; the window's own delegate still
    // hears everything else.
    if (window->delegate() != this) {
        // Saved before it is replaced. The check above matters when the view appears twice: saving
        // ourselves as the old delegate would make windowShouldClose call itself without end.
        savedDelegate_ = window->delegate();
        hostWindow_ = window;
        window->setDelegate(this);
    }
}

// The closure is taken out of its member before it is called, so if it leads back here there is
// nothing left to run. Only then is the delegate handed back, and the pointers are cleared so that
// the destructor does not touch the window again.
void TuningWizardViewController::viewWillDisappear() {
    // Once gone, the run is over: the closure runs once.
    if (auto closure = std::exchange(windowClosedClosure, nullptr)) closure();
    if (hostWindow_ && hostWindow_->delegate() == this) hostWindow_->setDelegate(savedDelegate_);
    hostWindow_ = nullptr;
    savedDelegate_ = nullptr;
}

bool TuningWizardViewController::windowShouldClose(ui::Window& window) {
    // The window's own delegate is asked first; when it refuses, the window stays open and no
    // manual close is tracked.
    if (savedDelegate_ && !savedDelegate_->windowShouldClose(window)) return false;
    if (auto hub = tracking ? tracking : TrackingService::shared()) hub->track("TWFlowClosedManually");
    return true;
}

void TuningWizardViewController::closeWindow() {
    if (ui::Window* window = this->window()) window->performClose();
}

// ---------------------------------------------------------------- steps

void TuningWizardViewController::showStep(const TuningWizard::VisualStep& step,
                                          const std::map<std::string, std::string>& arguments) {
    // The label, picture and buttons used below exist only once the view is loaded, so a step may
    // be shown before the window appears.
    if (!isViewLoaded()) view();
    currentStep_ = step;
    // Raised on every call, even for the same step again, so that an announcement still waiting
    // from an earlier call is dropped.
    const std::uint64_t generation = ++stepGeneration_;

    if (step.image()) {
        imageView->setImage(ui::Image::named(std::string(rawValue(*step.image()))));
        imageView->setHidden(false);
    } else {
        imageView->setHidden(true);
    }

    auto styled = ui::renderMarkdown(substituted(step.description(), arguments, true), markdownStyle());
    styled.paragraphStyle = ui::ParagraphStyle{.alignment = ui::TextAlignment::Center};
    // What a screen reader hears is the text as shown, never its Markdown source.
    const std::string spoken = styled.string();
    // The text is moved away here, which is why the spoken copy had to be taken before.
    descriptionLabel->setAttributedStringValue(std::move(styled));

    // Spoken a little later, once the screen has settled, and only if the step still shows.
    std::weak_ptr<TuningWizardViewController> weak =
        std::static_pointer_cast<TuningWizardViewController>(shared_from_this());
    foundation::RunLoop::main().postAfter(kAnnouncementDelay, [weak, generation, spoken] {
        auto self = weak.lock();
        if (!self || self->stepGeneration_ != generation) return;
        if (self->announce)
            self->announce(spoken);
        else
            ui::postAccessibilityAnnouncement(spoken);
    });

    const auto& options = step.options();
    // The lower bound matters to layOutOptionButtons, which computes shown - 1 in an unsigned type
    // and would wrap around at 0.
    if (!options.empty() && options.size() <= buttons_.size()) {
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            const bool shown = i < options.size();
            if (shown) buttons_[i]->setTitle(substituted(options[i].description, arguments, false));
            buttons_[i]->setHidden(!shown);
        }
        layOutOptionButtons(options.size());
    }
    // Has to follow the picture and the options, because it reads whether the picture is hidden
    // and how high the visible buttons reach.
    layOutDescription();
    enableOptionButtons();
}

// The shown options sit centred in one row, each as wide as its title needs. A row too
// wide for the window lets titles break into two lines, each button as narrow as its
// two lines allow; when even that does not fit, the options stack, the first on top.
void TuningWizardViewController::layOutOptionButtons(std::size_t shown) {
    // 560 - 2 * 20 = 520. Three options at the minimum width just fit: 3 * 160 + 2 * 20 = 520.
    const double available = kWidth - 2 * kOptionMargin;
    const double gaps = static_cast<double>(shown - 1) * kOptionGap;
    auto button = [&](std::size_t i) -> TuningWizardButton& { return *buttons_[i]; };
    auto heightAt = [&](std::size_t i, double width) {
        // A title 40 high needs 40 + 2 * 8 = 56; a lower one keeps at least the usual 36.
        return std::max(kOptionHeight, button(i).titleSize(width).height + 2 * kOptionTitleInset);
    };
    std::vector<double> widths;
    double total = gaps;
    for (std::size_t i = 0; i < shown; ++i) {
        button(i).setMaximumTitleLines(kOptionTitleLines);
        widths.push_back(std::max(kOptionWidth, std::ceil(button(i).intrinsicContentSize().width)));
        total += widths.back();
    }
    // Centres the row by total, which must match widths when this is called. Two options of 160
    // make 340, so they start at 110 and 290. Only the placed x is rounded, not the running one,
    // so rounding errors do not add up.
    auto row = [&](double height) {
        double x = (kWidth - total) / 2;
        for (std::size_t i = 0; i < shown; ++i) {
            button(i).setFrame({std::round(x), kOptionY, widths[i], height});
            x += widths[i] + kOptionGap;
        }
    };
    if (total <= available) return row(kOptionHeight);

    // The narrowest width at which a title takes at most two lines.
    auto narrowest = [&](std::size_t i) {
        // Halves the range between lo, taken as too narrow, and hi, known to fit, until they are
        // at most 1 apart. It counts on a wider button never needing more lines.
        double lo = 2 * FlatButton::kWrappedTitleInset + 20, hi = widths[i];
        // The result alone is larger than the space available, so the sum below fails and the
        // options are stacked.
        if (button(i).titleLines(hi) > kOptionTitleLines) return hi + available;  // never fits
        while (hi - lo > 1) {
            // A width that fits becomes the new hi, any other the new lo, so the hi returned has
            // been measured as fitting. From 60 and 240 the first try is 150.
            const double mid = std::floor((lo + hi) / 2);
            (button(i).titleLines(mid) <= kOptionTitleLines ? hi : lo) = mid;
        }
        return hi;
    };
    std::vector<double> narrow;
    double narrowTotal = gaps;
    for (std::size_t i = 0; i < shown; ++i) narrowTotal += narrow.emplace_back(narrowest(i));
    if (narrowTotal <= available) {
        // What is left is shared out evenly, no button wider than its one-line title.
        const double spare = (available - narrowTotal) / static_cast<double>(shown);
        // Counted anew, because row centres by the final widths. With narrowest widths of 200, 150
        // and 100 the total is 490, so each button may grow by 10. Rounding down keeps the sum
        // within the space.
        total = gaps;
        double height = kOptionHeight;
        for (std::size_t i = 0; i < shown; ++i) {
            widths[i] = std::floor(std::min(widths[i], narrow[i] + spare));
            total += widths[i];
            // The tallest button sets the height for the whole row, so the buttons stay level.
            height = std::max(height, heightAt(i, widths[i]));
        }
        return row(height);
    }

    // Here widths still holds the one-line widths. All stacked buttons take the widest of them,
    // cut to 520 at most, and titles wrap within that.
    const double width = std::min(available, *std::max_element(widths.begin(), widths.end()));
    double y = kOptionY;
    // Runs from the last option to the first because y grows upward. With three options 36 high
    // the third sits at 28, the second at 74 and the first on top at 120. The test before the
    // decrement lets the unsigned index stop at 0.
    for (std::size_t i = shown; i-- > 0;) {
        const double height = heightAt(i, width);
        button(i).setFrame({std::round((kWidth - width) / 2), y, width, height});
        y += height + kOptionStackGap;
    }
}

// The step text sits above the options, from where it always starts; a longer text
// grows upward into the room the picture or the top row leaves.
void TuningWizardViewController::layOutDescription() {
    // Starts from the top of a plain row, 64, so the text never sits lower than over one row, even
    // with no button visible.
    double optionsTop = kOptionY + kOptionHeight;
    for (const auto& button : buttons_)
        if (!button->isHidden()) optionsTop = std::max(optionsTop, button->frame().maxY());
    const double bottom = optionsTop + kDescriptionGap;
    const double width = kWidth - 2 * kDescriptionMargin;
    const double needed = std::ceil(
        ui::TextMeasurer::current().measureStyled(descriptionLabel->resolvedStyledText(), width - 4, true).height);
    const double ceiling = imageView->isHidden() ? kHeight - kTopRowHeight : imageView->frame().minY() - 4;
    // Over one row the text starts at 84. A height of 100 would end at 184 and is raised to 252; a
    // height of 200 ends at 284 without a picture, but stays at 252 under one, whose lower edge is
    // 256. The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow.
    const double top = std::clamp(bottom + needed, kDescriptionTop, std::max(kDescriptionTop, ceiling));
    // A tall stack can push bottom above top; the height is then 0 and not negative.
    descriptionLabel->setFrame({kDescriptionMargin, bottom, width, std::max(0.0, top - bottom)});
}

void TuningWizardViewController::enableOptionButtons() {
    for (const auto& button : buttons_) {
        button->setEnabled(true);
        button->animator().setAlphaValue(1);
    }
}

void TuningWizardViewController::disableOptionButtons() {
    // The closure, when set, answers in place of the system's own check.
    if (isScreenReaderRunning ? isScreenReaderRunning() : ui::isScreenReaderRunning()) return;
    for (const auto& button : buttons_) {
        button->animator().setAlphaValue(0.5);
        button->setEnabled(false);
    }
}

void TuningWizardViewController::fadeShown(ui::Control& control, bool shown) {
    control.animator().setAlphaValue(shown ? 1 : 0);
    control.setEnabled(shown);
}

void TuningWizardViewController::setBackButtonShown(bool shown) { fadeShown(*backButton, shown); }
void TuningWizardViewController::setTestAudioButtonShown(bool shown) { fadeShown(*testAudioButton, shown); }
void TuningWizardViewController::setTestAudioButtonTitle(const std::string& title) { testAudioButton->setTitle(title); }
void TuningWizardViewController::setPlaybackIndicatorActive(bool active) {
    playbackIndicator->animator().setAlphaValue(active ? 1 : 0);
    // Starting twice does no harm, because each start opens a new chain on every bar and the older
    // legs end theirs. On stopping, the bars finish their current leg during the fade.
    if (active)
        playbackIndicator->startAnimating();
    else
        playbackIndicator->stopAnimating();
}

void TuningWizardViewController::showTestAudioFailure(const std::string& title, const std::string& message) {
    TuningWizardContent::loadStrings();
    const std::string button = ui::localized("TuningWizard.OK", "OK");
    // Inside this class the bare name means the member closure, so the free function needs its
    // namespace.
    if (showAlert)
        showAlert(title, message, button);
    else
        app::showAlert(title, message, button);
}

// ---------------------------------------------------------------- arrows

void TuningWizardViewController::showArrows(const std::vector<TuningWizard::Control>& controls) {
    for (const auto& control : controls) {
        if (control != TuningWizard::Control::playTestAudioButton) continue;
        auto image = ArrowImageView::positionImage(ArrowImageView::Position::bottomLeft);
        // Without the picture the arrow still gets a size, so its place can be worked out.
        const ui::Size size = image ? image->size() : ui::Size{40, 40};
        auto arrow = std::make_shared<ArrowImageView>(ui::Rect{{0, 0}, size});
        arrow->pointedView = testAudioButton;
        arrow->position = ArrowImageView::Position::bottomLeft;
        arrow->setImage(image);
        // Placed before the bounce starts: a bounce leg animates from where the arrow is.
        // Up at the button's lower left corner, from below it.
        const ui::Rect button = testAudioButton->frame();
        // With the button at 185, 348 the tip lands at 197, 347: 12 in from the left edge and 1
        // below the button.
        arrow->setFrameOrigin(ArrowImageView::originForTip(ArrowImageView::Position::bottomLeft, size,
                                                           {button.minX() + 12, button.minY() - 1}));
        arrow->animate();
        // Made transparent before it joins the view, so it fades in without first flashing up.
        arrow->setAlphaValue(0);
        view().addSubview(arrow);
        arrow->animator().setAlphaValue(1);
        wizardArrows_.push_back(arrow);
    }
}

void TuningWizardViewController::hideArrows() {
    // The list is emptied before the fades begin, so arrows shown in the meantime are not caught
    // up in them and a second call does not fade the same ones again. Each completion keeps its
    // arrow until it is removed.
    auto arrows = std::move(wizardArrows_);
    wizardArrows_.clear();
    for (const auto& arrow : arrows) {
        runAnimationGroup(0.3, nullptr, [&] { arrow->animator().setAlphaValue(0); },
                          [arrow] { arrow->removeFromSuperview(); });
    }
}

// ---------------------------------------------------------------- countdown

void TuningWizardViewController::showCountdown(double seconds, std::function<void()> completion) {
    VLOG_INFO("Showing countdown animation");
    // A new countdown replaces a running one, whose completion is then dropped without being
    // called.
    if (countdownTimer_) countdownTimer_->invalidate();
    // Rounded to the nearest whole second: 2.5 counts from 3, and 0.4 becomes 0 and takes the
    // branch for nothing to count.
    const int total = static_cast<int>(std::lround(seconds));
    progressView->animator().setAlphaValue(1);
    progressView->setLabelText(std::to_string(total));
    progressView->setNeedsDisplay();
    if (total <= 0) {
        // Nothing to count: the completion runs on the next turn.
        hideCountdown();
        foundation::RunLoop::main().post(std::move(completion));
        return;
    }
    std::weak_ptr<TuningWizardViewController> weak =
        std::static_pointer_cast<TuningWizardViewController>(shared_from_this());
    // Kept on the heap, because the timer's closure cannot change its own captures and copies of
    // it must share one count.
    auto counter = std::make_shared<int>(0);
    countdownTimer_ = foundation::RunLoop::main().scheduleTimer(
        1.0, true, [weak, counter, total, completion = std::move(completion)](foundation::Timer& timer) {
            auto self = weak.lock();
            if (!self) return;
            ++*counter;
            // From 3 the ticks show 2, 1 and 0 with the arc at two thirds, one third and empty;
            // the completion runs on the third tick.
            const int left = total - *counter;
            self->progressView->setProgress(static_cast<double>(left) / total);
            self->progressView->setLabelText(std::to_string(left));
            self->progressView->setNeedsDisplay();
            if (*counter < total) return;
            self->hideCountdown();
            timer.invalidate();
            // Cleared before the completion runs, because that may start another countdown, whose
            // timer would otherwise be dropped here.
            self->countdownTimer_.reset();
            if (completion) completion();
        });
}

void TuningWizardViewController::cancelCountdown() {
    // A countdown that has run out has already cleared its timer, so a late cancel does not start
    // the fade again.
    if (!countdownTimer_) return;
    countdownTimer_->invalidate();
    countdownTimer_.reset();
    hideCountdown();
}

void TuningWizardViewController::hideCountdown(std::function<void()> completion) {
    VLOG_INFO("Hiding countdown animation");
    std::weak_ptr<TuningWizardViewController> weak =
        std::static_pointer_cast<TuningWizardViewController>(shared_from_this());
    // The arc is refilled only when the fade is over, so nobody sees it jump back to full. The
    // completion runs even if the controller is gone by then.
    runAnimationGroup(
        0.5, ui::MediaTimingFunction::easeIn(), [&] { progressView->animator().setAlphaValue(0); },
        [weak, completion = std::move(completion)] {
            // A full arc, ready for the next countdown.
            if (auto self = weak.lock()) self->progressView->setProgress(1);
            if (completion) completion();
        });
}

// ---------------------------------------------------------------- actions

void TuningWizardViewController::getBack() {
    VLOG_INFO("Back button clicked");
    // The closure is empty until the engine installs it; a click before that is only logged.
    if (previousStepClosure) previousStepClosure();
}

void TuningWizardViewController::toggleTestAudio() {
    VLOG_INFO("Test Audio button clicked");
    if (toggleTestAudioClosure) toggleTestAudioClosure();
}

void TuningWizardViewController::optionAction(std::size_t index) {
    static const char* const kClicked[] = {"First option button clicked", "Second option button clicked",
                                           "Third option button clicked"};
    static const char* const kMissing[] = {"Tuning wizard step doesn't have the first option!",
                                           "Tuning wizard step doesn't have the second option!",
                                           "Tuning wizard step doesn't have the third option!"};
    // The index must be 0, 1 or 2, as both message tables have three entries and are read
    // unchecked.
    VLOG_INFO(kClicked[index]);
    // Catches a click before any step was shown, or on a button the current step has no option
    // for.
    if (!currentStep_ || currentStep_->options().size() <= index) {
        VLOG_ERROR(kMissing[index]);
        return;
    }
    if (nextStepClosure) {
        // Copied before the call, because the closure may show the next step at once, which
        // overwrites currentStep_ and with it the option read here.
        auto next = currentStep_->options()[index].nextStep;
        nextStepClosure(next);
    }
}

}  // namespace app
