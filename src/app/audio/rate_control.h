#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace app {

// One rate-correction step on its own: the history, integral, previous error and rate
// it works on. The history average of 0 or less, or any non-finite value, skips the step.
struct RateCorrection {
    enum class Outcome { applied, skipped };
    static Outcome step(double distance, double safetyOffset, std::vector<double>& history, double& integral,
                        double& prevError, float currentRate, float lowest, float highest, float& newRate);
};

// The varispeed's rate loop, one timer step at a time, on plain numbers: how far the
// read trails the newest captured frame, the target distance, the two clocks' measured
// ratio and what the playback IO thread counted. It keeps its own state and tells the
// caller which rate to play at and what to hand the IO thread; it touches nothing else.
//
// With a measured ratio the rate is that ratio, trimmed slowly for what an alignment or a
// lost block left (a jitter of a block either way is ignored), and glided faster for room
// a late capture made that the reads then never used. Without time stamps a small PID
// step (RateCorrection) corrects the distance itself. The first second after an alignment
// learns how far the distance sampled at timer instants sits from the measured one.
class RateControl {
public:
    static constexpr std::int64_t kStepsPerSecond = 10;
    static constexpr std::size_t kHistoryLength = 10;
    // After this long with no short read, the room the reads never used (less half a
    // device block) comes off the target again, played off by a slightly faster rate.
    static constexpr double kEaseQuietSeconds = 5.0;
    static constexpr double kEaseRate = 1e-3;  // 48 frames a second at 48 kHz, far below hearing
    static constexpr double kTargetGlidePerStep = 0.5;  // frames: 5 per second, about 1e-4 of the rate
    static constexpr double kTrimSeconds = 30.0;  // a distance error is worked off over this long
    static constexpr double kFineTrim = 3e-5;
    static constexpr double kCatchUpSeconds = 10.0;
    static constexpr double kMaxTrim = 1e-3;
    static constexpr std::int64_t kNoMargin = std::int64_t(1) << 62;

    struct Inputs {
        double distance = 0;            // newest captured frame less the read position, frames
        double safety = 0;              // the target distance, frames
        std::uint64_t alignments = 0;   // alignments so far: a new one starts the learning again
        std::optional<double> ratio;    // input frames per output frame from the time stamps
        double inputRate = 0;           // with the ratio: driver frames per second
        bool ratioPending = false;      // no ratio yet, but the time stamps advance
        float currentRate = 1, lowestRate = 1, highestRate = 1;
        double integral = 0, prevError = 0;
        std::int64_t deviceBuffer = 0, driverBuffer = 0;  // frames a block, each side
        // What the playback IO thread counted: short reads so far, the least room a read
        // left before the newest captured frame since the last step, the room the target
        // grew by after short reads, and whether it still has an ease to take.
        std::uint64_t underrunCallbacks = 0;
        std::int64_t leastMargin = kNoMargin;
        double underrunSlack = 0;
        bool easePending = false;
        double pullFrames = 0;  // input frames the varispeed pulls at a time for one device block
    };

    struct State {
        std::vector<double> history;  // the last distances, newest last
        bool skipping = false;
        std::uint64_t learnedAlignment = 0;
        bool learning = false;
        std::int64_t learnCount = 0;
        double learnSum = 0;
        double targetBias = 0;
        // Easing.
        std::uint64_t easeUnderruns = 0;
        std::int64_t quietSteps = 0;
        std::int64_t margin = kNoMargin;        // least room since easing last looked
        std::int64_t windowMargin = kNoMargin;  // least room over the quiet window
        double pendingGlide = 0;                // frames still to play off
    };

    enum class Outcome {
        held,      // nothing changes (the ratio's window is still filling, or learning without it)
        learning,  // play at the measured ratio while the offset is learnt; nothing else changes
        applied,   // play at `rate`; the integral and previous error are the new ones
        skipped,   // no defined correction: everything stays
    };
    struct Result {
        Outcome outcome = Outcome::held;
        float rate = 0;
        double integral = 0, prevError = 0;
        double easeRequest = 0;  // frames the IO thread takes off the target (0: none)
        double playOff = 0;      // frames above the target that now play off (0: none)
        bool startedSkipping = false;  // the first skipped step after applied ones
        double average = 0;            // of the history, after this step
    };

    static Result step(const Inputs& in, State& state);

private:
    static double easeStep(const Inputs& in, State& state, double error, Result& result);
    static void resetEasing(const Inputs& in, State& state);
};

}  // namespace app
