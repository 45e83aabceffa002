#include "app/audio/cycle_view_model.h"

#include <cmath>
#include <cstdint>

#include "app/audio/brenn_loop.h"
#include "app/audio/core_audio_device.h"
#include "foundation/logging.h"

namespace app {

namespace {

// Whole units toward zero; what is absent or not a finite number shows as 0.
std::int64_t truncated(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return 0;
    return static_cast<std::int64_t>(*value);
}

std::string rateText(const std::optional<CoreAudioDevice>& device) {
    return std::to_string(truncated(device ? device->nominalSampleRate() : std::nullopt)) + " Hz";
}

std::string framesText(const std::optional<CoreAudioDevice>& device) {
    std::optional<std::uint32_t> frames;
    if (device) frames = device->hal::AudioDevice::bufferFrameSize(hal::scope::output);
    return std::to_string(frames.value_or(0)) + " frames";
}

std::optional<CoreAudioDevice> driverDevice() { return CoreAudioDevice::lookup(BrennLoop::deviceUID); }

// The size the pop-up's selected item stands for, none when the selection is unusable.
std::optional<std::uint32_t> selectedSize(const CoreAudioDevice& device, const PopUpSelection& sender) {
    auto sizes = device.bufferFrameSizes(hal::scope::output);
    if (!sizes || sizes->empty()) return std::nullopt;
    if (!sender.title || sender.title->empty()) return std::nullopt;
    if (sender.index < 0 || static_cast<std::size_t>(sender.index) >= sizes->size()) return std::nullopt;
    return (*sizes)[static_cast<std::size_t>(sender.index)];
}

}  // namespace

std::shared_ptr<CycleViewModel> CycleViewModel::create(Dependencies dependencies) {
    return std::shared_ptr<CycleViewModel>(new CycleViewModel(std::move(dependencies)));
}

std::string CycleViewModel::cycleDurationText(const CycleDurationSample& sample) {
    auto ms = [](std::optional<double> seconds) {
        return std::to_string(truncated(seconds ? std::optional<double>(*seconds * 1000.0) : std::nullopt));
    };
    return ms(sample.avg) + " ms (min: " + ms(sample.min) + ", max: " + ms(sample.max) + ")";
}

void CycleViewModel::changed() {
    if (displayChanged) displayChanged();
}

void CycleViewModel::updateDriverInfo() {
    auto driver = driverDevice();
    driverSampleRateText_ = rateText(driver);
    driverBufferSizeSelectorHidden_ = true;
    driverBufferSizeText_ = framesText(driver);
    changed();
}

void CycleViewModel::updateDeviceInfo() {
    std::optional<CoreAudioDevice> device;
    if (auto* playback = dependencies_.audio ? dependencies_.audio->outputAudio() : nullptr)
        device = playback->device();
    deviceSampleRateText_ = rateText(device);
    deviceBufferSizeSelectorHidden_ = true;
    deviceBufferSizeText_ = framesText(device);
    changed();
}

void CycleViewModel::setCycleDuration(const CycleDurationSample& sample) {
    cycleDurationText_ = cycleDurationText(sample);
    changed();
}

void CycleViewModel::viewWillAppear() {
    updateDriverInfo();
    updateDeviceInfo();
    auto& audio = dependencies_.audio;
    if (!audio) return;
    audio->setShouldMeasureCycleDuration(true);
    std::weak_ptr<CycleViewModel> weak = weak_from_this();
    audio->driverStateChangedCallback = [weak] {
        if (auto self = weak.lock()) self->updateDriverInfo();
    };
    audio->deviceStateChangedCallback = [weak] {
        if (auto self = weak.lock()) self->updateDeviceInfo();
    };
    if (const auto& stream = audio->averageCycleDurationStream()) {
        stream->observeOnMain()
            .subscribe([weak](const CycleDurationSample& sample) {
                if (auto self = weak.lock()) self->setCycleDuration(sample);
            })
            .disposedBy(disposeBag_);
    }
}

void CycleViewModel::viewDidDisappear() {
    auto& audio = dependencies_.audio;
    if (!audio) return;
    audio->setShouldMeasureCycleDuration(false);
    // The driver callback stays: it holds this model weakly and the next screen replaces it.
    audio->deviceStateChangedCallback = nullptr;
}

void CycleViewModel::alert(const std::string& message) {
    if (dependencies_.showAlert)
        dependencies_.showAlert("Error", message, "Bummer");
    else
        VLOG_WARNING(message);
}

void CycleViewModel::driverBufferSizeDidChange(const PopUpSelection& sender) {
    auto driver = driverDevice();
    if (!driver) return;
    auto size = selectedSize(*driver, sender);
    if (!size) return;
    bool ok = driver->setBufferFrameSize(*size, hal::scope::output);
    if (ok) ok = driver->setBufferFrameSize(*size, hal::scope::input);
    if (!ok) alert("Failed to set " + *sender.title + " as a BrennLoop buffer size!");
}

void CycleViewModel::deviceBufferSizeDidChange(const PopUpSelection& sender) {
    auto* playback = dependencies_.audio ? dependencies_.audio->outputAudio() : nullptr;
    if (!playback) return;
    auto device = playback->device();
    auto size = selectedSize(device, sender);
    if (!size) return;
    if (!device.setBufferFrameSize(*size, hal::scope::input))
        alert("Failed to set " + *sender.title + " as an output device buffer size!");
}

}  // namespace app
