/*
 * Routes the system's sound through a loopback driver: the driver becomes the default output, its
 * audio is captured and processed, and the result is played on the chosen listening device. A
 * start runs from start through startContinuation and passthrough to createAudioPipeline, waiting
 * on the way for the driver to appear and to become the default; stop and restart take the engines
 * down in timed steps. During such a change flags_.ignoreEvents is up, and a finished pipeline or
 * an abandoned recovery lowers it. lastKnownDeviceStack_ supplies the device to return to after a
 * failure, a wake or a stop. process runs on the render thread and exchanges data with the rest
 * through atomics and a queue.
 */
#include "app/audio/audio_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/audio/brenn_loop.h"
#include "app/common/device_auto_switch_type.h"
#include "app/common/user_settings.h"
#include "audio_hal/audio_notifications.h"
#include "audio_hal/audio_system.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/text.h"
#include "foundation/user_defaults.h"

namespace app {

namespace notif = hal::notification;
using hal::scope::output;

namespace {
// Candidates for the driver's rate when the driver does not list its own. Kept ascending, since
// the search begins at the first entry and lets the lower rate win a tie.
constexpr std::array<double, 12> kStandardRates{8000,  16000, 22050,  32000,  44100,  48000,
                                                88200, 96000, 176400, 192000, 352800, 384000};
// Failed starts tried again on another device before the controller gives up and
// listens to device events again.
constexpr int kMaxRecoveryAttempts = 2;
// A start without any listening device tries again after these, doubling in between.
constexpr double kFirstStartRetryDelay = 5.0;
// The waits run 5, 10, 20, 40 and then 60 seconds, where the cap replaces 80.
constexpr double kLongestStartRetryDelay = 60.0;
// An engine that lost its driver while starting tries again after these, doubling.
constexpr double kFirstEngineRetryDelay = 0.5;
// The waits run 0.5, 1, 2 and then 4 seconds for as long as the retries go on.
constexpr double kLongestEngineRetryDelay = 4.0;
// Longest wait for the server to confirm the driver as the default output.
constexpr double kDriverReadyBound = 2.0;

// Looked up anew on each call and never cached, because the driver can vanish and return while the
// app runs. Callers have to handle an empty result every time, even if an earlier call found the
// device.
std::optional<CoreAudioDevice> driverDevice() { return CoreAudioDevice::lookup(BrennLoop::deviceUID); }

// A transport type that cannot be read counts as not Bluetooth, which leaves hard clipping off for
// that device.
bool isBluetooth(const CoreAudioDevice& device) {
    auto type = device.transportType();
    return type && (*type == TransportType::bluetooth || *type == TransportType::bluetoothLE);
}

std::string dbl(double value) { return decimalDescription(value); }
std::string flag(bool value) { return value ? "true" : "false"; }

// A missing list and an empty one both print as "[]"; two entries print as "[256, 512]".
std::string sizes(const std::optional<std::vector<std::uint32_t>>& list) {
    std::string out = "[";
    if (list)
        for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + std::to_string((*list)[i]);
    return out + "]";
}

// Text longer than the column is kept whole and pushes the rest of its row to the right.
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

bool uidsEqual(const CoreAudioDevice& a, const CoreAudioDevice& b) { return a.uid() == b.uid(); }

// Listening-device UID -> the user's volume (0..1) while the loopback driver carries it.
const std::string kUserVolumesKey = "kSettings_ListeningDeviceVolumes";

void post(double volume) {
    foundation::NotificationCenter::defaultCenter().post("XrVolumeChanged", nullptr, {{"volume", volume}});
}
}  // namespace

// Progress of one search for the last device after a wake. The delayed steps share it through a
// shared_ptr, so the count carries over from one step to the next.
struct WakeCheck {
    int attempts = 0;
    int limit = 5;
    // The list read once in wakeBody. Later attempts do not refresh it; they only ask the matching
    // device again whether it is alive and has a rate.
    std::vector<CoreAudioDevice> devices;
    // The most recent stack entry that was still present when wakeBody filtered the stack.
    std::optional<CoreAudioDevice> lastKnown;
};

// ---------------------------------------------------------------- life cycle

AudioController::AudioController(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    VLOG_INFO("Audio Controller initialization.");
}

// Construction takes two steps because the observers need a shared_ptr to the controller, which
// does not exist inside the constructor. observers_ is set before the controller is handed out, so
// the other methods use it without a null test.
std::shared_ptr<AudioController> AudioController::create(Dependencies dependencies) {
    if (!dependencies.pipelineFactory) dependencies.pipelineFactory = std::make_shared<DefaultAudioPipelineFactory>();
    std::shared_ptr<AudioController> controller(new AudioController(std::move(dependencies)));
    controller->observers_ = AudioEngineObservers::create(controller, controller->deviceListener_);
    controller->setupSystemAudioObservers();
    return controller;
}

AudioController::~AudioController() {
    VLOG_INFO("Audio Controller deinitialization.");
    observers_->stopDriverObservers();
    observers_->stopHardwareDeviceObservers();
    deviceListener_.stopAllObservers();
}

// A store passed in with the dependencies takes precedence over the process-wide one; all settings
// in this class are read and written through here.
foundation::UserDefaults& AudioController::defaults() const {
    return dependencies_.defaults ? *dependencies_.defaults : foundation::UserDefaults::standard();
}

void AudioController::setupSystemAudioObservers() { observers_->setupSystemAudioObservers(); }
void AudioController::setupDriverObservers() { observers_->setupDriverObservers(); }
void AudioController::stopDriverObservers() { observers_->stopDriverObservers(); }
void AudioController::stopHardwareDeviceObservers() { observers_->stopHardwareDeviceObservers(); }

// ---------------------------------------------------------------- start, stop, quit

void AudioController::start(std::function<void()> completion) {
    VLOG_INFO("Starting Audio Controller..");
    // Only the first pass of a start wraps the completion. A retry arrives with the flag still up
    // and the completion already wrapped, so wrapping it again would only nest the same work.
    if (!isStarting_) {
        // Retries of this start come back here with the wrapped completion.
        isStarting_ = true;
        std::weak_ptr<AudioController> weak = weak_from_this();
        // The flag drops before the caller's completion runs, so that completion may begin another
        // start. The caller is answered even if the controller is gone by then.
        completion = [weak, completion = std::move(completion)] {
            if (auto self = weak.lock()) self->isStarting_ = false;
            if (completion) completion();
        };
    }
    // A missing driver alone does not end the start here: as long as other devices are listed,
    // BrennLoop::show is asked to bring it up.
    if (!driverDevice() && hal::AudioSystem::shared()->allDevices().empty()) {
        // No devices at all, not even the loopback device: no sound server yet.
        waitForOutputDevice(std::move(completion), true);
        return;
    }
    if (waitingForServer_) VLOG_INFO("Starting Audio Controller.. The sound server answers");
    waitingForServer_ = false;
    std::weak_ptr<AudioController> weak = weak_from_this();
    // The rest of the start runs only when show calls back. If the controller has been destroyed
    // by then, nothing further happens.
    BrennLoop::show([weak, completion] {
        if (auto self = weak.lock()) self->startContinuation(completion);
    });
    VLOG_INFO("Starting Audio Controller.. Exit");
}

void AudioController::startContinuation(std::function<void()> completion) {
    VLOG_INFO("Starting Audio Controller.. BrennLoop showed up");
    setupDriverObservers();
    // The system's current output is preferred, so a start does not change where the user listens.
    // Only if there is none, or it is unsuitable, is the stack asked, and that call ends with the
    // stored, built-in or best device.
    std::optional<CoreAudioDevice> device;
    if (auto current = CoreAudioDevice::defaultOutputDevice(); current && current->isSuitableOutput())
        device = current;
    else
        device = getLastKnownDeviceFromStack();
    if (!device) {
        waitForOutputDevice(std::move(completion));
        return;
    }
    // A delay above zero means this start had to wait. Setting it back to zero makes the next wait
    // log its error again and begin at 5 seconds.
    if (startRetryDelay_ > 0) VLOG_INFO("Starting Audio Controller.. A listening device is back: " + device->description());
    startRetryDelay_ = 0;
    if (startWaitObserver_) {
        startWaitObserver_->dispose();
        startWaitObserver_.reset();
    }
    // Passes false for the alerts, so an ordinary start does not lower a loud volume. The
    // completion reports the first outcome; after a failure the recovery may still be trying again
    // behind it.
    passthrough(*device, false, 0, [completion](bool succeeded) {
        if (succeeded)
            VLOG_INFO("Starting Audio Controller.. Done");
        else
            VLOG_ERROR("Starting Audio Controller.. Failed: passthrough could not be started");
        if (completion) completion();
    });
}

// Nothing to listen on: said once, then tried again less and less often, and at once
// when the device list changes.
void AudioController::waitForOutputDevice(std::function<void()> completion, bool serverMissing) {
    // Remembered so that start can log the moment the server answers again.
    waitingForServer_ = serverMissing;
    // Zero marks the first round of a wait, the only one logged as an error. Later rounds double
    // the delay and log at verbose level.
    if (startRetryDelay_ == 0) {
        if (serverMissing) {
            VLOG_ERROR("Starting Audio Controller.. No sound server answers: BrennLoop cannot be shown, starting once "
                       "the server is up..");
            // Nothing processes until then: the switch must not say otherwise.
            isBrennLoopDefaultOutputSubject.onNext(false);
        }
        else
            VLOG_ERROR(
                "Starting Audio Controller.. Built-in output not found! Audio system seems to be restarting, retry in a "
                "few seconds..");
        startRetryDelay_ = kFirstStartRetryDelay;
    } else {
        VLOG_VERBOSE("Starting Audio Controller.. Still no listening device");
        startRetryDelay_ = std::min(startRetryDelay_ * 2, kLongestStartRetryDelay);
    }
    // The timer and the device-list observer carry the same number, and whichever fires first
    // raises the counter. With number 3, for example, the first trigger moves startAttempt_ to 4
    // and the second finds 3 != 4 and returns, so one wait leads to one new start.
    auto attempt = std::make_shared<std::uint64_t>(++startAttempt_);
    std::weak_ptr<AudioController> weak = weak_from_this();
    auto retry = [weak, attempt, completion] {
        auto self = weak.lock();
        if (!self || *attempt != self->startAttempt_ || self->isQuitting_) return;
        ++self->startAttempt_;  // the other trigger of this wait is spent
        self->start(completion);
    };
    // The previous round's subscription goes first, so that rounds do not pile up observers on the
    // device list.
    if (startWaitObserver_) startWaitObserver_->dispose();
    startWaitObserver_ = deviceListener_.addObserver(notif::deviceListChanged,
                                                     [retry](const foundation::Notification&) { retry(); });
    foundation::mainQueue().after(startRetryDelay_, retry);
}

void AudioController::stop(bool andSwitchDevice, std::function<void()> completion) {
    VLOG_INFO("Stopping Audio Controller..");
    // The observers go quiet before the engines stop, so that the teardown and the switch of
    // output below are not taken for changes made outside the app.
    stopDriverObservers();
    stopHardwareDeviceObservers();
    std::weak_ptr<AudioController> weak = weak_from_this();
    stopEngines([weak, andSwitchDevice, completion] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared only once both engines have been released, not when stop is called; until then
        // the engine still counts as running.
        self->isAudioEngineRunning_ = false;
        if (andSwitchDevice) {
            VLOG_INFO("Stopping Audio Controller.. Engines stopped, setting last known device as current output..");
            // Taking the device removes it from the stack. That is normally the one just played
            // on, since passthrough put it on top, and the next start adds its device again.
            if (auto device = self->getLastKnownDeviceFromStack())
                CoreAudioDevice::setDefaultOutputDevice(*device);
            else
                VLOG_ERROR("Starting Audio Controller.. Built-in output not found! Audio system seems to be restarting..");
        }
        VLOG_INFO("Stopping Audio Controller.. Done");
        if (completion) completion();
    });
    VLOG_INFO("Stopping Audio Controller.. Exit");
}

