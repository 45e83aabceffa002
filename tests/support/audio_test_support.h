#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio_hal/audio_system.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/logging.h"
#include "support/log_capture.h"
#include "foundation/run_loop.h"

// A sim system installed as the shared one, on the virtual clock, with a log capture.
class SimAudioFixture {
public:
    explicit SimAudioFixture(hal::SimAudioBackend::Options options = {}) {
        sim = hal::SimAudioBackend::create(std::move(options));
        system = hal::AudioSystem::create(sim);
        hal::AudioSystem::setShared(system);
        logs_.emplace(log);
    }
    ~SimAudioFixture() {
        logs_.reset();
        hal::AudioSystem::setShared(nullptr);
    }
    bool logged(const std::string& text) { return logs_->contains(text); }
    // Publishes the driver and makes it the default output, as a running engine has it.
    void showDriverAsDefault() {
        auto driver = *system->deviceForUID("LoopbackDevice");
        driver.setProperty({hal::selector::driverShown}, hal::PropertyValue{true});
        clock.advance(0.5);
        system->setDefaultOutputDevice(driver);
        clock.advance(0.1);
    }

    foundation::VirtualClock clock;
    std::shared_ptr<hal::SimAudioBackend> sim;
    std::shared_ptr<hal::AudioSystem> system;
    std::shared_ptr<foundation::MemorySink> log = std::make_shared<foundation::MemorySink>();

private:
    std::optional<test_support::LogCapture> logs_;
};
