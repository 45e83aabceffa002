#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "dsp/audio_feature_frame.h"
#include "ui/color.h"

namespace app {

class AudioFeatureService;

// One level indicator as the meter screen shows it.
struct LevelIndicatorState {
    double value = 0;  // position 0...1 on the meter scale
    ui::Color fillColor;
    bool animated = false;  // set through the animation proxy
};

// State of the level-meter screen: the input and output indicators and the five
// decibel texts. The screen draws it; this model keeps it in step with the poller.
class MeterViewModel : public std::enable_shared_from_this<MeterViewModel> {
public:
    // (level as linear amplitude, position), ascending.
    using MeterLevelTable = std::array<std::pair<float, float>, 7>;
    static const MeterLevelTable& meterLevelTable();
    static double meterLevelPosition(float level);
    // 20 log10(amount) in 32-bit floats, shortest round-trip text with at least one
    // digit after the point; "-inf" for exactly zero, "nan" and "inf" as computed.
    static std::string decibelText(float amount);
    static ui::Color normalColor();  // "HorizontalSliderLeftColor", else hex 61B2C4
    static ui::Color errorColor();   // "ErrorColor", else hex A63027

    // Without a service: AudioFeatureService::shared() at viewDidLoad.
    static std::shared_ptr<MeterViewModel> create(std::shared_ptr<AudioFeatureService> service = nullptr);

    // Installs this model as the service's feature listener, replacing any other. The
    // listener holds the model weakly and does nothing once it is gone.
    void viewDidLoad();
    bool isViewLoaded() const { return viewLoaded_; }
    // Shows the levels of one analysed frame.
    void update(const dsp::AudioFeatureFrame& frame);

    const LevelIndicatorState& inputLevelIndicator() const { return inputLevelIndicator_; }
    const LevelIndicatorState& outputLevelIndicator() const { return outputLevelIndicator_; }
    const std::string& inputLevelText() const { return inputLevelText_; }
    const std::string& outputLevelText() const { return outputLevelText_; }
    const std::string& gainText() const { return gainText_; }
    const std::string& headroomText() const { return headroomText_; }
    const std::string& clipThresholdText() const { return clipThresholdText_; }

    // The screen's redraw, after each update.
    std::function<void()> displayChanged;

private:
    explicit MeterViewModel(std::shared_ptr<AudioFeatureService> service) : service_(std::move(service)) {}
    static LevelIndicatorState indicator(float level);

    std::shared_ptr<AudioFeatureService> service_;
    bool viewLoaded_ = false;
    LevelIndicatorState inputLevelIndicator_;
    LevelIndicatorState outputLevelIndicator_;
    std::string inputLevelText_;
    std::string outputLevelText_;
    std::string gainText_;
    std::string headroomText_;
    std::string clipThresholdText_;
};

}  // namespace app