// Two paths race for the shared finished flag. The usual one releases the playback after 0.3 s and
// the capture 0.1 s later; the other releases both at 3.5 s if that has not happened. The first to
// finish sets the flag and calls the completion, so it runs once. The queued steps hold a strong
// pointer, which keeps the controller alive until they have run.
void AudioController::stopEngines(std::function<void()> completion) {
    VLOG_INFO("Stopping audio engines..");
    auto finished = std::make_shared<bool>(false);
    auto self = shared_from_this();
    auto& main = foundation::mainQueue();
    main.after(3.5, [self, finished, completion] {
        if (*finished) return;
        VLOG_WARNING("Failed to stop engines in time!");
        VLOG_WARNING("Stopping audio engines.. Deinitializing..");
        self->outputAudio_.reset();
        self->inputAudio_.reset();
        VLOG_WARNING("Stopping audio engines.. Done");
        *finished = true;
        if (completion) completion();
    });
    // The playback was built on a reference to the capture, so it is stopped first here and also
    // released first below.
    if (outputAudio_) outputAudio_->stop();
    if (inputAudio_) inputAudio_->stop();
    main.after(0.3, [self, finished, completion] {
        if (*finished) return;
        VLOG_INFO("Stopping audio engines.. Stopped. Deinitializing..");
        self->outputAudio_.reset();
        // The flag is tested again after this gap, because the time limit may have done the
        // release in between.
        foundation::mainQueue().after(0.1, [self, finished, completion] {
            if (*finished) return;
            self->inputAudio_.reset();
            VLOG_INFO("Stopping audio engines.. Done");
            *finished = true;
            if (completion) completion();
        });
    });
}

void AudioController::quit(std::function<void()> completion) {
    VLOG_INFO("Quitting Audio Controller..");
    // Makes waiting starts and engine retries give up when their timers fire, so that nothing
    // brings the engines back during the shutdown.
    isQuitting_ = true;
    flags_.ignoreEvents = true;
    // The output goes back to the listening device first and the driver is hidden afterwards, so
    // the system is not left with a default output that has just been hidden.
    stop(true, [completion] {
        BrennLoop::setShown(false);
        VLOG_INFO("Quitting Audio Controller.. Done");
        if (completion) completion();
    });
    VLOG_INFO("Quitting Audio Controller.. Exit");
}

// ---------------------------------------------------------------- passthrough

void AudioController::recoverAfterFailedStart(int recoveryAttempt) {
    // Only a start that silenced the observers can leave the controller deaf.
    if (isQuitting_ || !flags_.ignoreEvents) return;
    // Attempts 0 and 1 lead to another start, attempt 2 gives up, which makes three starts at
    // most. The stack is asked only while the driver is alive, since asking uses up an entry and
    // no start can succeed without the driver.
    std::optional<CoreAudioDevice> next;
    auto driver = driverDevice();
    if (recoveryAttempt < kMaxRecoveryAttempts && driver && driver->isAlive()) next = getLastKnownDeviceFromStack();
    if (!next) {
        // Must be lowered when giving up; otherwise the controller would go on ignoring the very
        // device events that could bring it back.
        flags_.ignoreEvents = false;
        VLOG_ERROR("Recovering audio engine.. Failed: no listening device could be started, following device events again");
        // Device events may all have passed while the driver was away (a second
        // restart of the sound server): nothing else would start the engine.
        scheduleEngineRetry();
        return;
    }
    VLOG_WARNING("Recovering audio engine on device: " + next->description() + "..");
    auto self = shared_from_this();
    auto device = *next;
    // Queued so that the failed passthrough can first return and answer its caller. The new start
    // gets no completion, because that caller has already been told of the failure.
    foundation::mainQueue().async([self, device, recoveryAttempt] {
        self->passthrough(device, false, recoveryAttempt + 1, nullptr);
    });
}

void AudioController::scheduleEngineRetry() {
    // At most one retry timer is armed. Several failures in a row therefore share it and do not
    // double the delay again.
    if (isQuitting_ || engineRetryPending_) return;
    engineRetryDelay_ = engineRetryDelay_ == 0 ? kFirstEngineRetryDelay
                                               : std::min(engineRetryDelay_ * 2, kLongestEngineRetryDelay);
    engineRetryPending_ = true;
    VLOG_WARNING("Restarting audio engine.. Retry in " + dbl(engineRetryDelay_) + " s");
    std::weak_ptr<AudioController> weak = weak_from_this();
    // The timer remembers the current generation. A start that succeeds raises the number, which
    // turns the timer into a no-op without having to cancel it.
    auto generation = engineRetryGeneration_;
    foundation::mainQueue().after(engineRetryDelay_, [weak, generation] {
        if (auto self = weak.lock()) self->retryEngine(generation);
    });
}

