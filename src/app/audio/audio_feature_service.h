#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "dsp/audio_feature_frame.h"
#include "foundation/run_loop.h"

namespace app {

class AudioController;

// The level features of the two per-ear processors as last published.
struct EarFeatureFrames {
    dsp::AudioFeatureFrame left;
    dsp::AudioFeatureFrame right;
};

// Polls the processors' level features every 0.5 s on the main run loop (default mode
// only, so not while a menu is tracked) and hands on whether the processed sound is
// audible and the combined frame. Main thread only.
class AudioFeatureService : public std::enable_shared_from_this<AudioFeatureService> {
public:
    static constexpr double kPollInterval = 0.5;
    // -60 dB: the nearest 32-bit float to one thousandth.
    static constexpr float kAudibleLevel = 0.001f;

    struct Dependencies {
        // Left then right frame of the applied profile's processors; none before the
        // first profile is applied.
        std::function<std::optional<EarFeatureFrames>()> featureFrames;
        // The processing-session measurement (the usage tracking helper's updateUsage).
        std::function<void(bool isAudible)> updateUsage;
    };

    // Reads the frames from the controller's processing controller.
    static std::function<std::optional<EarFeatureFrames>()> framesOf(std::weak_ptr<AudioController> controller);

    // Schedules the poll timer; the first poll comes one interval after creation.
    static std::shared_ptr<AudioFeatureService> create(Dependencies dependencies);
    static std::shared_ptr<AudioFeatureService> create(std::weak_ptr<AudioController> controller,
                                                       std::function<void(bool isAudible)> updateUsage);
    ~AudioFeatureService();
    AudioFeatureService(const AudioFeatureService&) = delete;
    AudioFeatureService& operator=(const AudioFeatureService&) = delete;

    // The process-wide instance the shell creates at launch (none until then).
    static std::shared_ptr<AudioFeatureService> shared();
    static void setShared(std::shared_ptr<AudioFeatureService> service);

    void pollFeatureFrame();

    // Called at every poll with the audibility, changed or not.
    std::function<void(bool isAudible)> audibleStateChangedCallback;
    // Called at every poll that found processors, with the combined frame.
    std::function<void(const dsp::AudioFeatureFrame& frame)> audioFeaturesChangedCallback;

    const foundation::TimerRef& timer() const { return timer_; }

private:
    explicit AudioFeatureService(Dependencies dependencies);

    Dependencies dependencies_;
    foundation::TimerRef timer_;
};

}  // namespace app
