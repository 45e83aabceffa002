// The tuning window end to end, in this process: the e-mail login window and the
// account service, the hearing-profile service (synchroniser, encrypted cache, live
// list) against velliq-dev-backend, the audio engine on the private sound server of
// tests/support/with-pulse, and the window on the Qt backend under Xvfb, driven as a
// user would drive it. The secrets go to the private keyring of tests/support/with-keyring.
//
// What the listening sink receives is measured per band: a multi-tone is played into
// LoopbackDevice, the listening sink's monitor recorded, and each tone's level compared
// with the same signal rendered offline through the DSP with the profile's own values.
#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/account_windows/account_screen_support.h"
#include "app/account_windows/login_view_controller.h"
#include "app/account/online_user_service.h"
#include "app/account/reachability_service.h"
#include "app/audio/audio_controller.h"
#include "app/audio/audio_pipeline.h"
#include "app/audio/brenn_loop.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/audio/processing_calculator.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/online_dsp_service.h"
#include "app/common/hint_flags.h"
#include "app/desktop/services.h"
#include "app/shell/transitions_mediator.h"
#include "app/tracking/tracking_service.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "app/tuning/realtime_tuning_mapping_parameter.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "app/tuning_window/tuning_popovers.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/pulse_audio_backend.h"
#include "configuration/server_option.h"
#include "dsp/audio_processor_bridge.h"
#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"
#include "kestro_client/swagger_client_api.h"
#include "support/child_process.h"
#include "support/dev_backend_process.h"
#include "support/recording_tracking.h"
#include "support/sound_measure.h"
#include "ui/popover.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"
#include "ui/controls.h"
#include "ui/window.h"
#include "ui/window_controller.h"

namespace {

using app::DspParametersSet;
using app::RealtimeTuningMappingParameter;
using Channel = DspParametersSet::Key::Channel;

constexpr double kRate = 48000;
constexpr const char* kEmail = "listener@example.org";
constexpr const char* kPassword = "Kitchen-pw-42";
// One tone in each of five bands, each at -30 dBFS: quiet enough that no profile
// reaches the output limiter's hard end.
const std::vector<double> kTones = {250, 500, 1000, 2000, 4000};
constexpr float kToneAmplitude = 0.0316f;
// How far a received band may be from the offline rendering: the path adds a
// resampler whose rate is corrected all the time.
constexpr double kBandToleranceDb = 1.5;
// Each measurement: this much of the signal, after a second for the profile to settle.
constexpr double kMeasuredSeconds = 1.5;

const std::set<std::string> kSampleNames = {"1 - Light Speech Clarity", "2 - Speech Clarity",
                                            "3 - Enhanced Speech Clarity", "4 - Louder and Slight",
                                            "5 - Louder and Fuller", "6 - Strong Speech",
                                            "7 - Stronger Speech"};

const auto kStart = std::chrono::steady_clock::now();

void step(const std::string& text) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
    std::printf("[%7.2f s] %s\n", t, text.c_str());
    std::fflush(stdout);
}

// Qt's event loop drives the main run loop (and with it every completion); polls with a limit.
bool serve(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        foundation::RunLoop::main().processDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string run(const std::string& command) { return test_support::shellOutput(command); }

// ------------------------------------------------------------------ signals and levels

std::vector<float> multiTone(double seconds) {
    std::vector<float> mono(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const double t = double(i) / kRate;
        double v = 0;
        for (double f : kTones) v += std::sin(2 * M_PI * f * t);
        mono[i] = static_cast<float>(kToneAmplitude * v);
    }
    return mono;
}

using test_support::toneLevelDb;

// The rate correction may shift a tone by a few hertz: the strongest nearby frequency
// of each eighth of a second. A busy machine may drop a block now and then, which only
// ever lowers a piece, so the upper quartile of the pieces stands for the band.
double bandLevelDb(const std::vector<float>& x, std::size_t from, std::size_t count, double frequency) {
    const auto piece = static_cast<std::size_t>(kRate / 8);
    std::vector<double> pieces;
    for (std::size_t at = from; at + piece <= from + count; at += piece) {
        double best = -200;
        for (double f = frequency - 12; f <= frequency + 12; f += 2) best = std::max(best, toneLevelDb(x, at, piece, f));
        pieces.push_back(best);
    }
    if (pieces.empty()) return -200;
    std::sort(pieces.begin(), pieces.end());
    return pieces[pieces.size() * 3 / 4];
}

using Levels = std::map<double, double>;  // tone -> dBFS

Levels levels(const std::vector<float>& mono, std::size_t from, std::size_t count) {
    Levels out;
    for (double f : kTones) out[f] = bandLevelDb(mono, from, count, f);
    return out;
}

std::string describe(const Levels& l) {
    std::string s;
    for (const auto& [f, db] : l) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%s%.0f Hz %.1f dB", s.empty() ? "" : ", ", f, db);
        s += buffer;
    }
    return s;
}