void AudioController::retryEngine(std::uint64_t generation) {
    if (generation != engineRetryGeneration_) return;  // cancelled by a start that succeeded
    // Cleared before anything else is decided, or the scheduleEngineRetry call below would find a
    // retry pending and arm nothing.
    engineRetryPending_ = false;
    if (isQuitting_) return;
    if (isAudioEngineRunning_) return;  // another start is under way; it retries on its own failure
    auto driver = driverDevice();
    // The stack is touched only when the driver is alive; otherwise each futile retry would remove
    // one more remembered device.
    auto device = driver && driver->isAlive() ? getLastKnownDeviceFromStack() : std::nullopt;
    if (!device) {
        scheduleEngineRetry();
        return;
    }
    VLOG_WARNING("Restarting audio engine on device: " + device->description() + "..");
    // Raised before the start because recoverAfterFailedStart acts only while it is up, and
    // passthrough can fail before it raises the flag itself.
    flags_.ignoreEvents = true;
    setupDriverObservers();
    std::weak_ptr<AudioController> weak = weak_from_this();
    // A failure here may find a retry already armed by the recovery; the pending flag then merges
    // the two.
    passthrough(*device, false, 0, [weak](bool succeeded) {
        if (auto self = weak.lock(); self && !succeeded) self->scheduleEngineRetry();
    });
}

// A start went through: a retry still waiting is obsolete, the next failure starts short.
void AudioController::engineOwnsTheOutput() {
    if (engineRetryDelay_ > 0) VLOG_INFO("Restarting audio engine.. Done");
    engineRetryDelay_ = 0;
    engineRetryPending_ = false;
    ++engineRetryGeneration_;
}

// Starts playing on one device. The driver first takes over the device's volume, mute state,
// latency and rate, then becomes the default output, and the engines are built once that has taken
// effect. completion is called with the outcome of this one attempt, and each failure also goes to
// recoverAfterFailedStart with the number of the attempt.
void AudioController::passthrough(const CoreAudioDevice& device, bool showAlerts, int recoveryAttempt,
                                  PassthroughCompletion completion) {
    const std::string desc = device.description();
    VLOG_INFO("Starting passthrough for device: " + desc + "..");
    auto driver = driverDevice();
    // This test and the next one fail before any state has changed: the stack, the selected device
    // and the driver's settings stay as they were.
    if (!driver || !driver->isAlive()) {
        VLOG_ERROR("Starting passthrough for device: " + desc + ".. Failed: BrennLoop hasn't been found!");
        recoverAfterFailedStart(recoveryAttempt);
        if (completion) completion(false);
        return;
    }
    if (!device.isSuitableOutput()) {
        VLOG_ERROR("Starting passthrough for device: " + desc + ".. Failed: device is not suitable for BrennLoop!");
        recoverAfterFailedStart(recoveryAttempt);
        if (completion) completion(false);
        return;
    }
    // Set at the beginning, so it also means that a start is under way. retryEngine then keeps
    // out, and handleDefaultOutputChange does not begin a second start when the driver becomes the
    // default below.
    isAudioEngineRunning_ = true;
    publishDevices(CoreAudioDevice::suitableOutputDevices());
    selectedDevice_ = device;
    publishSelectedDevice(selectedDevice_);
    appendToStack(device);
    // Kept for the next launch: after a crash the output is handed back to this device.
    if (auto uid = device.uid()) {
        const std::string key(UserSettings::lastListeningDevice.rawValue());
        // Written only when the device differs from the stored one, which spares the settings a
        // write on each restart.
        if (defaults().stringForKey(key) != *uid) defaults().set(key, foundation::Value(*uid));
    }
    // From here until the pipeline stands, changes of volume, rate and default output are the
    // controller's own doing and must not be handled as device events.
    flags_.ignoreEvents = true;

    // The driver is prepared before it becomes the default output, so that sound does not reach it
    // at an old volume or rate.
    applyVolumeOnStart(device, *driver, showAlerts);
    driver->setOutputMuted(device.isOutputMuted());
    BrennLoop::setOutputLatency(static_cast<std::int32_t>(device.totalLatency(output)));
    if (brennProcessingController_) brennProcessingController_->setApplyHardClipping(isBluetooth(device));
    // Reads selectedDevice_, so it has to come after the assignment above.
    matchDriverSampleRateToOutput();

    // The level is tested first so that the driver is not queried for lines that would be thrown
    // away. A rate that cannot be read shows as -1.
    if (foundation::Logger::shared().level() >= foundation::LogLevel::Verbose) {
        auto rounded = [](std::optional<double> rate) { return dbl(rate ? std::round(*rate) : -1.0); };
        VLOG_VERBOSE("Driver Latency: " + std::to_string(driver->totalLatency(output)));
        VLOG_VERBOSE("Driver Safety Offset: " + std::to_string(driver->safetyOffset(output).value_or(0)));
        VLOG_VERBOSE("Driver Actual Sample Rate: " + rounded(driver->actualSampleRate()));
        VLOG_VERBOSE("Driver Nominal Sample Rate: " + rounded(driver->nominalSampleRate()));
    }

    CoreAudioDevice::setDefaultOutputDevice(*driver);
    // For the next two seconds handleDefaultOutputChange answers a switch away from the driver by
    // setting the driver again, provided both engines run. After that such a switch counts as the
    // user's choice.
    shouldKeepBrennLoopAsDefaultOutput_ = true;
    std::weak_ptr<AudioController> weak = weak_from_this();
    foundation::mainQueue().after(2.0, [weak] {
        if (auto self = weak.lock()) self->shouldKeepBrennLoopAsDefaultOutput_ = false;
    });

    // Held strongly, unlike in the timer above: the controller has to exist until the pipeline is
    // built or the start has failed.
    auto self = shared_from_this();
    auto input = *driver;
    whenDriverIsTheDefault(input, [self, input, device, desc, recoveryAttempt, completion] {
        if (self->isQuitting_) {
            // Quitting meanwhile: building engines now would outlive the shutdown.
            self->isAudioEngineRunning_ = false;
            VLOG_INFO("Starting passthrough for device: " + desc + ".. Skipped: quitting");
            if (completion) completion(false);
            return;
        }
        if (!self->createAudioPipeline(input, device)) {
            self->isAudioEngineRunning_ = false;
            VLOG_ERROR("Starting passthrough for device: " + desc + ".. Failed: audio pipeline could not be created!");
            self->recoverAfterFailedStart(recoveryAttempt);
            if (completion) completion(false);
            return;
        }
        // Lowered only after the engines and their observers exist. engineOwnsTheOutput then makes
        // any armed retry obsolete, which would otherwise count as a second start.
        self->flags_.ignoreEvents = false;
        self->engineOwnsTheOutput();
        VLOG_INFO("Starting passthrough for device: " + desc + ".. Done");
        if (completion) completion(true);
    });
}

