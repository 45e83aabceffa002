/*
 * Turns the levels of an analysed audio frame into what a level meter shows: a position between 0
 * and 1, a fill colour and decibel texts. Loading the view hooks the model to the feature service,
 * whose callback then hands each frame to update(). That method refreshes both indicators and all
 * the texts before it asks the screen to redraw, so a redraw sees values from one frame.
 */
#include "app/audio/meter_view_model.h"

#include <charconv>
#include <cmath>

#include "app/audio/audio_feature_service.h"

namespace app {

const MeterViewModel::MeterLevelTable& MeterViewModel::meterLevelTable() {
    static const MeterLevelTable table = [] {
        constexpr std::array<std::pair<int, float>, 7> points{
            {{-60, 0.05f}, {-50, 0.075f}, {-40, 0.15f}, {-30, 0.3f}, {-20, 0.5f}, {-10, 0.75f}, {0, 1.0f}}};
        MeterLevelTable t{};
        // Decibels become linear amplitudes once, on first use: -20 dB is stored as 0.1 and 0 dB
        // as 1.0, so lookups need no logarithm.
        for (std::size_t i = 0; i < points.size(); ++i)
            t[i] = {static_cast<float>(std::pow(10.0, points[i].first / 20.0)), points[i].second};
        return t;
    }();
    return table;
}

double MeterViewModel::meterLevelPosition(float level) {
    const auto& table = meterLevelTable();
    // A level that is not a number shows as silence rather than a full meter.
    if (std::isnan(level) || level < table.front().first) return 0;
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (table[i].first > level) {
            const auto [x0, p0] = table[i - 1];
            const auto [x1, p1] = table[i];
            return p0 + (level - x0) / (x1 - x0) * (p1 - p0);
        }
    }
    return table.back().second;
}

std::string MeterViewModel::decibelText(float amount) {
    if (amount == 0.0f) return "-inf";
    // The 32-bit float nearest the exact value, so the text does not hang on the
    // rounding of the C library's float logarithm.
    const float db = static_cast<float>(20.0 * std::log10(static_cast<double>(amount)));
    if (std::isnan(db)) return "nan";
    if (std::isinf(db)) return db > 0 ? "inf" : "-inf";
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, db);
    std::string text(buf, result.ptr);
    // A whole number such as -20 comes out without a point and becomes "-20.0"; text with an
    // exponent must stay as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

ui::Color MeterViewModel::normalColor() {
    return ui::Color::named("HorizontalSliderLeftColor", *ui::Color::fromHex("61B2C4"));
}

ui::Color MeterViewModel::errorColor() { return ui::Color::named("ErrorColor", *ui::Color::fromHex("A63027")); }

std::shared_ptr<MeterViewModel> MeterViewModel::create(std::shared_ptr<AudioFeatureService> service) {
    return std::shared_ptr<MeterViewModel>(new MeterViewModel(std::move(service)));
}

void MeterViewModel::viewDidLoad() {
    viewLoaded_ = true;
    auto service = service_ ? service_ : AudioFeatureService::shared();
    if (!service) return;
    std::weak_ptr<MeterViewModel> weak = weak_from_this();
    service->audioFeaturesChangedCallback = [weak](const dsp::AudioFeatureFrame& frame) {
        if (auto self = weak.lock()) self->update(frame);
    };
}

LevelIndicatorState MeterViewModel::indicator(float level) {
    return {meterLevelPosition(level), level > 1.0f ? errorColor() : normalColor(), true};
}

void MeterViewModel::update(const dsp::AudioFeatureFrame& frame) {
    if (!viewLoaded_) return;
    inputLevelIndicator_ = indicator(frame.maxInput);
    outputLevelIndicator_ = indicator(frame.maxOutput);
    inputLevelText_ = decibelText(frame.maxInput);
    outputLevelText_ = decibelText(frame.maxOutput);
    // A silent input makes this quotient infinite, or not a number if the output is silent too;
    // decibelText turns these into "inf" and "nan".
    gainText_ = decibelText(frame.maxOutput / frame.maxInput);
    headroomText_ = decibelText(frame.maxHeadroom);
    clipThresholdText_ = decibelText(frame.clipThreshold);
    if (displayChanged) displayChanged();
}

}  // namespace app