// The signal through one ear's DSP with the set's own values for that ear, as the key
// table of the processing calculator maps them: what the profile says the ear gets.
Levels expectedLevels(const DspParametersSet& set, Channel ear) {
    dsp::AudioProcessorBridge processor(static_cast<uint64_t>(kRate));
    for (const auto& parameter : set.parameters()) {
        const auto signal = parameter->key().signalType();
        if (!signal || signal->channel() != ear) continue;
        if (auto path = app::ProcessingCalculator::dspPath(*parameter)) processor.tuneParameter(*path, parameter->value());
    }
    auto signal = multiTone(4.0);
    for (std::size_t at = 0; at < signal.size(); at += 512)
        processor.processData(signal.data() + at, static_cast<uint32_t>(std::min<std::size_t>(512, signal.size() - at)));
    const auto window = static_cast<std::size_t>(kMeasuredSeconds * kRate);
    return levels(signal, signal.size() - window, window);
}

void writeStereoRaw(const std::filesystem::path& path, const std::vector<float>& mono) {
    std::vector<float> frames(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) frames[2 * i] = frames[2 * i + 1] = mono[i];
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size() * sizeof(float)));
}

std::vector<float> readChannel(const std::filesystem::path& path, int channel) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frames = bytes.size() / (2 * sizeof(float));
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        std::memcpy(&out[i], bytes.data() + (2 * i + static_cast<std::size_t>(channel)) * sizeof(float), sizeof(float));
    return out;
}

std::optional<std::size_t> onset(const std::vector<float>& x, float threshold) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return std::nullopt;
}

// ------------------------------------------------------------------ the app's parts

class FixedReachability : public app::ReachabilityService {
public:
    app::Reachability::Connection currentStatus() const override { return app::Reachability::Connection::wifi; }
};

// One launch of the app's services and its tuning window, torn down in reverse.
struct AppRun {
    std::unique_ptr<app::Services> services;
    std::shared_ptr<app::OnlineUserService> user;
    std::shared_ptr<app::OnlineDSPService> dsp;
    std::shared_ptr<app::AudioController> audio;
    std::shared_ptr<RecordingBackEnd> events = std::make_shared<RecordingBackEnd>();
    std::shared_ptr<app::TrackingService> tracking;
    std::shared_ptr<app::RealtimeTuningViewController> screen;
    std::shared_ptr<ui::WindowController> windowController;
    std::vector<std::string> alerts;  // the window's one-button alerts
    int wizardStarts = 0, tipsStarts = 0;