// The pipeline starts as soon as the driver is listed and the default output: at once
// when the server has already said so, else on its event. The bound only keeps a lost
// event from stalling the start; the pipeline then checks the devices itself.
void AudioController::whenDriverIsTheDefault(const CoreAudioDevice& driver, std::function<void()> action) {
    // All three have to hold: a default output that is still hidden or not alive cannot be
    // captured yet.
    auto ready = [driver] { return driver.isAlive() && !driver.isHidden() && driver.isDefaultOutputDevice(); };
    if (ready()) {
        // Queued even when nothing has to be waited for, so the action never runs inside the call
        // and passthrough has returned before the engines are built.
        foundation::mainQueue().async(std::move(action));
        return;
    }
    auto pending = std::make_shared<std::function<void()>>(std::move(action));
    auto subscriptions = std::make_shared<std::vector<DeviceListener::Subscription>>();
    // Two events and the time limit all end here, and the first one wins. The function is set to
    // null explicitly because a moved-from std::function need not be empty, and the test at the
    // top relies on that.
    auto once = [pending, subscriptions] {
        if (!*pending) return;
        auto run = std::move(*pending);
        *pending = nullptr;
        // Disposed before the action runs, so that device events caused by building the engines do
        // not come back here. Clearing the list also breaks a cycle, since the observers hold the
        // list that holds them.
        for (auto& s : *subscriptions) s->dispose();
        subscriptions->clear();
        run();
    };
    auto check = [ready, once](const foundation::Notification&) {
        if (ready()) once();
    };
    subscriptions->push_back(deviceListener_.addObserver(notif::defaultOutputDeviceChanged, check));
    subscriptions->push_back(deviceListener_.addObserver(notif::deviceListChanged, check));
    // The time limit goes straight to once without asking ready, so the action runs after two
    // seconds whatever state the driver is in.
    foundation::mainQueue().after(kDriverReadyBound, once);
}

void AudioController::applyVolumeOnStart(const CoreAudioDevice& device, const CoreAudioDevice& driver,
                                         bool showAlerts) {
    const std::string desc = device.description();
    auto volume = device.virtualMainVolume(output);
    // Used when the device's volume is missing or not finite: the driver then starts at 50%.
    float v = 0.5f;
    if (!volume || !std::isfinite(*volume)) {
        VLOG_WARNING("Starting passthrough for device: " + desc +
                     ".. Selected device doesn't support master volume! Setting driver volume to 50%..");
    } else {
        VLOG_INFO("Starting passthrough for device: " + desc +
                  ".. Selected device's current volume: " + foundation::text::shortestFloat(*volume));
        // Example of the case below: the device reads 1.0, 0.35 is stored for it and the driver
        // scales what it captures. The driver then gets 0.35 and not full volume. The margin at
        // 0.9999 absorbs float rounding, and a stored volume of 1 needs no restoring.
        v = std::clamp(*volume, 0.0f, 1.0f);
        // A device at unity while the driver carries the volume is our own doing: a
        // sound server that restarted, or a power loss before the hand-back.
        if (auto stored = storedUserVolume(device); stored && driver.volumeScalesCapture() && v >= 0.9999f &&
                                                    *stored < 0.9999f) {
            VLOG_INFO("Starting passthrough for device: " + desc +
                      ".. Device at unity, restoring the user's volume: " + foundation::text::shortestFloat(*stored));
            v = *stored;
        }
        // Built-in speakers are spared the warning, built-in output with something in the jack is
        // not. If the jack's state cannot be read, it counts as unplugged.
        bool exempt = device.transportType() == TransportType::builtIn &&
                      !device.isJackConnected(output).value_or(false);
        if (showAlerts && !exempt) {
            auto& d = defaults();
            auto alert = d.object(std::string(UserSettings::volumeWarningAlert.rawValue()));
            auto value = d.object(std::string(UserSettings::volumeWarningValue.rawValue()));
            // Without stored settings the warning is on and the limit is 80. A volume of 0.85 is
            // then cut to 0.5, and exactly 0.80 is too, since the comparison includes the limit.
            bool warn = alert ? d.boolForKey(std::string(UserSettings::volumeWarningAlert.rawValue())) : true;
            std::int64_t threshold =
                value ? d.integerForKey(std::string(UserSettings::volumeWarningValue.rawValue())) : 80;
            if (warn && v >= static_cast<float>(threshold) / 100.0f) {
                VLOG_WARNING("Starting passthrough for device: " + desc + ".. Initial volume is more than " +
                             std::to_string(threshold) + "%, reducing to 50%..");
                device.setVirtualMainVolume(0.5f, output);
                std::string name = device.name();
                // Queued so that the dialog does not hold up the start; only the name is captured
                // because nothing else of the device is needed.
                foundation::mainQueue().async([name] { AudioDialogs::shared()->showTooLoudVolumeAlert(name); });
                v = 0.5f;
            }
        }
    }
    // With a device at 0.4 and a driver that scales its capture, the driver gets 0.4, the settings
    // remember 0.4 and the device goes to 1.0. The volume is stored before the device is raised,
    // so the user's level is already on record when the device stands at unity.
    driver.setVirtualMainVolume(v, output);
    if (driver.volumeScalesCapture() && volume) storeUserVolume(device, v);
    // The driver applies the volume to what it captures: the device plays at unity,
    // or the user's volume would act twice.
    if (driver.volumeScalesCapture() && volume) device.setVirtualMainVolume(1.0f, output);
}

// Sets the driver to the rate nearest the listening device's and then tunes the processing to the
// rate the driver reports back. passthrough calls it before the engines are created.
void AudioController::matchDriverSampleRateToOutput() {
    auto driver = driverDevice();
    std::optional<double> rate = selectedDevice_ ? selectedDevice_->actualSampleRate() : std::nullopt;
    if (!driver || !selectedDevice_ || !rate) {
        VLOG_ERROR("Matching SR.. Faied: driver or selected device is not set!");
        return;
    }
    double r = *rate;
    // The driver takes only some rates (a sound server's loopback sink: 44.1 to 96 kHz):
    // the nearest of those, and the playback resampler bridges to the device's own.
    std::vector<double> candidates(kStandardRates.begin(), kStandardRates.end());
    // A list offered by the driver replaces the standard one completely. The candidates are never
    // empty, since an empty offer is ignored, so front() below is valid.
    if (auto offered = driver->availableNominalSampleRates(); offered && !offered->empty()) {
        candidates = *offered;
        std::sort(candidates.begin(), candidates.end());
    }
    // For a device at 192000 and offers of 44100, 48000, 88200 and 96000 the result is 96000. The
    // strict comparison keeps the lower rate when two are equally near.
    double chosen = candidates.front();
    for (double candidate : candidates)
        if (std::fabs(candidate - r) < std::fabs(chosen - r)) chosen = candidate;
    VLOG_INFO("Matching SR.. Output device: " + dbl(r) + ", Closest SR to set for Driver: " + dbl(chosen));
    // A refusal does not end the start, because the rate is read back below and the processing
    // follows whatever the driver kept.
    if (!driver->setNominalSampleRate(chosen))
        VLOG_WARNING("Matching SR.. The driver refused " + dbl(chosen) + ", keeping its own rate");
    // The DSP runs at the rate the audio really has: the one the driver reports back.
    auto driverRate = driver->nominalSampleRate();
    // Without a readable rate the processing and the measuring window keep their previous values.
    if (!driverRate || !std::isfinite(*driverRate) || *driverRate <= 0) {
        VLOG_ERROR("Matching SR.. Failed: the driver's rate cannot be read");
        return;
    }
    // Rounded, not cut off, so that a reported 44099.98 becomes 44100.
    auto n = static_cast<std::uint32_t>(std::lround(*driverRate));
    VLOG_INFO("Matching SR.. Processing controller SR set to: " + std::to_string(n));
    if (brennProcessingController_) brennProcessingController_->updateSamplingRate(n);
    updateCycleWindowFrames();
}

// Builds the capture and then the playback on top of it, and leaves either both engines or
// neither.
bool AudioController::createAudioPipeline(const CoreAudioDevice& inputDevice, const CoreAudioDevice& outputDevice) {
    const std::string devices =
        "Creating Audio Pipeline for Input device: " + inputDevice.description() + ", Output Device: " +
        outputDevice.description();
    // Checked again because time has passed since passthrough looked: waiting for the driver can
    // take up to two seconds, enough for a device to be unplugged.
    if (!inputDevice.isAlive() || !outputDevice.isAlive()) {
        VLOG_ERROR(devices + ".. Failed: device is not alive anymore!");
        return false;
    }
    if (!dependencies_.pipelineFactory) {
        VLOG_ERROR(devices + ".. Failed: no audio engines available!");
        return false;
    }
    VLOG_INFO(devices + "..");
    inputAudio_.reset();
    // The capture is given the controller by reference and does not own it.
    inputAudio_ = dependencies_.pipelineFactory->makeCapture(inputDevice, *this);
    outputAudio_.reset();
    // The playback takes a reference to the capture, so it is attempted only when the capture
    // exists.
    if (inputAudio_) outputAudio_ = dependencies_.pipelineFactory->makePlayback(
            outputDevice, *inputAudio_, std::static_pointer_cast<VolumeStateDelegate>(shared_from_this()));
    // If one engine fails the other is released too, so a half-built pipeline cannot pass for a
    // running one.
    if (!inputAudio_ || !outputAudio_) {
        outputAudio_.reset();
        inputAudio_.reset();
        VLOG_ERROR(devices + ".. Failed: the audio engines could not be created!");
        return false;
    }
    // The device is watched only once the pipeline is complete, so a failed attempt leaves no new
    // observers on it.
    observers_->setupHardwareObservers(outputDevice);
    VLOG_INFO(devices + ".. Done");
    return true;
}

