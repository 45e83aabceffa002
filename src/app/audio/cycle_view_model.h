#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/audio_controller.h"
#include "foundation/reactive.h"

namespace app {

// The item a buffer-size pop-up button has selected (none: nothing selected).
struct PopUpSelection {
    std::optional<std::string> title;
    int index = -1;
};

// State of the cycle-time screen: the processors' time per second of audio and the
// rate and buffer size of the loopback driver and of the playback device. While it is
// on screen the audio controller measures processing time. Main thread only.
class CycleViewModel : public std::enable_shared_from_this<CycleViewModel> {
public:
    using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                              const std::string& buttonTitle)>;
    struct Dependencies {
        std::shared_ptr<AudioController> audio;
        // The one-button alert; none: the alert text goes to the log as a warning.
        AlertPresenter showAlert;
    };

    static std::shared_ptr<CycleViewModel> create(Dependencies dependencies);

    void viewWillAppear();
    void viewDidDisappear();
    void updateDriverInfo();
    void updateDeviceInfo();
    void driverBufferSizeDidChange(const PopUpSelection& sender);
    void deviceBufferSizeDidChange(const PopUpSelection& sender);

    // "<avg> ms (min: <min>, max: <max>)", each in whole milliseconds toward zero.
    static std::string cycleDurationText(const CycleDurationSample& sample);

    const std::string& cycleDurationText() const { return cycleDurationText_; }
    const std::string& driverSampleRateText() const { return driverSampleRateText_; }
    const std::string& driverBufferSizeText() const { return driverBufferSizeText_; }
    const std::string& deviceSampleRateText() const { return deviceSampleRateText_; }
    const std::string& deviceBufferSizeText() const { return deviceBufferSizeText_; }
    bool isDriverBufferSizeSelectorHidden() const { return driverBufferSizeSelectorHidden_; }
    bool isDeviceBufferSizeSelectorHidden() const { return deviceBufferSizeSelectorHidden_; }
    std::size_t subscriptionCount() const { return disposeBag_.size(); }

    // The screen's redraw, after each change of the texts.
    std::function<void()> displayChanged;

private:
    explicit CycleViewModel(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}
    void setCycleDuration(const CycleDurationSample& sample);
    void changed();
    void alert(const std::string& message);

    Dependencies dependencies_;
    std::string cycleDurationText_;
    std::string driverSampleRateText_;
    std::string driverBufferSizeText_;
    std::string deviceSampleRateText_;
    std::string deviceBufferSizeText_;
    bool driverBufferSizeSelectorHidden_ = false;
    bool deviceBufferSizeSelectorHidden_ = false;
    foundation::DisposeBag disposeBag_;
};

}  // namespace app
