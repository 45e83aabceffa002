// aurvane-velliq: brings the process up (logging, the services, settings, audio engine),
// runs the main run loop, and on SIGINT/SIGTERM hands the system output back before it
// exits.
#include <signal.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/audio/audio_controller.h"
#include "app/audio/audio_feature_service.h"
#include "app/controls/utilities/app_info.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/selected_profile_applier.h"
#include "app/shell/crash_reporter.h"
#include "app/shell/feedback_helper.h"
#include "app/shell/logging_service.h"
#include "app/shell/open_at_login_controller.h"
#include "app/shell/single_instance.h"
#include "app/shell/services.h"
#include "app/shell/user_settings.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "app/tracking/usage_tracking_helper.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/pulse_audio_backend.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"

namespace {

constexpr double kQuitTimeout = 10.0;  // seconds the engine gets to hand the output back

std::string repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

std::string systemVersion() {
    utsname name{};
    if (uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release;
}

// The sound server when one answers, the simulated devices otherwise.
void chooseAudioBackend() {
    if (auto pulse = hal::PulseAudioBackend::create()) {
        VLOG_INFO("Audio backend: sound server (" + pulse->serverDescription() + ")");
        hal::AudioSystem::setShared(hal::AudioSystem::create(pulse));
        return;
    }
    VLOG_WARNING("Audio backend: simulated devices (no sound server reachable)");
    hal::SimAudioBackend::Options options;
    options.clock = hal::SimClockMode::realTime;
    hal::AudioSystem::setShared(hal::AudioSystem::create(hal::SimAudioBackend::create(options)));
}

}  // namespace

int main(int, char**) {
    // Signals are taken by one waiting thread; block them before any other thread starts.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    auto& loop = foundation::RunLoop::main();

    app::LoggingService::shared();

    // One copy per user: a later launch asks the running one to come forward and ends.
    auto instance = app::SingleInstance::acquire(app::SingleInstance::defaultSocketPath(), [] {
        app::Services::shared().tracking->track(app::AppEventsTracking::shouldHandleReopen().name());
    });
    if (instance.role == app::SingleInstance::Role::handedOver) {
        VLOG_INFO("Aurvane Velliq is already running: asked it to come forward");
        foundation::Logger::shared().flush();
        return 0;
    }

    VLOG_INFO("\n\n" + repeat("\U0001F53B", 55));

    // Our own crash reports: what an earlier run left is kept with its logs.
    const auto previousRun =
        app::CrashReporter::install(app::CrashReporter::defaultCrashesDirectory(), app::LoggingService::shared().logData());
    if (previousRun.crashed) VLOG_VERBOSE("\U0001F4A5 Application recovers from a crash \U0001F4A5");

    // The engine the services create needs its devices.
    chooseAudioBackend();

    auto& services = app::Services::shared();
    app::AudioFeatureService::setShared(app::AudioFeatureService::create(
        services.audio, [](bool isAudible) { app::UsageTrackingHelper::shared().updateUsage(isAudible); }));

    app::OpenAtLoginController::sharedController();
    std::weak_ptr<app::UserService> weakUser = services.user;
    app::FeedbackHelper::shared().setAccountEmailProvider([weakUser]() -> std::optional<std::string> {
        auto user = weakUser.lock();
        return user ? user->authorizedUserEmail() : std::nullopt;
    });

    app::UserSettings::registerDefaults();

    const std::string infoBanner = "\n\n" + repeat("\u2139\uFE0F", 39);
    VLOG_INFO(infoBanner);
    VLOG_INFO("Aurvane Velliq v" + app::appVersion() + " (" + app::appBuildNumber() + ")");
    VLOG_INFO("Linux: " + systemVersion());
    VLOG_INFO("HW Model: " + app::hardwareModel());
    const auto email = services.user ? services.user->authorizedUserEmail() : std::nullopt;
    VLOG_INFO("Account: " + email.value_or("not authorized"));
    VLOG_INFO(infoBanner);
    VLOG_INFO("Application did finish launching");

    services.tracking->track(app::AppEventsTracking::launch().name());

    // Until a profile is applied the audio passes through unprocessed. The stored
    // selection is honoured only while signed in: the synchroniser owns it.
    std::weak_ptr<app::AudioController> weakAudio = services.audio;
    std::weak_ptr<app::DSPService> weakDsp = services.dsp;
    auto profileApplier = app::SelectedProfileApplier::create(
        services.dsp->cache(),
        [weakDsp]() -> std::optional<std::string> {
            auto dsp = weakDsp.lock();
            auto synchronizer = dsp ? dsp->synchronizer() : nullptr;
            return synchronizer ? synchronizer->selectedProfileId() : std::nullopt;
        },
        [weakAudio](const std::shared_ptr<app::DspParametersSet>& profile) {
            if (auto controller = weakAudio.lock()) controller->update(profile);
        });
    std::weak_ptr<app::SelectedProfileApplier> weakApplier = profileApplier;
    services.audio->start([weakApplier] {
        if (auto applier = weakApplier.lock()) applier->applySelected();
    });

    std::atomic<int> signalsSeen{0};
    std::thread signalWaiter([&] {
        for (;;) {
            int signal = 0;
            if (sigwait(&quitSignals, &signal) != 0) continue;
            if (signalsSeen.fetch_add(1) > 0) {
                VLOG_ERROR("Second quit signal: exiting without the audio hand-over");
                foundation::Logger::shared().flush();
                std::_Exit(1);
            }
            foundation::mainQueue().async([&loop, weakAudio, signal] {
                VLOG_INFO("Application should terminate (signal " + std::to_string(signal) + ")");
                VLOG_INFO("Postponing termination until AudioController finishes its cleanup");
                auto controller = weakAudio.lock();
                if (!controller) {
                    loop.stop();
                    return;
                }
                controller->quit([&loop] {
                    VLOG_INFO("Ready to quit.. Sending ApplicationShouldTerminate message");
                    loop.stop();
                });
                foundation::mainQueue().after(kQuitTimeout, [&loop] {
                    VLOG_ERROR("Audio engine did not finish its cleanup in time, quitting anyway");
                    loop.stop();
                });
            });
            return;
        }
    });

    loop.run();

    VLOG_INFO("Application will terminate");
    services.tracking->track(app::AppEventsTracking::willTerminate().name());
    // The services live for the whole process, so the engine and its devices stay;
    // only the profile writes still queued are let finish before exit.
    if (auto cache = services.dsp->cache()) cache->waitForPendingWrites();
    foundation::Logger::shared().flush();
    signalWaiter.join();
    instance.instance.reset();
    app::CrashReporter::uninstall();
    return 0;
}