// ---------------------------------------------------------------- sleep, wake, switch, parameters

void AudioController::handleSystemSleep() { handleSystemSleep(wakeGeneration_); }

// The generation ties a delayed sleep to the wake count at the time it was reported. A wake in
// between raises the count and the late sleep is dropped; otherwise it would stop engines that the
// wake has just started.
void AudioController::handleSystemSleep(std::uint64_t wakeGeneration) {
    VLOG_INFO("Handling system sleep event");
    if (wakeGeneration != wakeGeneration_) {
        VLOG_INFO("Handling system sleep event.. Skipped: the system has woken up since");
        return;
    }
    // A start or restart is in progress. The sleep asks again every two seconds until that is over
    // or the system has woken.
    if (flags_.ignoreEvents) {
        std::weak_ptr<AudioController> weak = weak_from_this();
        foundation::mainQueue().after(2.0, [weak, wakeGeneration] {
            if (auto self = weak.lock()) self->handleSystemSleep(wakeGeneration);
        });
        return;
    }
    // Stays up through the sleep, so that devices vanishing and returning are not handled one by
    // one; the start after the wake lowers it. The output is not switched, because the wake
    // resumes on the same setup.
    flags_.ignoreEvents = true;
    stop(false, nullptr);
}

void AudioController::handleSystemWakeUp() {
    // Raised at once and not after the wait, so that a sleep still being postponed is cancelled
    // before it can act.
    ++wakeGeneration_;
    VLOG_INFO("Handling system wake up event.. Waiting for devices to reappear..");
    auto self = shared_from_this();
    foundation::mainQueue().after(2.0, [self] { self->wakeBody(); });
}

void AudioController::wakeBody() {
    VLOG_INFO("Handling system wake up event.. Last known devices list: " + describe(lastKnownDeviceStack_));
    auto devices = CoreAudioDevice::suitableOutputDevices();
    VLOG_INFO("Handling system wake up event.. Actual devices list: " + describe(devices) +
              ". Filtering disappeared devices..");
    publishDevices(devices);
    // Only devices that are present again stay on the stack, in their old order. If A, B and C
    // were known and C is missing, B is the one to look for.
    std::erase_if(lastKnownDeviceStack_, [&](const CoreAudioDevice& d) {
        return std::find(devices.begin(), devices.end(), d) == devices.end();
    });
    if (!lastKnownDeviceStack_.empty()) {
        auto check = std::make_shared<WakeCheck>();
        check->devices = devices;
        check->lastKnown = lastKnownDeviceStack_.back();
        checkLastKnownDeviceActive(check);
        return;
    }
    VLOG_INFO("Handling system wake up event.. Last known device not found, falling back to built-in output..");
    builtInFallback(false, nullptr);
}

// Starts on the fallback device when the last one did not return. fromCheck records which path led
// here, so that a retry continues on the same one.
void AudioController::builtInFallback(bool fromCheck, std::shared_ptr<WakeCheck> check) {
    // Not necessarily the built-in output: the device of the last run comes first, and the best
    // other output is the last resort.
    auto builtIn = fallbackOutputDevice();
    auto self = shared_from_this();
    if (!builtIn) {
        VLOG_ERROR(
            "Handling system wake up event.. Built-in output not found! Audio system seems to be restarting, retry in a "
            "few seconds..");
        // Coming from the check, the attempts are already used up, so the retry leads straight
        // back here. On the other path the whole wake is repeated and reads the device list
        // afresh.
        foundation::mainQueue().after(3.0, [self, fromCheck, check] {
            if (fromCheck)
                self->checkLastKnownDeviceActive(check);
            else
                self->handleSystemWakeUp();
        });
        return;
    }
    auto startOn = [self](const CoreAudioDevice& device) {
        self->setupDriverObservers();
        self->passthrough(device, true, 0, nullptr);
    };
    if (inputAudio_ || outputAudio_) {
        // The sleep never stopped the engines: stop them before the processors are retimed.
        restart(*builtIn, true, nullptr);
        return;
    }
    startOn(*builtIn);
}

void AudioController::checkLastKnownDeviceActive(std::shared_ptr<WakeCheck> check) {
    VLOG_INFO("Handling system wake up event.. Checking last known device..");
    // Attempts 1 to 5 look for the device, half a second apart; the sixth, after about 2.5
    // seconds, goes to the fallback.
    ++check->attempts;
    if (check->attempts > check->limit) {
        VLOG_INFO("Handling system wake up event.. Checking last known device.. Nothing found, start with built-in output");
        builtInFallback(true, check);
        return;
    }
    std::optional<CoreAudioDevice> found;
    for (auto& d : check->devices)
        if (check->lastKnown && uidsEqual(d, *check->lastKnown)) {
            found = d;
            break;
        }
    // Being listed is not enough: the device must be alive and report a rate before a start is
    // worth trying.
    if (found && found->isAlive() && found->nominalSampleRate()) {
        VLOG_INFO("Handling system wake up event.. Checking last known device.. Found: " + found->description());
        // Engines that survived the sleep have to be taken down first, which restart does; without
        // any, the start can begin directly.
        if (inputAudio_ || outputAudio_) {
            restart(*found, true, nullptr);
        } else {
            setupDriverObservers();
            passthrough(*found, true, 0, nullptr);
        }
        return;
    }
    auto self = shared_from_this();
    foundation::mainQueue().after(0.5, [self, check] { self->checkLastKnownDeviceActive(check); });
}

void AudioController::toggleDefaultSystemOutput() {
    VLOG_INFO("Toggling default system output..");
    // Raised until the stop or start reports back, not just until this method returns, so a second
    // click in between cannot reverse half-finished work.
    if (isTogglingOutput_) {
        VLOG_INFO("Toggling default system output.. Skipped: already in progress");
        return;
    }
    // A start in progress blocks the toggle only while the driver is there. Without the driver
    // that start cannot finish, and the toggle would otherwise stay blocked.
    if (isStarting_ && BrennLoop::isDriverAvailable()) {
        // A second start beside it would fight over the driver's callback.
        VLOG_INFO("Toggling default system output.. Skipped: a start is under way");
        return;
    }
    isStarting_ = false;  // a start whose driver never showed up is over
    auto driver = driverDevice();
    if (!driver) {
        VLOG_ERROR("Toggling default system output.. Failed: BrennLoop device isn't set!");
        return;
    }
    isTogglingOutput_ = true;
    std::weak_ptr<AudioController> weak = weak_from_this();
    auto done = [weak] {
        if (auto self = weak.lock()) {
            self->isTogglingOutput_ = false;
            VLOG_INFO("Toggling default system output.. Done");
        }
    };
    // The driver being the default output is what counts as on. Switching off hands the output
    // back to the listening device, switching on runs a full start.
    if (driver->isDefaultOutputDevice())
        stop(true, done);
    else
        start(done);
    VLOG_INFO("Toggling default system output.. Exit");
}

