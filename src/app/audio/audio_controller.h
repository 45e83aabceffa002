#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/audio_engine_observers.h"
#include "app/audio/audio_pipeline.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/audio/core_audio_device.h"
#include "app/audio/device_listener.h"
#include "app/audio/audio_dialogs.h"
#include "app/audio/volume_state.h"
#include "app/profiles/dsp_parameters_set.h"
#include "foundation/reactive.h"
#include "rt/spsc_ring.h"

namespace foundation {
class UserDefaults;
}

namespace app {

// Average, minimum and maximum processing seconds per second of audio.
struct CycleDurationSample {
    std::optional<double> avg;
    std::optional<double> min;
    std::optional<double> max;
};

// The one owner of the audio path: loopback driver -> capture -> per-ear processing ->
// playback on the listening device. Every operation runs on the main thread; only
// processBlock runs on the capture IO thread.
class AudioController : public AudioEngineObserversDelegate,
                        public CaptureProcessor,
                        public VolumeStateDelegate,
                        public std::enable_shared_from_this<AudioController> {
public:
    struct Dependencies {
        std::shared_ptr<AudioPipelineFactory> pipelineFactory;
        foundation::UserDefaults* defaults = nullptr;  // standard defaults when null
    };

    static std::shared_ptr<AudioController> create(Dependencies dependencies);
    ~AudioController() override;
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    // start, stop, quit
    void start(std::function<void()> completion = nullptr);
    void stop(bool andSwitchDevice, std::function<void()> completion = nullptr);
    void stopEngines(std::function<void()> completion = nullptr);
    void quit(std::function<void()> completion);
    std::string stateDescription() const;

    // passthrough
    void matchDriverSampleRateToOutput();
    // False (and nothing created) when a device is not alive any more.
    bool createAudioPipeline(const CoreAudioDevice& inputDevice, const CoreAudioDevice& outputDevice);

    // sleep, wake, switch, parameters
    void handleSystemSleep();
    void handleSystemWakeUp();
    void toggleDefaultSystemOutput();
    // Applies a profile's parameters to both ears.
    void update(const std::shared_ptr<DspParametersSet>& parameters);

    // device stack and switching
    void appendToStack(const CoreAudioDevice& device);
    void removeFromStack(const CoreAudioDevice& device) override;
    bool removeFirstStackEntry(const std::optional<std::string>& uid) override;
    std::optional<CoreAudioDevice> getLastKnownDeviceFromStack() override;
    void restartPassthrough(const CoreAudioDevice& device, bool showAlerts,
                            std::function<void()> completion) override;
    void selectOutput(const CoreAudioDevice& device);
    void handleSwitch(const CoreAudioDevice& device) override;
    void handleDefaultOutputChange() override;
    void handleDefaultOutputVolumeChange(const CoreAudioDevice& device);
    const std::vector<CoreAudioDevice>& lastKnownDeviceStack() const { return lastKnownDeviceStack_; }

    // capture IO thread
    void process(float* left, float* right, std::uint32_t frames) noexcept override;

    // cycle-time measurement
    bool shouldMeasureCycleDuration() const { return shouldMeasureCycleDuration_; }
    void setShouldMeasureCycleDuration(bool measure);
    const std::optional<foundation::Observable<CycleDurationSample>>& averageCycleDurationStream() const {
        return averageCycleDurationStream_;
    }
    // One entry per second of measured audio (collects what the capture thread handed over).
    const std::vector<double>& processorsCycleTimes();
    CycleDurationSample currentCycleDurations();
    void resetCycleStatistics() override;

    // state
    const std::optional<CoreAudioDevice>& selected() const { return selectedDevice_; }
    std::optional<CoreAudioDevice> selectedDevice() const override { return selectedDevice_; }
    std::optional<float> storedUserVolume(const CoreAudioDevice& device) const override;
    void storeUserVolume(const CoreAudioDevice& device, float volume) override;
    bool isAudioEngineRunning() const override { return isAudioEngineRunning_; }
    bool isTogglingOutput() const { return isTogglingOutput_; }
    bool shouldKeepBrennLoopAsDefaultOutput() const { return shouldKeepBrennLoopAsDefaultOutput_; }
    bool isAudioSystemRestarting() const { return observers_->isAudioSystemRestarting(); }
    AudioEngineFlags& flags() override { return flags_; }
    bool ignoreEvents() const { return flags_.ignoreEvents; }
    bool ignoreVolumeEvents() const { return flags_.ignoreVolumeEvents; }
    PipelineCapture* inputAudio() const { return inputAudio_.get(); }
    PipelinePlayback* outputAudio() const { return outputAudio_.get(); }
    const std::shared_ptr<BrennProcessingController>& brennProcessingController() const {
        return brennProcessingController_;
    }
    DeviceListener& deviceListener() { return deviceListener_; }
    AudioEngineObservers& observers() { return *observers_; }

    foundation::BehaviorSubject<bool> isBrennLoopDefaultOutputSubject{true};
    foundation::BehaviorSubject<std::vector<CoreAudioDevice>> devicesUpdatedSubject{std::vector<CoreAudioDevice>{}};
    foundation::BehaviorSubject<std::optional<CoreAudioDevice>> selectedDeviceUpdatedSubject{std::nullopt};
    std::function<void()> deviceStateChangedCallback;
    std::function<void()> driverStateChangedCallback;

    // AudioEngineObserversDelegate
    void hideSwitchPromptIfNeeded() override;
    void publishDevices(const std::vector<CoreAudioDevice>& devices) override;
    void publishSelectedDevice(const std::optional<CoreAudioDevice>& device) override;
    void deviceStateChanged() override;
    void driverStateChanged() override;
    bool hasOutputAudio() const override { return outputAudio_ != nullptr; }
    double volumeGain() const override;
    void setVolumeGain(double gain) override;
    void setVolumeMuted(bool muted) override;

private:
    using PassthroughCompletion = std::function<void(bool succeeded)>;

    explicit AudioController(Dependencies dependencies);
    void setupSystemAudioObservers();
    void setupDriverObservers();
    void stopDriverObservers();
    void stopHardwareDeviceObservers();
    void startContinuation(std::function<void()> completion);
    // Nothing to start on yet: tried again on a device-list change and, less and less
    // often, on a timer. `serverMissing`: not even the loopback device (no sound server).
    void waitForOutputDevice(std::function<void()> completion, bool serverMissing = false);
    std::optional<CoreAudioDevice> fallbackOutputDevice();
    void passthrough(const CoreAudioDevice& device, bool showAlerts, int recoveryAttempt,
                     PassthroughCompletion completion);
    void restart(const CoreAudioDevice& device, bool showAlerts, PassthroughCompletion completion);
    void recoverAfterFailedStart(int recoveryAttempt);
    void scheduleEngineRetry();
    void retryEngine(std::uint64_t generation);
    void engineOwnsTheOutput();
    void whenDriverIsTheDefault(const CoreAudioDevice& driver, std::function<void()> action);
    void applyVolumeOnStart(const CoreAudioDevice& device, const CoreAudioDevice& driver, bool showAlerts);
    void handleSystemSleep(std::uint64_t wakeGeneration);
    void wakeBody();
    void builtInFallback(bool fromCheck, std::shared_ptr<struct WakeCheck> check);
    void checkLastKnownDeviceActive(std::shared_ptr<struct WakeCheck> check);
    void updateCycleWindowFrames();
    void drainCycleQueue();
    foundation::UserDefaults& defaults() const;

    Dependencies dependencies_;
    std::unique_ptr<PipelineCapture> inputAudio_;
    std::unique_ptr<PipelinePlayback> outputAudio_;
    std::optional<CoreAudioDevice> selectedDevice_;
    AudioEngineFlags flags_;
    DeviceListener deviceListener_;
    std::shared_ptr<AudioEngineObservers> observers_;
    std::shared_ptr<BrennProcessingController> brennProcessingController_;
    DeviceListener::Subscription currentVolumeObserver_;
    std::vector<CoreAudioDevice> lastKnownDeviceStack_;
    bool isTogglingOutput_ = false;
    bool isStarting_ = false;  // from start() until its completion runs
    bool isAudioEngineRunning_ = false;
    bool shouldKeepBrennLoopAsDefaultOutput_ = false;
    std::uint64_t keepDefaultGeneration_ = 0;
    bool isQuitting_ = false;
    // A start waiting for any listening device: its current delay (0 when none waits),
    // the attempt that may still run, and the device-list subscription that cuts it short.
    double startRetryDelay_ = 0;
    bool waitingForServer_ = false;
    std::uint64_t startAttempt_ = 0;
    DeviceListener::Subscription startWaitObserver_;
    // An engine start that found no driver (a sound server restarting again): tried
    // again on the main loop after a delay that doubles up to a cap, until one succeeds.
    double engineRetryDelay_ = 0;
    std::uint64_t engineRetryGeneration_ = 0;
    bool engineRetryPending_ = false;
    // Bumped by each wake: a sleep stop still waiting from before it is obsolete.
    std::uint64_t wakeGeneration_ = 0;
    bool shouldMeasureCycleDuration_ = false;
    std::optional<foundation::Observable<CycleDurationSample>> averageCycleDurationStream_;
    std::vector<double> processorsCycleTimes_;

    // Render-thread hand-over. The processing controller is set once and never replaced.
    std::atomic<BrennProcessingController*> renderProcessing_{nullptr};
    std::atomic<bool> renderMeasuring_{false};
    std::atomic<std::int64_t> cycleWindowFrames_{0};  // driver rate, looked up on main
    std::atomic<std::uint64_t> cycleGeneration_{0};
    // Owned by the capture thread.
    std::uint64_t rtGeneration_ = 0;
    std::int64_t rtCycleFramesLeft_ = 0;
    double rtCycleDurations_ = 0;
    // Finished windows, capture thread to main; a full ring drops the newest.
    struct CycleEntry {
        std::uint64_t generation = 0;
        double seconds = 0;
    };
    rt::SpscRing<CycleEntry, 256> cycleQueue_;
};

}  // namespace app
