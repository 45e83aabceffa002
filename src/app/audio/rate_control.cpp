#include "app/audio/rate_control.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace app {

namespace {

void remember(std::vector<double>& history, double distance) {
    history.push_back(distance);
    while (history.size() > RateControl::kHistoryLength) history.erase(history.begin());
}

double mean(const std::vector<double>& history) {
    return std::accumulate(history.begin(), history.end(), 0.0) / double(history.size());
}

}  // namespace

RateCorrection::Outcome RateCorrection::step(double distance, double safetyOffset, std::vector<double>& history,
                                             double& integral, double& prevError, float currentRate, float lowest,
                                             float highest, float& newRate) {
    if (!std::isfinite(distance) || !std::isfinite(safetyOffset)) return Outcome::skipped;
    remember(history, distance);
    double average = mean(history);
    // No defined error for an average of 0 or less (or a non-finite one).
    if (!std::isfinite(average) || !(average > 0)) return Outcome::skipped;
    double error = 1.0 - safetyOffset / average;
    if (!std::isfinite(error)) return Outcome::skipped;
    integral = integral + 0.1 * error;
    double previous = prevError;
    prevError = error;
    double correction = 0.0001 * error + 0.0001 * (error - previous) / 0.1 + 0.0 * integral;
    float rate = static_cast<float>(double(currentRate) + correction);
    if (!std::isfinite(rate)) return Outcome::skipped;
    newRate = lowest > rate ? lowest : std::min(highest, rate);
    return Outcome::applied;
}

RateControl::Result RateControl::step(const Inputs& in, State& state) {
    Result result;
    result.integral = in.integral;
    result.prevError = in.prevError;
    state.margin = std::min(state.margin, in.leastMargin);
    const double distance = in.distance;
    // Both positions move in whole device buffers, so a distance sampled at timer
    // instants is off from the one measured at the alignment by up to a buffer.
    // The first second after an alignment learns that offset; the target then
    // glides to the safety offset instead of the rate jumping to its bound.
    if (in.alignments != state.learnedAlignment) {
        state.learnedAlignment = in.alignments;
        state.learnCount = 0;
        state.learnSum = 0;
        state.learning = true;
    }
    if (state.learning && std::isfinite(distance)) {
        resetEasing(in, state);
        remember(state.history, distance);
        state.learnSum += distance;
        if (++state.learnCount == std::int64_t(kHistoryLength)) {
            state.learning = false;
            double bias = state.learnSum / double(state.learnCount) - in.safety;
            double limit = 2.0 * double(in.deviceBuffer + 1);
            state.targetBias = std::isfinite(bias) ? std::clamp(bias, -limit, limit) : 0.0;
        }
        if (in.ratio) {  // the ratio needs no distance: use it from the start
            result.outcome = Outcome::learning;
            result.rate = std::clamp(static_cast<float>(*in.ratio), in.lowestRate, in.highestRate);
        }
        return result;
    }
    RateCorrection::Outcome outcome;
    float newRate = 0;
    if (in.ratio) {
        // The measured ratio holds the distance; a slow trim only works off what
        // the alignment or a lost block left, and ignores the block-sized
        // jitter of a distance read between two devices' callbacks.
        outcome = RateCorrection::Outcome::skipped;
        if (std::isfinite(distance)) {
            remember(state.history, distance);
            double average = mean(state.history);
            double deadband = double(std::max(in.deviceBuffer, in.driverBuffer));
            // A glide under way has already lowered the safety offset by what it
            // is still to play off.
            double error = average - (in.safety + state.targetBias + state.pendingGlide);
            double excess = error > deadband ? error - deadband : error < -deadband ? error + deadband : 0.0;
            // Within a few blocks the trim stays far inside the ratio's tolerance; only
            // a distance that keeps running away (time stamps that do not tell the
            // truth) gets the stronger pull.
            double trim = std::fabs(excess) <= 2 * deadband
                              ? std::clamp(excess / (kTrimSeconds * in.inputRate), -kFineTrim, kFineTrim)
                              : std::clamp(excess / (kCatchUpSeconds * in.inputRate), -kMaxTrim, kMaxTrim);
            double glide = easeStep(in, state, error, result);
            float rate = static_cast<float>(*in.ratio * (1.0 + trim) * (1.0 + glide));
            if (std::isfinite(rate)) {
                newRate = in.lowestRate > rate ? in.lowestRate : std::min(in.highestRate, rate);
                outcome = RateCorrection::Outcome::applied;
            }
        }
    } else if (in.ratioPending) {
        return result;  // the window is still filling: hold the rate
    } else {
        outcome = RateCorrection::step(distance, in.safety + state.targetBias, state.history, result.integral,
                                       result.prevError, in.currentRate, in.lowestRate, in.highestRate, newRate);
    }
    if (outcome == RateCorrection::Outcome::applied)
        state.targetBias = state.targetBias > 0 ? std::max(0.0, state.targetBias - kTargetGlidePerStep)
                                                : std::min(0.0, state.targetBias + kTargetGlidePerStep);
    if (!state.history.empty()) result.average = mean(state.history);
    bool wasSkipping = state.skipping;
    state.skipping = outcome == RateCorrection::Outcome::skipped;
    result.startedSkipping = state.skipping && !wasSkipping;
    if (outcome == RateCorrection::Outcome::skipped) {
        result.outcome = Outcome::skipped;
        result.integral = in.integral;
        result.prevError = in.prevError;
        return result;
    }
    result.outcome = Outcome::applied;
    result.rate = newRate;
    return result;
}