// The first profile creates the processing controller, later ones are passed on to the existing
// one. Null parameters are ignored, and nothing is applied while the driver is missing.
void AudioController::update(const std::shared_ptr<DspParametersSet>& parameters) {
    if (!parameters) return;
    const std::string p = "Updating parameters: " + parameters->description() + "...";
    VLOG_INFO(p);
    auto driver = driverDevice();
    if (!driver) {
        VLOG_ERROR(p + " Failed: driver is not found!");
        return;
    }
    if (brennProcessingController_) {
        VLOG_INFO(p + " Updating processing controller");
        brennProcessingController_->realtimeTuningHelper()->update(parameters);
    } else {
        VLOG_INFO(p + " Processing controller is empty, creating new");
        auto rate = driver->actualSampleRate();
        // Without a usable rate no controller is created; the next call finds it still empty and
        // tries again.
        if (!rate || !std::isfinite(*rate) || *rate < 1) return;
        brennProcessingController_ =
            std::make_shared<BrennProcessingController>(parameters, static_cast<std::uint32_t>(*rate));
        // A wireless device chosen before the first profile still needs its clipping.
        if (selectedDevice_) brennProcessingController_->setApplyHardClipping(isBluetooth(*selectedDevice_));
        // Published last, with release order, so that the render thread sees either null or a
        // fully built controller, including its clipping setting.
        renderProcessing_.store(brennProcessingController_.get(), std::memory_order_release);
    }
    VLOG_INFO(p + " Done");
}

// ---------------------------------------------------------------- render thread

void AudioController::process(float* left, float* right, std::uint32_t frames) noexcept {
    // Pairs with the release store in update. Until the first profile arrives the pointer is null
    // and the samples pass through unchanged.
    auto* processing = renderProcessing_.load(std::memory_order_acquire);
    if (!renderMeasuring_.load(std::memory_order_relaxed)) {
        if (processing && left) processing->process(left, right, frames);
        return;
    }
    // A new generation means the statistics were reset, so the time summed up so far belongs to
    // the old period and is thrown away.
    auto generation = cycleGeneration_.load(std::memory_order_acquire);
    if (generation != rtGeneration_) {
        rtGeneration_ = generation;
        rtCycleDurations_ = 0;
    }
    // A sum of zero marks the beginning of a window, the only point where a new length is taken
    // over. A changed rate therefore never alters a window halfway.
    if (rtCycleDurations_ == 0) rtCycleFramesLeft_ = cycleWindowFrames_.load(std::memory_order_relaxed);
    auto begin = std::chrono::steady_clock::now();
    if (processing && left) processing->process(left, right, frames);
    auto end = std::chrono::steady_clock::now();
    rtCycleDurations_ += std::chrono::duration<double>(end - begin).count();
    // With a window of 48000 frames and 512 per call, 94 calls fill it: 93 give 47616, the next
    // one 48128. The frames beyond the window are not carried over.
    rtCycleFramesLeft_ -= frames;
    if (rtCycleFramesLeft_ < 1) {
        // Handed over through the queue, because the vector of results is read and cleared outside
        // the render thread. The generation goes along so that the reader can recognise outdated
        // entries.
        cycleQueue_.push({generation, rtCycleDurations_});
        rtCycleDurations_ = 0;
    }
}

// ---------------------------------------------------------------- cycle-time measurement

void AudioController::updateCycleWindowFrames() {
    auto driver = driverDevice();
    auto rate = driver ? driver->actualSampleRate() : std::nullopt;
    // The window is as many frames as the driver plays in one second. With an unreadable rate it
    // is 0, and each render call then closes a window of its own.
    cycleWindowFrames_.store(rate && std::isfinite(*rate) ? static_cast<std::int64_t>(*rate) : 0,
                             std::memory_order_relaxed);
}

void AudioController::drainCycleQueue() {
    // Entries of an older generation are taken out of the queue as well but not kept, so that they
    // do not occupy space in it.
    auto current = cycleGeneration_.load(std::memory_order_relaxed);
    for (CycleEntry entry; cycleQueue_.pop(entry);)
        if (entry.generation == current) processorsCycleTimes_.push_back(entry.seconds);
}

const std::vector<double>& AudioController::processorsCycleTimes() {
    // Draining first brings the list up to date. The caller gets a reference to the member itself,
    // so its contents change with the next drain or reset.
    drainCycleQueue();
    return processorsCycleTimes_;
}

void AudioController::resetCycleStatistics() {
    // The generation rises before the queue is drained. Whatever is queued then counts as
    // outdated, and so does a result the render thread pushes later for a window it began before
    // the reset.
    cycleGeneration_.fetch_add(1, std::memory_order_release);
    drainCycleQueue();
    processorsCycleTimes_.clear();
    updateCycleWindowFrames();
}

void AudioController::setShouldMeasureCycleDuration(bool measure) {
    shouldMeasureCycleDuration_ = measure;
    if (!measure) {
        // The render thread is told to stop measuring before the results are cleared.
        renderMeasuring_.store(false, std::memory_order_relaxed);
        averageCycleDurationStream_.reset();
        resetCycleStatistics();
        return;
    }
    // The window length is in place before measuring is switched on, so that the first window does
    // not run with an old one.
    updateCycleWindowFrames();
    renderMeasuring_.store(true, std::memory_order_relaxed);
    // The controller owns this stream, so a strong pointer in the closure would keep both alive
    // forever. If the controller is gone, an empty sample is delivered.
    std::weak_ptr<AudioController> weak = weak_from_this();
    averageCycleDurationStream_ =
        foundation::Observable<std::int64_t>::interval(1.0).map([weak](const std::int64_t&) {
            auto self = weak.lock();
            return self ? self->currentCycleDurations() : CycleDurationSample{};
        });
}

CycleDurationSample AudioController::currentCycleDurations() {
    // Covers every window since the last reset, not just the newest one, so the values settle as
    // more windows come in.
    const auto& times = processorsCycleTimes();
    CycleDurationSample sample;
    if (times.empty()) return sample;
    auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    sample.min = *lo;
    sample.max = *hi;
    // Minimum and maximum are always given, the average only while measuring and processing are
    // both on; otherwise it keeps its default.
    if (shouldMeasureCycleDuration_ && brennProcessingController_ && brennProcessingController_->isProcessingEnabled()) {
        double sum = 0;
        for (double t : times) sum += t;
        sample.avg = sum / static_cast<double>(times.size());
    }
    return sample;
}

// ---------------------------------------------------------------- device stack and switching

void AudioController::appendToStack(const CoreAudioDevice& device) {
    VLOG_INFO("Appending device to stack: " + device.description());
    auto uid = device.uid();
    // Earlier entries with the same UID go first, so a device appears once and moves to the top:
    // [A, B] with A appended becomes [B, A].
    std::erase_if(lastKnownDeviceStack_, [&](const CoreAudioDevice& d) { return d.uid() == uid; });
    lastKnownDeviceStack_.push_back(device);
}

void AudioController::removeFromStack(const CoreAudioDevice& device) {
    VLOG_INFO("Removing device from stack: " + device.description());
    // Compares whole devices, unlike appendToStack, which goes by UID; a device that is not on the
    // stack is only logged.
    auto it = std::find(lastKnownDeviceStack_.begin(), lastKnownDeviceStack_.end(), device);
    if (it == lastKnownDeviceStack_.end()) {
        VLOG_INFO("Removing device from stack: " + device.description() + ". Skipped: not found");
        return;
    }
    lastKnownDeviceStack_.erase(it);
}

bool AudioController::removeFirstStackEntry(const std::optional<std::string>& uid) {
    // Searches from the oldest entry and removes one at most; the result tells whether there was
    // one.
    auto it = std::find_if(lastKnownDeviceStack_.begin(), lastKnownDeviceStack_.end(),
                           [&](const CoreAudioDevice& d) { return d.uid() == uid; });
    if (it == lastKnownDeviceStack_.end()) return false;
    lastKnownDeviceStack_.erase(it);
    return true;
}

// Takes entries off the top until one matches a device that is present. Each round shortens the
// stack, so the loop ends at the fallback at the latest. The returned device is off the stack
// until passthrough appends it again.
std::optional<CoreAudioDevice> AudioController::getLastKnownDeviceFromStack() {
    while (true) {
        VLOG_INFO("Getting last known device from stack..");
        if (lastKnownDeviceStack_.empty()) return fallbackOutputDevice();
        auto entry = lastKnownDeviceStack_.back();
        lastKnownDeviceStack_.pop_back();
        VLOG_INFO("Last known device: " + std::to_string(entry.id()) + " - " + entry.name());
        auto entryUID = entry.uid();
        auto entryName = entry.name();
        for (auto& d : CoreAudioDevice::suitableOutputDevices()) {
            // The name also counts, so a device that came back under another UID is still found.
            // The device from the current list is returned, not the remembered entry, which may be
            // outdated.
            if (d.uid() == entryUID || d.name() == entryName) {
                VLOG_INFO("Getting last known device from stack.. Found: " + d.description());
                return d;
            }
        }
        VLOG_INFO("Last known device is not currently available, trying next");
    }
}