    bool launch() {
        alerts.clear();
        wizardStarts = tipsStarts = 0;
        hal::AudioSystem::setShared(hal::AudioSystem::create(hal::PulseAudioBackend::create()));
        app::BrennLoop::resetForTesting();
        // The services in the app's order: the profile store learns from the account
        // service whether a session came back from the keyring.
        app::Services::Factories factories;
        factories.user = [] { return std::make_shared<app::OnlineUserService>(); };
        factories.reachability = [] { return std::make_shared<FixedReachability>(); };
        factories.dsp = [](bool signedIn) { return std::make_shared<app::OnlineDSPService>(signedIn); };
        factories.audio = [] {
            return app::AudioController::create(
                {std::make_shared<app::DefaultAudioPipelineFactory>(app::OutputAudioOptions{}), nullptr});
        };
        factories.tracking = [this](const auto&) { return app::TrackingService::create({events}, nullptr); };
        services = std::make_unique<app::Services>(std::move(factories));
        user = std::dynamic_pointer_cast<app::OnlineUserService>(services->user);
        dsp = std::dynamic_pointer_cast<app::OnlineDSPService>(services->dsp);
        audio = services->audio;
        tracking = services->tracking;
        audio->start();
        const bool running = serve([&] { return audio->outputAudio() && audio->inputAudio() && !audio->ignoreEvents(); }, 30) &&
                             serve([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 15);
        if (!running) return false;

        app::RealtimeTuningViewController::Dependencies d;
        d.user = user;
        d.reachability = services->reachability;
        d.audio = audio;
        d.tracking = tracking;
        d.dsp = dsp;
        d.flatProfileId = test_support::DevBackendProcess::kFlatProfileId;
        d.updater = app::SoftwareUpdater::create({});
        d.showLoginChoices = [] { step("the window asks for the log-in choices"); };
        d.showOnboarding = [this] {
            ++tipsStarts;
            step("first run: the tuning tips are asked for");
        };
        d.showTuningWizard = [this] {
            ++wizardStarts;
            step("first run: the tuning wizard is asked for");
        };
        d.showAlert = [this](const std::string& title, const std::string& message, const std::string&,
                             std::function<void()> completion) {
            alerts.push_back(title + ": " + message);
            step("alert: " + alerts.back());
            if (completion) completion();
        };
        screen = app::RealtimeTuningViewController::make(d);
        windowController = app::RealtimeTuningViewController::makeWindowController(screen);
        windowController->showWindow();
        return serve([&] { return ui::qt::hostWidget(*windowController->window()) != nullptr; }, 10);
    }

    void tearDown() {
        if (windowController && windowController->window()) windowController->window()->close();
        serve([] { return false; }, 0.2);
        windowController.reset();
        screen.reset();
        if (audio) {
            bool quit = false;
            audio->quit([&] { quit = true; });
            serve([&] { return quit; }, 15);
            serve([] { return run("pactl get-default-sink") == "Headphones"; }, 15);
        }
        audio.reset();
        if (dsp && dsp->cache()) dsp->cache()->waitForPendingWrites();
        dsp.reset();
        user.reset();
        tracking.reset();
        services.reset();
        // A new process starts without the old one's bearer token.
        kestro::SwaggerClientAPI::setToken(std::nullopt);
        hal::AudioSystem::setShared(nullptr);
    }

    std::shared_ptr<DspParametersSet> live() const {
        auto processing = audio ? audio->brennProcessingController() : nullptr;
        return processing ? processing->realtimeTuningHelper()->parametersSet() : nullptr;
    }
    std::string liveName() const {
        auto set = live();
        return set ? set->name() : std::string("(none)");
    }
    std::shared_ptr<app::DspParametersSynchronizer> synchronizer() const { return dsp->synchronizer(); }
    long indexOf(const std::string& name) const {
        const auto& names = screen->profiles().profileNames();
        auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? -1 : static_cast<long>(at - names.begin());
    }
};

class TuningWindowOnTheBackend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER") || !std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "runs under tests/support/with-pulse, with-xvfb-tray and with-keyring only";
        ASSERT_EQ(run("pactl get-default-sink"), "Headphones");
        folder = std::filesystem::temp_directory_path() / ("velliq-tuning-backend-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        writeStereoRaw(folder / "tones.raw", multiTone(20));
        ui::qt::install(ui::testing::Driver::application());
        // After the backend's own dialogs, so the driver answers them.
        driver = std::make_unique<ui::testing::Driver>();

        test_support::DevBackendOptions options;
        options.seed_users = {std::string(kEmail) + ":" + kPassword};
        backend = std::make_unique<test_support::DevBackendProcess>(options);
        configuration::ServerOption::setCurrent(configuration::ServerOption::production);
        ASSERT_TRUE(configuration::ServerOption::setURLOverride(configuration::ServerOption::production, backend->base_url()));
        step("backend on " + backend->base_url());
    }
    void TearDown() override {
        app.tearDown();
        driver.reset();
        if (backend) {
            configuration::ServerOption::setURLOverride(configuration::ServerOption::production, std::nullopt);
            backend.reset();
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // What the listening sink receives from the engine while the tones play into
    // LoopbackDevice: each tone's level on one channel, measured after a settling second.
    Levels received(int channel = 0) {
        static int count = 0;
        test_support::MonitorRecording recorder("Headphones.monitor", (folder / ("heard-" + std::to_string(++count) + ".raw")).string());
        test_support::ChildProcess player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                           "-d", "LoopbackDevice", (folder / "tones.raw").string()});
        const auto enough = static_cast<std::size_t>((kMeasuredSeconds + 1.0) * kRate);
        const bool heard = serve(
            [&] {
                auto x = readChannel(recorder.path(), channel);
                auto start = onset(x, 1e-4f);
                return start && x.size() - *start > enough;
            },
            20);
        recorder.stop();
        EXPECT_TRUE(heard) << "nothing arrived on the listening sink";
        auto x = readChannel(recorder.path(), channel);
        const auto window = static_cast<std::size_t>(kMeasuredSeconds * kRate);
        return x.size() < window ? Levels{} : levels(x, x.size() - window, window);
    }