void RateControl::resetEasing(const Inputs& in, State& state) {
    state.easeUnderruns = in.underrunCallbacks;
    state.quietSteps = 0;
    state.windowMargin = kNoMargin;
    state.pendingGlide = 0;
    state.margin = kNoMargin;
}

double RateControl::easeStep(const Inputs& in, State& state, double error, Result& result) {
    // A jitter buffer's way back down: a late capture widened the target at once; room
    // the reads then never used comes off slowly, through the rate, so nothing skips.
    std::int64_t least = std::exchange(state.margin, kNoMargin);
    if (in.underrunCallbacks != state.easeUnderruns) {
        resetEasing(in, state);  // short again: keep what the target has now
        return 0;
    }
    double perStep = in.inputRate / double(kStepsPerSecond);
    if (!(perStep > 0)) return 0;
    if (state.pendingGlide > 0) {
        double step = std::min(state.pendingGlide, kEaseRate * perStep);
        state.pendingGlide -= step;
        return step / perStep;
    }
    state.windowMargin = std::min(state.windowMargin, least);
    if (double(++state.quietSteps) < kEaseQuietSeconds * double(kStepsPerSecond)) return 0;
    // What the worst read of the window left, less half a device block kept in hand for
    // a capture later still; less than a resampler pull is not worth a glide.
    std::uint32_t block = std::uint32_t(std::max<std::int64_t>(in.deviceBuffer, 1));
    double spare = state.windowMargin == kNoMargin ? 0.0 : double(state.windowMargin) - 0.5 * double(block);
    state.quietSteps = 0;
    state.windowMargin = kNoMargin;
    double pull = in.pullFrames;
    double ease = std::floor(std::min(in.underrunSlack, spare));
    if (!(ease >= pull)) ease = 0;
    // Distance above the target that the correction leaves alone (it ignores a block
    // either way), such as a playback buffer that gave back room: played off as well.
    double excess = error >= 0.5 * double(block) ? std::floor(std::min(spare - ease, error)) : 0.0;
    if (!(excess >= pull)) excess = 0;
    if (ease + excess == 0 || in.easePending) return 0;
    result.easeRequest = ease;
    result.playOff = excess;
    state.pendingGlide = ease + excess;
    return 0;
}

}  // namespace app