// The device of the last run when it is present, else the built-in output, else the
// best real output there is (machines with only USB, Bluetooth or HDMI outputs).
std::optional<CoreAudioDevice> AudioController::fallbackOutputDevice() {
    // An empty stored value counts as none. A stored device that is currently not listed is passed
    // over without being erased from the settings, so it is found again on a later call.
    if (auto stored = defaults().stringForKey(std::string(UserSettings::lastListeningDevice.rawValue()));
        stored && !stored->empty()) {
        for (auto& d : CoreAudioDevice::suitableOutputDevices())
            if (d.uid() == *stored) {
                VLOG_INFO("Getting last known device from stack.. Stored listening device: " + d.description());
                return d;
            }
    }
    if (auto builtIn = CoreAudioDevice::builtInOutputDevice()) return builtIn;
    auto best = CoreAudioDevice::bestOutputDevice();
    if (best) VLOG_INFO("Getting last known device from stack.. No built-in output, using: " + best->description());
    return best;
}

void AudioController::restartPassthrough(const CoreAudioDevice& device, bool showAlerts,
                                         std::function<void()> completion) {
    // The caller's completion takes no result, so it runs after a successful and after a failed
    // start alike.
    restart(device, showAlerts, [completion](bool) {
        if (completion) completion();
    });
}

void AudioController::restart(const CoreAudioDevice& device, bool showAlerts, PassthroughCompletion completion) {
    // The flag goes up and the observers go quiet before the engines stop, so that the gap between
    // the two setups triggers no reaction of its own.
    flags_.ignoreEvents = true;
    stopDriverObservers();
    stopHardwareDeviceObservers();
    std::weak_ptr<AudioController> weak = weak_from_this();
    stopEngines([weak, device, showAlerts, completion] {
        auto self = weak.lock();
        if (!self) return;
        self->isAudioEngineRunning_ = false;
        // A short pause after the release before the devices are used again. Counting the steps of
        // stopEngines, the new start begins about 0.6 seconds after the call.
        foundation::mainQueue().after(0.2, [self, device, showAlerts, completion] {
            self->setupDriverObservers();
            self->passthrough(device, showAlerts, 0, completion);
        });
    });
}

void AudioController::selectOutput(const CoreAudioDevice& device) {
    const std::string desc = device.description();
    VLOG_INFO("Selecting new output device: " + desc + "..");
    // Both tests come before the restart, so a useless choice leaves the engine playing on the
    // present device.
    if (!device.isSuitableOutput()) {
        VLOG_ERROR("Selecting new output device: " + desc + ".. Failed: device is not suitable for BrennLoop!");
        return;
    }
    if (!device.isAlive()) {
        VLOG_ERROR("Selecting new output device: " + desc + ".. Failed: device is not alive!");
        return;
    }
    restartPassthrough(device, true, [desc] { VLOG_INFO("Selecting new output device: " + desc + ".. Done"); });
}

void AudioController::handleSwitch(const CoreAudioDevice& device) {
    // The user's preference decides whether a new device is ignored, asked about or taken over at
    // once. A stored number that matches no type switches nothing.
    auto raw = defaults().integerForKey(std::string(UserSettings::deviceAutoSwitchType.rawValue()));
    auto type = deviceAutoSwitchTypeFromRawValue(raw);
    if (!type) {
        VLOG_ERROR("Handling device switch.. Failed to get Auto Device Switch type preference!");
        return;
    }
    switch (*type) {
        case DeviceAutoSwitchType::manual:
            VLOG_INFO("Handling device switch.. Automatic Device Switch skipped due to 'manual' setting");
            return;
        case DeviceAutoSwitchType::semiAuto: {
            VLOG_INFO("Handling device switch.. Showing switch prompt for device: " + device.name() +
                      ", UID: " + device.uid().value_or("<Unknown UID>"));
            std::weak_ptr<AudioController> weak = weak_from_this();
            AudioDialogs::shared()->showSwitchPrompt(device.name(), [weak, device](bool yes) {
                auto self = weak.lock();
                // The prompt may be answered much later, so the device has to be alive at that
                // moment, and the controller must still exist.
                if (yes && self && device.isAlive()) self->selectOutput(device);
            });
            return;
        }
        case DeviceAutoSwitchType::automatic:
            VLOG_INFO("Handling device switch.. Automatically switched to " + device.name());
            selectOutput(device);
            return;
    }
}

void AudioController::handleDefaultOutputChange() {
    auto driver = driverDevice();
    // While the driver is away the change says nothing about what the user wants, so nothing is
    // started, stopped or published.
    if (!driver || !driver->isAlive()) return;
    auto current = CoreAudioDevice::defaultOutputDevice();
    if (!current) {
        VLOG_INFO("System default output device changed to: none");
        isBrennLoopDefaultOutputSubject.onNext(false);
        return;
    }
    VLOG_INFO("System default output device changed to: " + current->description());
    // Timings from before the switch would distort those after it.
    resetCycleStatistics();
    driverStateChanged();
    bool isDriver = current->isLoopbackDriver();
    bool inputRunning = inputAudio_ && inputAudio_->isRunning();
    bool outputRunning = outputAudio_ && outputAudio_->isRunning();
    // The flag is up only for the two seconds after a start. In that time a switch away is undone
    // and not published, so observers do not see the output flicker.
    if (!isDriver && inputRunning && outputRunning && shouldKeepBrennLoopAsDefaultOutput_) {
        VLOG_INFO("System default output switched from BrennLoop when it really should not. Resetting output back to "
                  "BrennLoop..");
        CoreAudioDevice::setDefaultOutputDevice(*driver);
        return;
    }
    // The driver is asked again, and the answer is published in place of the value read at the
    // top.
    auto again = driverDevice();
    isBrennLoopDefaultOutputSubject.onNext(again && again->isDefaultOutputDevice());
    // The driver was chosen in the system settings while nothing ran. The running flag excludes
    // the controller's own switch, since passthrough raises it before making the driver the
    // default.
    if (isDriver && !isAudioEngineRunning_ && !inputRunning && !outputRunning) {
        VLOG_INFO("System default output changed to BrennLoop outside of the app, starting AudioEngine.. ");
        start(nullptr);
        return;
    }
    // Another output was chosen in the system settings. It is kept, hence stop(false): handing the
    // output to the last known device would override that choice.
    if (!isDriver && isAudioEngineRunning_ && inputRunning && outputRunning) {
        VLOG_INFO("System default output switched from BrennLoop outside of the app, stopping AudioEngine.. ");
        flags_.ignoreEvents = true;
        stop(false, nullptr);
        return;
    }
    // The observer belongs to the previous default output; left in place, it would go on posting
    // the volume of a device no longer in use.
    if (currentVolumeObserver_) {
        currentVolumeObserver_->dispose();
        currentVolumeObserver_.reset();
    }
    if (isDriver) return;
    // Posted once right away, since the observer below reports only later changes.
    if (auto volume = current->virtualMainVolume(output)) post(static_cast<double>(*volume));
    std::weak_ptr<AudioController> weak = weak_from_this();
    currentVolumeObserver_ = deviceListener_.addObserver(notif::volumeChanged, *current, [weak](const CoreAudioDevice& d) {
        if (auto self = weak.lock()) self->handleDefaultOutputVolumeChange(d);
    });
}

void AudioController::handleDefaultOutputVolumeChange(const CoreAudioDevice& device) {
    auto volume = device.virtualMainVolume(output);
    // A device without a readable volume posts nothing, so listeners keep the last value they
    // received.
    if (!volume) return;
    VLOG_INFO("Handle " + notif::volumeChanged + " notification for device: " + device.description() +
              ". Processing is off!");
    post(static_cast<double>(*volume));
}

// ---------------------------------------------------------------- delegate

