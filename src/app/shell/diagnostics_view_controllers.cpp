/*
 * Builds two small read-only panels in code and copies the text and bar states of their models
 * into them. Each loadView() creates the labels and stores raw pointers to those that change;
 * viewDidLoad() then hooks up the model's displayChanged callback and refresh() writes the model's
 * current strings. From then on data flows one way: the model announces a change and the panel
 * reads all its values again. Each model is given to the constructor or created there, so it
 * exists before a view does.
 */
#include "app/shell/diagnostics_view_controllers.h"

#include "app/controls/show_alert.h"
#include "app/controls/stylesheet.h"
#include "app/desktop/services.h"
#include "app/shell/transitions_mediator.h"
#include "ui/font.h"

namespace app {

namespace {

// The frames below are literal numbers worked out for this width: the right-aligned columns end at
// 436 (236 + 200, 216 + 220, 360 + 76), which leaves the same 24 as the left margin. A new width
// alone would resize only the background.
constexpr double kWidth = 460;

// The third argument is the system font to use when the named one cannot be had, so the panels
// don't depend on it being installed.
ui::Font font(double size, bool bold = false) {
    return bold ? ui::Font::named("Apercu-Bold", size, ui::Font::boldSystemFont(size))
                : ui::Font::named("Apercu-Regular", size, ui::Font::systemFont(size));
}

// The returned pointer owns nothing. The parent's subviews keep the label alive, so the pointer
// may be used only while the label stays in that view.
ui::TextField* addLabel(ui::View& parent, const ui::Rect& frame, const std::string& value, const ui::Font& f,
                        const ui::Color& color, ui::TextAlignment alignment = ui::TextAlignment::Left) {
    auto label = ui::TextField::label(value, f);
    label->setFrame(frame);
    label->textColor = color;
    label->alignment = alignment;
    parent.addSubview(label);
    return label.get();
}

std::shared_ptr<ui::View> background(double height) {
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, kWidth, height});
    root->layer().setBackgroundColor(shellScreenBackground());
    return root;
}

std::string text(const std::string& key, const std::string& english) {
    return ui::localized(key, english);
}

}  // namespace

// A null model is replaced by a new one, so the other methods use model_ without a check.
MeterViewController::MeterViewController(std::shared_ptr<MeterViewModel> model)
    : model_(model ? std::move(model) : MeterViewModel::create()) {
    title = text("Meters.Title", "Level Meters");
}

void MeterViewController::loadView() {
    auto root = background(236);
    setView(root);
    const ui::Color caption = ui::Color::white(1, 0.6), value = ui::Color::white(1, 0.92);
    addLabel(*root, {24, 196, 300, 22}, text("Meters.Title", "Level Meters"), font(16, true), value);
    // The last two parameters are references to pointer members, so each call also stores the
    // controls that refresh() needs. The bar is 14 high in a row of 18 and starts at y + 2, which
    // centres it: 154 to 168 in the row from 152 to 170.
    auto meter = [&](double y, const std::string& name, ui::LevelIndicator*& indicator, ui::TextField*& db) {
        addLabel(*root, {24, y, 70, 18}, name, font(13), caption);
        auto level = std::make_shared<ui::LevelIndicator>(ui::Rect{100, y + 2, 250, 14});
        level->fillColor = MeterViewModel::normalColor();
        level->trackColor = ui::Color::white(1, 0.12);
        root->addSubview(level);
        indicator = level.get();
        db = addLabel(*root, {360, y, 76, 18}, "", font(13), value, ui::TextAlignment::Right);
    };
    meter(152, text("Meters.Input", "Input"), inputLevelIndicator, inputLevelText);
    meter(120, text("Meters.Output", "Output"), outputLevelIndicator, outputLevelText);
    auto figure = [&](double y, const std::string& name, ui::TextField*& field) {
        addLabel(*root, {24, y, 200, 18}, name, font(13), caption);
        field = addLabel(*root, {236, y, 200, 18}, "", font(13), value, ui::TextAlignment::Right);
    };
    figure(76, text("Meters.Gain", "Gain (dB)"), gainText);
    figure(50, text("Meters.Headroom", "Peak / clip level (dB)"), headroomText);
    figure(24, text("Meters.ClipThreshold", "Clip threshold (dB)"), clipThresholdText);
}