    // The received levels against what the live profile says, band by band.
    Levels expectHeardAsTheProfileSays(const std::string& what) {
        auto set = app.live();
        EXPECT_TRUE(set);
        if (!set) return {};
        const Levels expected = expectedLevels(*set, Channel::left);
        const Levels heard = received(0);
        step(what + ": expected " + describe(expected));
        step(what + ": received " + describe(heard));
        for (double f : kTones) {
            EXPECT_NEAR(heard.count(f) ? heard.at(f) : -200, expected.at(f), kBandToleranceDb) << what << " at " << f << " Hz";
        }
        return heard;
    }

    nlohmann::json backendSets() {
        httplib::Client client(backend->host(), backend->port());
        const auto token = kestro::SwaggerClientAPI::token().value_or("");
        auto res = client.Get("/v0/user/dsp_params/", {{"Authorization", "Bearer " + token}});
        if (!res || res->status != 200) return nlohmann::json::array();
        auto body = nlohmann::json::parse(res->body, nullptr, false);
        return body.is_array() ? body : nlohmann::json::array();
    }
    std::optional<nlohmann::json> backendSetNamed(const std::string& name) {
        for (const auto& set : backendSets())
            if (set.value("name", "") == name) return set;
        return std::nullopt;
    }
    bool onBackend(const std::string& name) { return backendSetNamed(name).has_value(); }

    void choose(const std::string& name) {
        const long index = app.indexOf(name);
        ASSERT_GE(index, 0) << name << " is not listed";
        auto& selector = *app.screen->profiles().outlets().profileSelector;
        driver->click(selector, {selector.bounds().midX(), selector.bounds().midY()});
        selector.chooseItem(static_cast<std::size_t>(index));
        ASSERT_TRUE(serve([&] { return app.liveName() == name; }, 10)) << "the engine plays " << app.liveName();
        step("chose \"" + name + "\"");
    }

    // Opens the actions popover from its button and presses one of its buttons.
    void action(std::shared_ptr<app::FlatButton> app::ProfileActionsViewController::*button) {
        auto& screen = *app.screen;
        auto& profiles = screen.profiles();
        auto shown = [&] { return profiles.profileActionsPopover && profiles.profileActionsPopover->isShown(); };
        if (shown()) profiles.profileActionClicked();
        auto& opener = *profiles.outlets().profileActionButton;
        driver->click(opener, {opener.bounds().midX(), opener.bounds().midY()});
        ASSERT_TRUE(serve(shown, 5));
        auto actions =
            std::dynamic_pointer_cast<app::ProfileActionsViewController>(
                profiles.profileActionsPopover->contentViewController);
        ASSERT_TRUE(actions);
        auto& pressed = *((*actions).*button);
        ASSERT_TRUE(pressed.isEnabled());
        ASSERT_TRUE(pressed.window()) << "the popover's buttons are not on screen";
        driver->click(pressed, {pressed.bounds().midX(), pressed.bounds().midY()});
    }

    // The next name dialog: its field emptied, then the name typed key by key.
    void typeNameInNextDialog(const std::string& name) {
        driver->answerNextAlert([this, name](ui::Alert& alert) {
            auto field = std::dynamic_pointer_cast<ui::TextField>(alert.accessoryView);
            if (!field) return ui::AlertSecondButtonReturn;
            // The dialog's field, on a window of its own so it can take the keys.
            auto window = ui::Window::make({0, 0, 240, 40}, ui::WindowStyleBorderless);
            window->contentView().addSubview(field);
            field->setStringValue("");
            driver->typeInto(*field, name);
            field->removeFromSuperview();
            step("typed \"" + field->stringValue() + "\" into \"" + alert.messageText + "\"");
            return ui::AlertFirstButtonReturn;
        });
    }

    std::filesystem::path folder;
    std::unique_ptr<test_support::DevBackendProcess> backend;
    std::unique_ptr<ui::testing::Driver> driver;
    AppRun app;
};

}  // namespace