std::optional<float> AudioController::storedUserVolume(const CoreAudioDevice& device) const {
    auto uid = device.uid();
    auto volumes = defaults().dictionaryForKey(kUserVolumesKey);
    if (!uid || !volumes) return std::nullopt;
    auto it = volumes->find(*uid);
    if (it == volumes->end()) return std::nullopt;
    std::optional<double> value;
    // Integers are accepted too, because a volume of exactly 0 or 1 may be stored as a whole
    // number.
    if (auto* d = it->second.doubleValue()) value = *d;
    else if (auto* i = it->second.integerValue()) value = static_cast<double>(*i);
    // A value outside 0 to 1 is discarded and not clamped: a damaged 50 must not turn into full
    // volume.
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 1) {
        VLOG_WARNING("Stored volume for device " + *uid + " is not a volume, ignored");
        return std::nullopt;
    }
    return static_cast<float>(*value);
}

void AudioController::storeUserVolume(const CoreAudioDevice& device, float volume) {
    auto uid = device.uid();
    // Without a UID there is no key to store under, and a volume that is not finite would spoil
    // the entry.
    if (!uid || !std::isfinite(volume)) return;
    auto volumes = defaults().dictionaryForKey(kUserVolumesKey).value_or(foundation::Value::Dictionary{});
    // Four decimals remove the noise of widening a float: 0.35f becomes 0.34999999 as a double and
    // is stored as 0.35. The same volume thus compares equal the next time, and the write below is
    // skipped.
    double rounded = std::round(static_cast<double>(std::clamp(volume, 0.0f, 1.0f)) * 10000.0) / 10000.0;
    if (auto it = volumes.find(*uid); it != volumes.end() && it->second.doubleValue() &&
                                      *it->second.doubleValue() == rounded)
        return;
    volumes[*uid] = foundation::Value(rounded);
    // The whole dictionary is written back, with the entries of other devices unchanged.
    defaults().set(kUserVolumesKey, foundation::Value(std::move(volumes)));
}

void AudioController::hideSwitchPromptIfNeeded() { AudioDialogs::shared()->hideSwitchPromptIfNeeded(); }
void AudioController::publishDevices(const std::vector<CoreAudioDevice>& devices) { devicesUpdatedSubject.onNext(devices); }
void AudioController::publishSelectedDevice(const std::optional<CoreAudioDevice>& device) {
    selectedDeviceUpdatedSubject.onNext(device);
}
void AudioController::deviceStateChanged() {
    if (deviceStateChangedCallback) deviceStateChangedCallback();
}
void AudioController::driverStateChanged() {
    if (driverStateChangedCallback) driverStateChangedCallback();
}
// Without a playback engine the gain reads 0, and the setters below drop their value without
// keeping it for a later engine.
double AudioController::volumeGain() const { return outputAudio_ ? outputAudio_->volumeGain() : 0.0; }
void AudioController::setVolumeGain(double gain) {
    if (outputAudio_) outputAudio_->setVolumeGain(gain);
}
void AudioController::setVolumeMuted(bool muted) {
    if (outputAudio_) outputAudio_->setMuted(muted);
}

// ---------------------------------------------------------------- state table

std::string AudioController::stateDescription() const {
    const std::string rule = " " + std::string(56, '-');
    const std::string separator = " " + std::string(14, '-') + "|" + std::string(25, '-') + "|" + std::string(15, '-');
    std::string out = "\n" + rule + "\n" + "     Source    |        Parameter        |     Value\n" + separator + "\n";
    std::string lastGroup;
    auto row = [&](const std::string& group, const std::string& parameter, const std::string& value) {
        // A separator is drawn whenever the group changes, so the rows of one group have to be
        // added together.
        if (!lastGroup.empty() && group != lastGroup) out += separator + "\n";
        lastGroup = group;
        out += "  " + padded(group, 13) + "| " + padded(parameter, 24) + "| " + value + "\n";
    };
    auto driver = driverDevice();
    row("Audio Engine", "Selected Device", selectedDevice_ ? selectedDevice_->description() : "Not Set");
    row("Audio Engine", "isDefaultSystemOutput", flag(driver && driver->isDefaultOutputDevice()));
    row("Audio Engine", "isAudioEngineRunning", flag(isAudioEngineRunning_));
    row("Audio Engine", "isAudioSystemRestarting", flag(observers_->isAudioSystemRestarting()));

    // Turns latency from frames into seconds: 480 frames at 48000 give 0.01. A missing device or
    // an unusable rate gives 0.
    auto latencyOver = [](const std::optional<CoreAudioDevice>& d) {
        if (!d) return 0.0;
        auto rate = d->actualSampleRate();
        return rate && *rate > 0 ? static_cast<double>(d->totalLatency(output)) / *rate : 0.0;
    };
    row("BrennLoop", "Is Shown", flag(BrennLoop::isShown()));
    row("BrennLoop", "Latency", std::to_string(driver ? driver->totalLatency(output) : 0));
    row("BrennLoop", "Presentational Latency", dbl(latencyOver(driver)));
    row("BrennLoop", "Buffer Frame Size",
        std::to_string(driver ? driver->hal::AudioDevice::bufferFrameSize(output).value_or(0) : 0));
    row("BrennLoop", "Possible Buffer Sizes", sizes(driver ? driver->bufferFrameSizes(output) : std::nullopt));
    // Here and below -1 stands for a number that cannot be read or belongs to an engine that does
    // not exist, which tells it apart from a real 0.
    row("BrennLoop", "Actual Sample Rate", dbl(driver ? driver->actualSampleRate().value_or(-1.0) : -1.0));
    row("BrennLoop", "Safety Offset", std::to_string(driver ? driver->safetyOffset(output).value_or(0) : 0));
    auto driverVolume = driver ? driver->virtualMainVolume(output) : std::nullopt;
    row("BrennLoop", "Volume Gain",
        dbl(driverVolume ? std::round(static_cast<double>(*driverVolume) * 10000.0) / 10000.0 : -1.0));
    row("BrennLoop", "Is Muted", flag(driver && driver->isOutputMuted()));

    std::string format = inputAudio_ ? inputAudio_->formatDescription() : std::string();
    row("Input Audio", "Source", inputAudio_ ? inputAudio_->source().description() : "Not Set");
    row("Input Audio", "Format", format.empty() ? "Not Set" : format);
    row("Input Audio", "Last Sample Time", dbl(inputAudio_ ? inputAudio_->lastSampleTime() : -1.0));

    // Taken from the playback engine, not from selectedDevice_, so the table shows when the two
    // differ during a change of device.
    std::optional<CoreAudioDevice> device = outputAudio_ ? std::optional(outputAudio_->device()) : std::nullopt;
    row("Output Audio", "Device", device ? device->description() : "Not Set");
    row("Output Audio", "Presentational Latency", dbl(latencyOver(device)));
    row("Output Audio", "Buffer Frame Size",
        std::to_string(device ? device->hal::AudioDevice::bufferFrameSize(output).value_or(0) : 0));
    row("Output Audio", "Possible Buffer Sizes", sizes(device ? device->bufferFrameSizes(output) : std::nullopt));
    row("Output Audio", "Sample Rate", dbl(device ? device->actualSampleRate().value_or(-1.0) : -1.0));
    row("Output Audio", "Last Sample Time", dbl(outputAudio_ ? outputAudio_->lastSampleTime() : -1.0));
    row("Output Audio", "Sample Offset", dbl(outputAudio_ ? outputAudio_->sampleOffset() : -1.0));
    row("Output Audio", "Safety Offset", dbl(outputAudio_ ? outputAudio_->safetyOffset() : -1.0));
    row("Output Audio", "Volume Gain", dbl(outputAudio_ ? outputAudio_->volumeGain() : -1.0));
    row("Output Audio", "isMuted", flag(outputAudio_ && outputAudio_->isMuted()));

    out += rule + "\n\n\n";
    out += "                   Input Audio Engine:\n";
    out += "  " + (inputAudio_ ? inputAudio_->engineDescription() : std::string("Not Set")) + "\n\n";
    out += "                   Output Audio Engine:\n";
    out += "  " + (outputAudio_ ? outputAudio_->engineDescription() : std::string("Not Set"));
    return out;
}

}  // namespace app
