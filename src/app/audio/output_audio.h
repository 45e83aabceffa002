#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/audio/core_audio_device.h"
#include "app/audio/input_audio.h"
#include "app/audio/playback_engine.h"
#include "app/audio/rate_control.h"
#include "app/audio/varispeed.h"
#include "app/audio/volume_state.h"

namespace foundation {
class DispatchQueue;
}

namespace app {

struct OutputAudioOptions {
    // Where the rate correction runs; null: the global utility queue.
    foundation::DispatchQueue* rateTimerQueue = nullptr;
    Varispeed::Quality quality = Varispeed::Quality::polyphase;
};

// Finds the true ratio of the two clocks from both sides' time stamps: the frames the
// driver produced per host second over the frames the device played per host second,
// across the last 10 s (half a second at least). Needs no rate either side reports. Timer thread.
class ClockRatioEstimator {
public:
    struct Estimate {
        double ratio = 1;        // input frames per output frame
        double inputRate = 0;    // driver frames per second
    };
    static constexpr double kMinSpanSeconds = 0.5;
    static constexpr std::size_t kWindow = 100;  // steps of 100 ms

    // One step's readings; nothing when the window is still too short. Time stamps that
    // go backwards start over; ones that have not moved are ignored.
    std::optional<Estimate> add(const TimedPosition::Sample& in, const TimedPosition::Sample& out);
    void reset() { count_ = 0; }
    // True while the time stamps advance, whether or not the window is long enough yet.
    bool tracking() const { return count_ >= 2; }

private:
    struct Entry {
        TimedPosition::Sample in, out;
    };
    const Entry& at(std::size_t age) const { return ring_[(head_ + ring_.size() - 1 - age) % ring_.size()]; }
    std::array<Entry, kWindow + 1> ring_{};
    std::size_t head_ = 0, count_ = 0;
};

// The playback engine on the listening device: pulls the capture side's frames from its
// ring at a read position trailing the newest block by the safety offset, through a
// varispeed whose rate a 100 ms timer corrects for the two devices' clock drift (the
// loop itself is RateControl's).
class OutputAudio {
public:
    static constexpr std::int64_t computeVarispeedCyclesPerSecond = RateControl::kStepsPerSecond;
    static constexpr std::size_t kHistoryLength = RateControl::kHistoryLength;

    // `input` is the capture side it plays (kept alive while this exists); `controller`
    // gives the volume mirror the selected device and the echo flags.
    OutputAudio(const CoreAudioDevice& device, std::shared_ptr<InputAudio> input,
                std::weak_ptr<VolumeStateDelegate> controller = {}, OutputAudioOptions options = {});
    ~OutputAudio();
    OutputAudio(const OutputAudio&) = delete;
    OutputAudio& operator=(const OutputAudio&) = delete;

    void start();
    void stop();
    // Measures the offsets from device figures cached off the IO thread; real-time safe.
    void computeOffset() noexcept;
    void startRateTimer();
    void computeVarispeedRate();
    // Re-reads the safety offsets and buffer sizes the measurement uses. Not on IO threads.
    void refreshDeviceLatencies();
    // Logs what the IO thread counted or measured since the last report. Main thread.
    void reportRealtimeErrors();

    const CoreAudioDevice& device() const { return device_; }
    VolumeState& volumeState() { return *volumeState_; }
    const std::shared_ptr<InputAudio>& inputAudio() const { return input_; }
    PlaybackEngine* engine() { return engine_.get(); }
    PlayerNode* player() { return engine_ ? &engine_->player() : nullptr; }
    Varispeed* varispeed() { return engine_ ? &engine_->varispeed() : nullptr; }
    bool isRunning() const { return engine_ && engine_->isRunning(); }
    std::string engineDescription() const { return engine_ ? engine_->description() : "Not Set"; }
    void setOutputTap(CaptureProcessor* tap) {
        if (engine_) engine_->setOutputTap(tap);
    }

