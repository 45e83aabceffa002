/*
 * Checks how the audio controller finishes quitting when its engines never report that they have
 * stopped. A factory gives the controller scripted engines that share one record with the test:
 * stops raise counters, destructors set release flags, and a hook lets the playback stop use up
 * virtual time. One test makes the watchdog come due before the normal release, the other lets the
 * normal release win, and both check that the completion runs once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/audio/audio_pipeline.h"
#include "support/audio_controller_test_support.h"

namespace {

// Engines that only say they run; the test decides what their stop does.
struct ScriptedEngines {
    // Called inside the playback stop, after the counter has gone up. When empty, the stop returns
    // at once.
    std::function<void()> onPlaybackStop;
    int playbackStops = 0;
    int captureStops = 0;
    bool playbackReleased = false;
    bool captureReleased = false;
    bool playbackReleasedFirst = false;
};

class ScriptedCapture : public app::PipelineCapture {
public:
    ScriptedCapture(std::shared_ptr<ScriptedEngines> script, app::CoreAudioDevice driver)
        : script_(std::move(script)), driver_(std::move(driver)) {}
    // Copies the playback flag at the moment the capture engine is destroyed. The copy is true
    // only if playback went first; a later playback release can't change it.
    ~ScriptedCapture() override {
        script_->captureReleased = true;
        script_->playbackReleasedFirst = script_->playbackReleased;
    }
    void stop() override { ++script_->captureStops; }  // never stops
    // Stays true even after stop, so the controller can't finish by waiting for this to turn
    // false.
    bool isRunning() const override { return true; }
    app::CoreAudioDevice source() const override { return driver_; }
    std::string formatDescription() const override { return ""; }
    double lastSampleTime() const override { return 0; }
    std::string engineDescription() const override { return "scripted capture"; }

private:
    // Shared ownership keeps the record alive until the last engine's destructor has written its
    // flag, and lets the test read the flags after the engines are gone.
    std::shared_ptr<ScriptedEngines> script_;
    app::CoreAudioDevice driver_;
};

class ScriptedPlayback : public app::PipelinePlayback {
public:
    ScriptedPlayback(std::shared_ptr<ScriptedEngines> script, app::CoreAudioDevice device)
        : script_(std::move(script)), device_(std::move(device)) {}
    ~ScriptedPlayback() override { script_->playbackReleased = true; }
    void stop() override {
        ++script_->playbackStops;
        if (script_->onPlaybackStop) script_->onPlaybackStop();
    }
    bool isRunning() const override { return true; }
    app::CoreAudioDevice device() const override { return device_; }
    double lastSampleTime() const override { return 0; }
    double sampleOffset() const override { return 0; }
    double safetyOffset() const override { return 0; }
    double volumeGain() const override { return gain_; }
    // Stored and handed back by the getter, so the controller reads the value it last set. Mute
    // works the same way.
    void setVolumeGain(double gain) override { gain_ = gain; }
    bool isMuted() const override { return muted_; }
    void setMuted(bool muted) override { muted_ = muted; }
    std::string engineDescription() const override { return "scripted playback"; }

private:
    std::shared_ptr<ScriptedEngines> script_;
    app::CoreAudioDevice device_;
    double gain_ = 1;
    bool muted_ = false;
};

class ScriptedPipelineFactory : public app::AudioPipelineFactory {
public:
    explicit ScriptedPipelineFactory(std::shared_ptr<ScriptedEngines> script) : script_(std::move(script)) {}
    // The processor is ignored, as is the volume delegate in makePlayback, so no audio runs and no
    // volume change is reported back.
    std::unique_ptr<app::PipelineCapture> makeCapture(const app::CoreAudioDevice& driver,
                                                      app::CaptureProcessor&) override {
        return std::make_unique<ScriptedCapture>(script_, driver);
    }
    std::unique_ptr<app::PipelinePlayback> makePlayback(const app::CoreAudioDevice& device, app::PipelineCapture&,
                                                        std::weak_ptr<app::VolumeStateDelegate>) override {
        return std::make_unique<ScriptedPlayback>(script_, device);
    }

private:
    std::shared_ptr<ScriptedEngines> script_;
};

// The controller fixture with the scripted engines in place of the real ones.
class ScriptedControllerFixture : public ControllerFixture {
public:
    // The member initializer of script runs before this body, so the factory receives a live
    // record. The assignment replaces the controller held by the base fixture.
    ScriptedControllerFixture() {
        controller = app::AudioController::create({std::make_shared<ScriptedPipelineFactory>(script), &defaults});
    }
    std::shared_ptr<ScriptedEngines> script = std::make_shared<ScriptedEngines>();
};

}  // namespace

TEST(AudioControllerQuitWatchdog, AStopThatHoldsTheMainThreadEndsThroughTheWatchdog) {
    ScriptedControllerFixture f;
    ASSERT_TRUE(f.launch());
    // The playback stop hangs for 3.3 s of main-thread time: the watchdog (3.5 s) comes
    // due before the normal release steps (0.3 s after the stops return).
    f.script->onPlaybackStop = [&] {
        f.script->onPlaybackStop = nullptr;
        f.clock.advance(3.3);
    };
    int completions = 0;
    f.controller->quit([&] { ++completions; });
    // The hook has used 3.3 s inside quit, which is still short of the watchdog's 3.5 s, so
    // nothing may be released yet.
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(f.script->playbackReleased);
    // Brings the total to 3.55 s: past the watchdog at 3.5 s, but before the normal release at 3.3
    // + 0.3 = 3.6 s.
    f.clock.advance(0.25);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(f.logged("Failed to stop engines in time!"));
    // The two log texts tell the paths apart: the one with "Stopped." belongs to the normal
    // release and must be absent here.
    EXPECT_TRUE(f.logged("Stopping audio engines.. Deinitializing.."));
    EXPECT_FALSE(f.logged("Stopping audio engines.. Stopped. Deinitializing.."));
    EXPECT_TRUE(f.script->playbackReleased && f.script->captureReleased);
    EXPECT_TRUE(f.script->playbackReleasedFirst);
    EXPECT_FALSE(f.controller->outputAudio());
    EXPECT_FALSE(f.controller->inputAudio());
    EXPECT_FALSE(f.controller->isAudioEngineRunning());
    // A forced end must still hide the driver and give the default output back to the built-in
    // speakers.
    EXPECT_FALSE(app::BrennLoop::isShown());
    EXPECT_EQ(app::CoreAudioDevice::defaultOutputDevice()->uid(), "BuiltInSpeakerDevice");
    EXPECT_TRUE(f.logged("Quitting Audio Controller.. Done"));
    // The late normal steps find the flag set and do nothing.
    f.clock.advance(1.0);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(f.logged("Stopping audio engines.. Stopped. Deinitializing.."));
}

TEST(AudioControllerQuitWatchdog, EnginesThatNeverStopAreStillReleasedOnTheNormalPath) {
    ScriptedControllerFixture f;
    ASSERT_TRUE(f.launch());
    int completions = 0;
    f.controller->quit([&] { ++completions; });
    // The stops return at once here, so the normal release is due at 0.3 s; 0.45 s is past it and
    // far from the watchdog's 3.5 s.
    f.clock.advance(0.45);
    EXPECT_EQ(completions, 1);
    // One stop call per engine, although both still claim to run: the controller doesn't retry.
    EXPECT_EQ(f.script->playbackStops, 1);
    EXPECT_EQ(f.script->captureStops, 1);
    EXPECT_TRUE(f.script->playbackReleasedFirst);
    EXPECT_FALSE(f.logged("Failed to stop engines in time!"));
    f.clock.advance(4.0);  // the watchdog comes due later and does nothing
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(f.logged("Failed to stop engines in time!"));
}