void MeterViewController::viewDidLoad() {
    // The model is owned by this controller, so a strong pointer in its callback would form a
    // cycle and neither would be freed. shared_from_this() also means that the controller must
    // already be held by a shared_ptr here.
    std::weak_ptr<MeterViewController> weak = std::static_pointer_cast<MeterViewController>(shared_from_this());
    model_->displayChanged = [weak] {
        if (auto self = weak.lock()) self->refresh();
    };
    // The callback is set first, so a change the model reports during this call is not missed. The
    // refresh() after it fills the panel even if the model reports nothing.
    model_->viewDidLoad();
    refresh();
}

void MeterViewController::refresh() {
    // A refresh before loadView() has nothing to write to. loadView() sets the control pointers
    // together, so this one check covers them all.
    if (!inputLevelIndicator) return;
    auto show = [](ui::LevelIndicator& indicator, const LevelIndicatorState& state) {
        indicator.fillColor = state.fillColor;
        indicator.setDoubleValue(state.value);
        indicator.setNeedsDisplay();
    };
    show(*inputLevelIndicator, model_->inputLevelIndicator());
    show(*outputLevelIndicator, model_->outputLevelIndicator());
    const std::string none = "\u2014";
    // An empty string from the model means there is no value to show, and a dash takes its place
    // so the row doesn't look broken.
    auto put = [&](ui::TextField& field, const std::string& v) { field.setStringValue(v.empty() ? none : v); };
    put(*inputLevelText, model_->inputLevelText());
    put(*outputLevelText, model_->outputLevelText());
    put(*gainText, model_->gainText());
    put(*headroomText, model_->headroomText());
    put(*clipThresholdText, model_->clipThresholdText());
}

CycleViewController::CycleViewController(std::shared_ptr<CycleViewModel> model) : model_(std::move(model)) {
    title = text("Cycle.Title", "Cycle Durations");
    // The shared services are touched only when no model is passed in, so a caller with its own
    // model can create this screen without them.
    if (!model_) {
        CycleViewModel::Dependencies d;
        d.audio = Services::shared().audio;
        d.showAlert = [](const std::string& t, const std::string& m, const std::string& b) { showAlert(t, m, b); };
        model_ = CycleViewModel::create(std::move(d));
    }
}

void CycleViewController::loadView() {
    auto root = background(236);
    setView(root);
    const ui::Color caption = ui::Color::white(1, 0.6), value = ui::Color::white(1, 0.92);
    addLabel(*root, {24, 196, 300, 22}, text("Cycle.Title", "Cycle Durations"), font(16, true), value);
    // As in the meter panel, the reference parameter stores the value label in the member given by
    // the caller; the caption needs no pointer as it doesn't change.
    auto row = [&](double y, const std::string& name, ui::TextField*& field) {
        addLabel(*root, {24, y, 190, 18}, name, font(13), caption);
        field = addLabel(*root, {216, y, 220, 18}, "", font(13), value, ui::TextAlignment::Right);
    };
    row(152, text("Cycle.Duration", "Processing per second"), cycleDurationText);
    row(112, text("Cycle.DriverRate", "Loopback sample rate"), driverSampleRateText);
    row(86, text("Cycle.DriverBuffer", "Loopback buffer size"), driverBufferSizeText);
    row(50, text("Cycle.DeviceRate", "Device sample rate"), deviceSampleRateText);
    row(24, text("Cycle.DeviceBuffer", "Device buffer size"), deviceBufferSizeText);
}

void CycleViewController::viewDidLoad() {
    std::weak_ptr<CycleViewController> weak = std::static_pointer_cast<CycleViewController>(shared_from_this());
    model_->displayChanged = [weak] {
        if (auto self = weak.lock()) self->refresh();
    };
    refresh();
}

// Keep this paired with viewDidDisappear(): together they tell the model when the panel comes on
// screen and when it has gone.
void CycleViewController::viewWillAppear() { model_->viewWillAppear(); }

void CycleViewController::viewDidDisappear() {
    model_->viewDidDisappear();
    ui::ViewController::viewDidDisappear();
}

void CycleViewController::refresh() {
    // The first label stands for the whole set, which loadView() creates in one go.
    if (!cycleDurationText) return;
    const std::string none = "\u2014";
    auto put = [&](ui::TextField& field, const std::string& v) { field.setStringValue(v.empty() ? none : v); };
    put(*cycleDurationText, model_->cycleDurationText());
    put(*driverSampleRateText, model_->driverSampleRateText());
    put(*driverBufferSizeText, model_->driverBufferSizeText());
    put(*deviceSampleRateText, model_->deviceSampleRateText());
    put(*deviceBufferSizeText, model_->deviceBufferSizeText());
}

}  // namespace app