    std::vector<double> safetyOffsetsHistory() const;
    std::uint64_t renderErrors() const { return renderErrors_.load(std::memory_order_relaxed); }
    std::uint64_t underrunFrames() const { return underrunFrames_.load(std::memory_order_relaxed); }
    std::uint64_t underrunCallbacks() const { return underrunCallbacks_.load(std::memory_order_relaxed); }
    std::uint64_t skippedCorrections() const { return skippedCorrections_.load(std::memory_order_relaxed); }
    // Frames the target distance grew by after reads that found the capture short, less
    // what it eased off again once the capture kept coming in with room to spare.
    double underrunSlack() const { return underrunSlack_.load(std::memory_order_relaxed); }
    static constexpr std::uint32_t kMaxUnderrunSlackBlocks = 4;  // device blocks
    static constexpr double kEaseQuietSeconds = RateControl::kEaseQuietSeconds;
    static constexpr double kEaseRate = RateControl::kEaseRate;
    bool hasUnreportedEvents() const;

    // The varispeed input's render callback (playback IO thread); `context` is the OutputAudio.
    static hal::OSStatus callback(void* context, std::uint32_t* actionFlags, const hal::AudioTimeStamp* timeStamp,
                                  std::uint32_t bus, std::uint32_t frameCount, hal::AudioBufferList* data);

    // Shared with the IO thread and the timer; each read and written whole.
    std::atomic<double> lastSampleTime{-1.0};
    std::atomic<double> safetyOffset{0.0};
    std::atomic<double> sampleOffset{0.0};
    std::atomic<double> integral{0.0};
    std::atomic<double> prevError{0.0};
    // The ratio the time stamps give, 0 until the window is long enough.
    std::atomic<double> measuredRatio{0.0};
    float initialVarispeedRate = 1.0f;
    float lowestVarispeedRate = 1.0f;
    float highestVarispeedRate = 1.0f;

private:
    struct Lifeline {
        std::mutex mutex;
        OutputAudio* owner = nullptr;
    };
    void render(std::uint32_t frames, const hal::AudioTimeStamp& timeStamp, hal::AudioBufferList& data) noexcept;
    void growSlack(std::int64_t missing) noexcept;
    void noteMargin(std::int64_t margin) noexcept;
    double newestCaptured() const noexcept;
    double captureAnchor() const noexcept;
    void scheduleRateStep(std::uint64_t generation);
    void rateTimerFired();

    CoreAudioDevice device_;
    std::shared_ptr<InputAudio> input_;
    std::unique_ptr<VolumeState> volumeState_;
    std::unique_ptr<PlaybackEngine> engine_;
    OutputAudioOptions options_;
    std::shared_ptr<Lifeline> lifeline_;
    std::atomic<std::uint64_t> timerGeneration_{0};

    // Device figures for the measurement; -1: unreadable.
    std::atomic<double> inputRate_{0};  // the driver's reported rate, for the alignment only
    std::atomic<std::int64_t> driverSafetyIn_{-1}, driverBufferIn_{0}, deviceSafetyOut_{-1}, deviceBufferOut_{0};

    mutable std::mutex historyMutex_;  // timer thread and readers; never the IO thread
    RateControl::State rateControl_;   // its history is the distances' history
    ClockRatioEstimator estimator_;

    std::atomic<double> underrunSlack_{0};  // written by the playback IO thread only
    // The least room a read left before the newest captured frame since the timer last
    // looked (IO thread lowers it, the timer takes it), and frames the timer asks the IO
    // thread to take off the target together with the read's anchor.
    static constexpr std::int64_t kNoMargin = RateControl::kNoMargin;
    std::atomic<std::int64_t> minMargin_{kNoMargin};
    std::atomic<double> easeRequest_{0};
    // Timer thread only.
    double reportedSlack_ = 0;
    std::uint64_t reportedUnderrunFrames_ = 0;
    std::atomic<std::uint64_t> renderErrors_{0}, lastRenderError_{0}, underrunFrames_{0}, underrunCallbacks_{0},
        measurements_{0}, missingOffsetData_{0}, invalidReadTimes_{0}, skippedCorrections_{0};
    std::atomic<std::uint64_t> reportedRenderErrors_{0}, reportedMeasurements_{0}, reportedMissing_{0}, reportedInvalid_{0},
        reportedRenderFailures_{0};
};

}  // namespace app