TEST_F(TuningWindowOnTheBackend, SignInPickTuneSaveRenameDeleteAndRestart) {
    app::HintFlags::tuningWizard.clear();
    app::HintFlags::onboardingSlides.clear();
    ASSERT_TRUE(app.launch()) << "the engine did not start on the sound server";
    step("launched signed out: " + std::to_string(app.screen->profiles().profileNames().size()) + " profiles listed");
    EXPECT_TRUE(app.screen->profiles().profileNames().empty());

    // Sign in: the address and password typed into the e-mail login window; the account
    // service asks the backend and the synchroniser follows.
    {
        app::AccountScreenDependencies deps;
        deps.services = [this]() -> app::Services& { return *app.services; };
        app::TransitionsMediator::Dependencies windows;
        windows.services = deps.services;
        windows.activate = [] {};
        auto mediator = app::TransitionsMediator::create(windows);
        deps.mediator = [mediator] { return mediator; };
        auto login = std::make_shared<app::LoginViewController>(deps);
        auto window = ui::Window::make({200, 200, app::LoginViewController::kContentWidth,
                                        app::LoginViewController::kContentHeight},
                                       ui::WindowStyleTitled);
        window->setContentViewController(login);
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(serve([&] { return ui::qt::hostWidget(*window) != nullptr; }, 10));
        driver->typeInto(*login->emailTextField, kEmail);
        driver->typeInto(*login->passwordTextField, kPassword);
        ASSERT_EQ(login->emailTextField->stringValue(), kEmail);
        auto& button = *login->logInButton;
        driver->click(button, {button.bounds().midX(), button.bounds().midY()});
        ASSERT_TRUE(serve([&] { return app.user->isAuthorized() || !login->errorLabel->isHidden(); }, 30))
            << "no answer to the log-in";
        ASSERT_TRUE(app.user->isAuthorized()) << "log-in failed: " << login->errorLabel->stringValue();
        window->close();
    }
    step("signed in as " + app.user->authorizedUserEmail().value_or("?") + " through the login window");
    ASSERT_TRUE(serve([&] { return app.synchronizer() && !app.synchronizer()->isReloading() &&
                                   app.screen->profiles().profileNames().size() == 8; }, 60))
        << app.screen->profiles().profileNames().size() << " profiles listed";
    const auto& names = app.screen->profiles().profileNames();
    // The seven samples and the flat profile's set.
    auto expected = kSampleNames;
    expected.insert("Flat");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_TRUE(app.screen->dspParametersCacheObserver()->containsAllSampleProfiles());
    step("the seven samples and Flat are listed; the engine plays \"" + app.liveName() + "\"");
    // Only the samples and no personal profile: the first run asks for the wizard, once.
    EXPECT_EQ(app.wizardStarts, 1);
    EXPECT_EQ(app.tipsStarts, 0);

    // Choosing a profile changes what the listening sink receives, band by band.
    choose("1 - Light Speech Clarity");
    const Levels light = expectHeardAsTheProfileSays("1 - Light Speech Clarity");
    choose("7 - Stronger Speech");
    const Levels stronger = expectHeardAsTheProfileSays("7 - Stronger Speech");
    // The stronger profile's band gains rise 4 dB at 250 Hz and 22 dB at 4 kHz over the
    // light one's: after its compressors the high band still gains clearly more.
    EXPECT_GT(stronger.at(4000) - light.at(4000), (stronger.at(250) - light.at(250)) + 3);

    // A drag of the boost knob upwards raises every band by what the slider moved.
    auto& boost = *app.screen->sliders().outlets().boostSlider;
    auto tunable = app.screen->sliders().tunable(1);
    ASSERT_TRUE(tunable);
    const double before = tunable->value(RealtimeTuningMappingParameter::boost);
    const ui::Rect knob = boost.xrCell()->knobRect();
    driver->drag(boost, {knob.midX(), knob.midY()}, {knob.midX(), knob.midY() - 25}, 10);
    ASSERT_TRUE(serve([&] { return app.events->count("SliderMoved") == 1; }, 5)) << "the drag was not reported";
    const double after = app.screen->sliders().tunable(1)->value(RealtimeTuningMappingParameter::boost);
    step("boost dragged from " + std::to_string(before) + " to " + std::to_string(after) + " dB");
    ASSERT_GT(after - before, 2.0);
    const Levels boosted = expectHeardAsTheProfileSays("7 - Stronger Speech, boosted");
    for (double f : kTones)
        EXPECT_NEAR(boosted.at(f) - stronger.at(f), after - before, 1.0) << "rise at " << f << " Hz";

    // Save As "My kitchen": on the backend with the tuned values, and selected.
    typeNameInNextDialog("My kitchen");
    action(&app::ProfileActionsViewController::saveAsButton);
    ASSERT_TRUE(serve([&] { return onBackend("My kitchen"); }, 30)) << "\"My kitchen\" did not reach the backend";
    const auto& selector = *app.screen->profiles().outlets().profileSelector;
    ASSERT_TRUE(serve([&] { return selector.titleOfSelectedItem() == "My kitchen" && app.liveName() == "My kitchen"; },
                      15))
        << "selected " << selector.titleOfSelectedItem();
    const auto kitchen = backendSetNamed("My kitchen");
    ASSERT_TRUE(kitchen);
    const std::string kitchenId = kitchen->value("id", "");
    EXPECT_EQ(app.synchronizer()->selectedProfileId(), kitchenId);
    EXPECT_NEAR((*kitchen)["parameters"].value("leftchannel-output-gain-left", -100.0), after, 1e-3);
    EXPECT_EQ(app.screen->profiles().profileNames().size(), 9u);
    step("\"My kitchen\" is on the backend (" + kitchenId + ") and selected");

    // A second one to rename and delete.
    typeNameInNextDialog("Spare");
    action(&app::ProfileActionsViewController::saveAsButton);
    ASSERT_TRUE(serve([&] { return onBackend("Spare") && app.liveName() == "Spare"; }, 30));
    step("\"Spare\" saved and selected");
    typeNameInNextDialog("Den");
    action(&app::ProfileActionsViewController::renameButton);
    ASSERT_TRUE(serve([&] { return onBackend("Den") && !onBackend("Spare"); }, 30)) << "the rename did not reach the backend";
    ASSERT_TRUE(serve([&] { return app.indexOf("Den") >= 0 && app.indexOf("Spare") < 0; }, 10));
    EXPECT_EQ(app.screen->profiles().outlets().profileSelector->titleOfSelectedItem(), "Den");
    step("renamed to \"Den\" here and on the backend");
    driver->answerNextAlert(ui::AlertFirstButtonReturn);  // Delete
    action(&app::ProfileActionsViewController::deleteButton);
    ASSERT_TRUE(serve([&] { return !onBackend("Den"); }, 30)) << "the delete did not reach the backend";
    ASSERT_TRUE(
        serve([&] { return app.indexOf("Den") < 0 && app.screen->profiles().profileNames().size() == 9u; }, 10));
    EXPECT_TRUE(onBackend("My kitchen"));
    step("\"Den\" deleted here and on the backend");
    ASSERT_TRUE(serve([&] { return app.liveName() == "My kitchen"; }, 10)) << "the engine plays " << app.liveName();
    EXPECT_EQ(app.screen->profiles().outlets().profileSelector->titleOfSelectedItem(), "My kitchen");
    EXPECT_TRUE(app.alerts.empty());

    // A restart on the same data folder and keyring: the saved profile is selected and heard.
    app.tearDown();
    step("services torn down");
    ASSERT_TRUE(app.launch()) << "the engine did not start again";
    EXPECT_TRUE(app.user->isAuthorized()) << "the session did not come back from the keyring";
    ASSERT_TRUE(serve(
        [&] { return app.screen->profiles().profileNames().size() == 9u && app.liveName() == "My kitchen"; }, 30))
        << app.screen->profiles().profileNames().size() << " profiles, playing " << app.liveName();
    EXPECT_EQ(app.screen->profiles().outlets().profileSelector->titleOfSelectedItem(), "My kitchen");
    EXPECT_EQ(app.live()->id(), kitchenId);
    EXPECT_NEAR(app.screen->sliders().tunable(1)->value(RealtimeTuningMappingParameter::boost), after, 1e-3);
    step("after the restart \"My kitchen\" is selected");
    expectHeardAsTheProfileSays("My kitchen after the restart");
    // The first run was decided in the first launch only.
    EXPECT_EQ(app.wizardStarts, 0);
    EXPECT_TRUE(app.alerts.empty());
}
