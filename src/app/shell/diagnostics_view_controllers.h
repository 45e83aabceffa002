#pragma once

#include <memory>
#include <string>

#include "app/audio/cycle_view_model.h"
#include "app/audio/meter_view_model.h"
#include "ui/controls.h"
#include "ui/level_indicator.h"
#include "ui/view_controller.h"

namespace app {

// The level meters of the main menu: input and output peaks of the processed sound,
// with the gain, headroom and clip level in decibels, refreshed by the feature poller.
class MeterViewController : public ui::ViewController {
public:
    explicit MeterViewController(std::shared_ptr<MeterViewModel> model = nullptr);
    const char* className() const override { return "MeterViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    const std::shared_ptr<MeterViewModel>& model() const { return model_; }
    // Shows the model's state.
    void refresh();

    ui::LevelIndicator* inputLevelIndicator = nullptr;
    ui::LevelIndicator* outputLevelIndicator = nullptr;
    ui::TextField* inputLevelText = nullptr;
    ui::TextField* outputLevelText = nullptr;
    ui::TextField* gainText = nullptr;
    ui::TextField* headroomText = nullptr;
    ui::TextField* clipThresholdText = nullptr;

private:
    std::shared_ptr<MeterViewModel> model_;
};

// The cycle durations of the main menu: the processors' time per second of audio and
// the rates and buffer sizes of the loopback driver and the listening device. The
// audio engine measures only while it is on screen.
class CycleViewController : public ui::ViewController {
public:
    explicit CycleViewController(std::shared_ptr<CycleViewModel> model = nullptr);
    const char* className() const override { return "CycleViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;
    const std::shared_ptr<CycleViewModel>& model() const { return model_; }
    void refresh();

    ui::TextField* cycleDurationText = nullptr;
    ui::TextField* driverSampleRateText = nullptr;
    ui::TextField* driverBufferSizeText = nullptr;
    ui::TextField* deviceSampleRateText = nullptr;
    ui::TextField* deviceBufferSizeText = nullptr;

private:
    std::shared_ptr<CycleViewModel> model_;
};

}  // namespace app
