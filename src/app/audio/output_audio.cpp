/*
 * Plays captured audio on an output device at a controlled distance behind the capture. The
 * constructor sets volume, format, starting rate and callback, then starts the engine and a
 * repeating timer. The render callback maps its own sample time to a capture time through two
 * shared offsets and reads the ring buffer there; when that fails it plays silence and realigns.
 * The timer measures how far the read position trails the newest captured frame and trims the
 * varispeed rate to hold that distance. The two threads exchange state through atomics, and
 * logging is left to the main queue.
 */
#include "app/audio/output_audio.h"

#include <algorithm>
#include <cmath>

#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

namespace {

std::string number(double value) { return foundation::text::shortestDouble(value); }

// Converting a double outside the 64-bit range to an integer is undefined. The bound sits a little
// under the true limit of about 9.22e18, so adding a frame count to the result cannot overflow
// either.
bool fitsInt64(double t) { return std::isfinite(t) && t >= -9.2e18 && t <= 9.2e18; }

}  // namespace

// Keeps a ring of paired clock readings and compares the two slopes between its oldest and newest
// entries. If the capture clock advances 48,048 frames in one second while the output advances
// 48,000, the ratio is 1.001. A reading that runs backwards empties the ring and becomes its first
// entry; one that repeats a host time is not stored.
std::optional<ClockRatioEstimator::Estimate> ClockRatioEstimator::add(const TimedPosition::Sample& in,
                                                                     const TimedPosition::Sample& out) {
    if (count_ > 0) {
        const Entry& last = at(0);
        if (in.sampleTime < last.in.sampleTime || out.sampleTime < last.out.sampleTime || in.hostTime < last.in.hostTime ||
            out.hostTime < last.out.hostTime)
            count_ = 0;  // a clock was reset
        else if (in.hostTime == last.in.hostTime || out.hostTime == last.out.hostTime)
            return std::nullopt;  // nothing new on one side
    }
    ring_[head_] = Entry{in, out};
    head_ = (head_ + 1) % ring_.size();
    // The count stops at the ring's size, so once the ring has wrapped, at(count_ - 1) is still
    // the oldest reading kept.
    count_ = std::min(count_ + 1, ring_.size());
    if (count_ < 2) return std::nullopt;
    const Entry& newest = at(0);
    const Entry& oldest = at(count_ - 1);
    double inSeconds = double(newest.in.hostTime - oldest.in.hostTime) * 1e-9;
    double outSeconds = double(newest.out.hostTime - oldest.out.hostTime) * 1e-9;
    // Host times are in nanoseconds. Over a short span, jitter in the stamps would outweigh the
    // small drift being measured.
    if (inSeconds < kMinSpanSeconds || outSeconds < kMinSpanSeconds) return std::nullopt;
    double inRate = (newest.in.sampleTime - oldest.in.sampleTime) / inSeconds;
    double outRate = (newest.out.sampleTime - oldest.out.sampleTime) / outSeconds;
    double ratio = inRate / outRate;
    // An output clock that stood still gives a zero rate and thus an infinite or undefined ratio,
    // which must not reach the rate control.
    if (!std::isfinite(ratio) || !(ratio > 0) || !(inRate > 0)) return std::nullopt;
    return Estimate{ratio, inRate};
}

// The order matters: the rate limits, the callback and the device latencies have to be in place
// before start(), because the render thread may call in from then on, and the timer comes last
// because its steps read all of them.
OutputAudio::OutputAudio(const CoreAudioDevice& device, std::shared_ptr<InputAudio> input,
                         std::weak_ptr<VolumeStateDelegate> controller, OutputAudioOptions options)
    : device_(device), input_(std::move(input)), options_(options), lifeline_(std::make_shared<Lifeline>()) {
    // Timer and main-queue blocks hold the lifeline weakly and reach this object through owner,
    // under the mutex, so a block that fires late finds either a live object or null.
    lifeline_->owner = this;
    rateControl_.history.reserve(kHistoryLength + 1);
    std::string name = device_.name();
    VLOG_INFO("Creating Audio Output for Device: " + name + "..");
    engine_ = std::make_unique<PlaybackEngine>(options_.quality);

    double gain = 0.5;
    // A driver that applies the volume itself holds the user's volume; the device then
    // plays at unity (see VolumeState).
    std::optional<float> driverVolume;
    if (input_ && input_->source().volumeScalesCapture())
        driverVolume = input_->source().virtualMainVolume(hal::scope::output);
    // A driver volume that is unreadable or not finite falls through to the device's own volume,
    // and after that to 0.5.
    if (driverVolume && std::isfinite(*driverVolume)) {
        VLOG_INFO("Creating Audio Output for Device: " + name + ".. Volume held by the driver: " +
                  foundation::text::shortestFloat(*driverVolume));
        gain = *driverVolume;
    } else if (auto volume = device_.virtualMainVolume(hal::scope::output)) {
        VLOG_INFO("Creating Audio Output for Device: " + name + ".. Current volume: " + foundation::text::shortestFloat(*volume));
        gain = *volume;
    } else {
        VLOG_WARNING("Creating Audio Output for Device: " + name + ".. No master volume found! Setting to 50%..");
    }
    // The volume state and the engine share this one mixer, so a gain set through the volume state
    // acts on the audio being played.
    auto mixer = std::make_shared<MixerNode>();
    volumeState_ = std::make_unique<VolumeState>(mixer, gain, device_.isOutputMuted(), std::move(controller));

    if (!engine_->bindOutputNode(device_))
        VLOG_ERROR("Creating Audio Output for Device: " + name + ".. Failed to bind the engine's output");
    engine_->setFormat(AudioFormat{device_.nominalSampleRate().value_or(0), 2});

    std::optional<double> driverRate = input_ ? input_->source().actualSampleRate() : std::nullopt;
    std::optional<double> deviceRate = device_.actualSampleRate();
    // The rate is captured frames consumed per frame played: a driver at 48,000 Hz feeding a
    // device at 44,100 Hz needs about 1.088. If either rate cannot be read it stays 1.
    double rate = driverRate && deviceRate ? *driverRate / *deviceRate : 1.0;
    // captureAnchor() uses this rate to turn elapsed host time into captured frames.
    if (double r = input_ ? input_->source().actualSampleRate().value_or(0.0) : 0.0; std::isfinite(r) && r > 0)
        inputRate_.store(r, std::memory_order_relaxed);
    if (!std::isfinite(rate) || rate <= 0) {
        VLOG_ERROR("Creating Audio Output for Device: " + name + ".. Sample rates unreadable, varispeed rate 1");
        rate = 1.0;
    }
    engine_->varispeed().setRate(static_cast<float>(rate));
    initialVarispeedRate = engine_->varispeed().rate();
    // Corrections get 0.2 % either way around the starting rate. At 48,000 Hz and a starting rate
    // of 1 that is at most 96 frames gained or lost per second, so a large distance error takes a
    // while to play off.
    lowestVarispeedRate = initialVarispeedRate * 0.998f;
    highestVarispeedRate = initialVarispeedRate * 1.002f;
    VLOG_INFO("Varispeed Rate: " + foundation::text::shortestFloat(initialVarispeedRate) +
              ", Lowest: " + foundation::text::shortestFloat(lowestVarispeedRate) +
              ", Highest: " + foundation::text::shortestFloat(highestVarispeedRate));

    engine_->attach(mixer);
    engine_->setInputCallback(&OutputAudio::callback, this);
    // The first alignment in render() reads these stored values, and the timer's own refresh would
    // come too late for it.
    refreshDeviceLatencies();

    start();
    startRateTimer();
    VLOG_INFO("Creating Audio Output for Device: " + name + ".. Done");
}

// Clearing the owner comes first because a correction step uses the engine; after that, blocks
// still queued return without touching this object.
OutputAudio::~OutputAudio() {
    VLOG_INFO("Deinitializing Audio Output engine..");
    {
        std::lock_guard lock(lifeline_->mutex);  // waits out a running correction step
        lifeline_->owner = nullptr;
    }
    if (engine_) engine_->stop();
    // The engine calls back with a raw pointer to this object, so it has to go while the members
    // used by render() still exist.
    engine_.reset();
    VLOG_INFO("Deinitializing Audio Output engine.. Done");
}

// A failure is logged and leaves the engine stopped; callers get no result and nothing is retried
// here.
void OutputAudio::start() {
    VLOG_INFO("Starting Audio Output engine..");
    if (!engine_->prepare()) {
        VLOG_ERROR("Audio Output engine failed to start: the engine could not be prepared");
        return;
    }
    VLOG_VERBOSE(engine_->description());
    auto status = engine_->start();
    if (status != hal::status::noError) {
        VLOG_ERROR("Audio Output engine failed to start: status " + std::to_string(status));
        return;
    }
    VLOG_INFO("Starting Audio Output engine.. Done");
}

// The engine stops before the volume is handed back, so a volume change on the device does not
// land in the middle of this engine's playback. The rate timer is not cancelled here.
void OutputAudio::stop() {
    VLOG_INFO("Stopping Audio Output engine..");
    if (engine_) engine_->stop();
    if (volumeState_) volumeState_->handBack(device_);
    VLOG_INFO("Stopping Audio Output engine.. Done");
}

// Copies the device properties into atomics so that the render thread can use them without
// querying a device. A safety offset of -1 marks one that could not be read, and computeOffset()
// then refuses to align. The timer repeats this before each rate step, so a changed buffer size is
// picked up there.
void OutputAudio::refreshDeviceLatencies() {
    if (input_) {
        const auto& driver = input_->source();
        auto safety = driver.safetyOffset(hal::scope::input);
        driverSafetyIn_.store(safety ? std::int64_t(*safety) : -1, std::memory_order_relaxed);
        driverBufferIn_.store(driver.bufferFrameSize(hal::scope::input), std::memory_order_relaxed);
    }
    auto safety = device_.safetyOffset(hal::scope::output);
    deviceSafetyOut_.store(safety ? std::int64_t(*safety) : -1, std::memory_order_relaxed);
    deviceBufferOut_.store(device_.bufferFrameSize(hal::scope::output), std::memory_order_relaxed);
}

// Like captureAnchor(), this uses input_ without a test; callers must have checked it.
double OutputAudio::newestCaptured() const noexcept {
    // The end of the newest stored block; its start while the capture side has not
    // stamped one yet.
    if (auto newest = input_->clock.read()) return newest->end();
    return input_->lastSampleTime.load(std::memory_order_relaxed);
}

double OutputAudio::captureAnchor() const noexcept {
    // A block covers the driver's next period, so its end runs up to a block ahead of
    // the driver's clock. Where the capture reached at this callback's host time is the
    // floor of what is stored from now on; without a usable common clock the newest
    // block's start is (it is where the clock stood when the block arrived).
    double start = input_->lastSampleTime.load(std::memory_order_relaxed);
    auto newest = input_->clock.read();
    auto now = engine_ ? engine_->deviceClock().read() : std::nullopt;
    double rate = inputRate_.load(std::memory_order_relaxed);
    // The start time and the clock are read separately, so a block stored in between can make them
    // disagree. The plain start is used then, rather than mixing two blocks.
    if (!newest || !now || !(rate > 0) || newest->sampleTime != start) return start;
    double block = double(newest->frames);
    // Both times become doubles before the subtraction, so a capture stamp later than the output's
    // gives a negative number, which the next line rejects, and not a wrapped huge one.
    double since = (double(now->hostTime) - double(newest->hostTime)) * 1e-9;
    if (!(since >= 0) || since * rate > 2 * block) return start;
    // Take a 512-frame block starting at 10,000 and a rate of 48,000. 5 ms later the anchor is
    // 10,240; after 12 ms it is capped at the block's end, 10,512. Past 1,024 frames, about 21 ms,
    // the capture counts as stalled and the check above returns 10,000.
    return std::min(newest->end(), start + since * rate);
}

// Sets the two offsets that tie this callback's sample time to the capture's. render() calls it on
// the first callback that has captured audio and again after a failed read.
void OutputAudio::computeOffset() noexcept {
    if (!input_) return;
    std::int64_t driverSafety = driverSafetyIn_.load(std::memory_order_relaxed);
    std::int64_t deviceSafety = deviceSafetyOut_.load(std::memory_order_relaxed);
    if (driverSafety < 0 || deviceSafety < 0) {
        // The old offsets stay in force; the counter makes the main thread log the problem later.
        missingOffsetData_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The device's block (the resampler takes it in one go at the callback) and two pulls
    // of look-ahead. The safety offsets are the hardware's margins before the capture
    // callback and after the playback one: they protect nothing between the two, so they
    // only need to be readable.
    std::uint32_t deviceBuffer = std::uint32_t(deviceBufferOut_.load(std::memory_order_relaxed));
    std::uint32_t pull = engine_ ? engine_->varispeed().pullFrames(deviceBuffer) : deviceBuffer;
    std::uint32_t sum = deviceBuffer + 2 * pull;
    // With a device block of 512 and pulls of 64 frames the target distance is 512 + 128 = 640.
    // Slack earned from earlier underruns is added again, so a realignment does not forget it.
    safetyOffset.store(double(sum) + underrunSlack_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // With the capture at 10,240 and this callback at 3,000 the offset is 7,240; at a distance of
    // 640, reading starts at 3,000 + 7,240 - 640 = 9,600.
    sampleOffset.store(captureAnchor() - lastSampleTime.load(std::memory_order_relaxed), std::memory_order_relaxed);
    measurements_.fetch_add(1, std::memory_order_relaxed);
}

// Returns success in every case; trouble is expressed as silence in the buffers and not as a
// status to the engine.
hal::OSStatus OutputAudio::callback(void* context, std::uint32_t*, const hal::AudioTimeStamp* timeStamp,
                                    std::uint32_t, std::uint32_t frameCount, hal::AudioBufferList* data) {
    auto* self = static_cast<OutputAudio*>(context);
    if (!data) return hal::status::noError;
    if (!self || !timeStamp) {
        zeroFill(*data);
        return hal::status::noError;
    }
    self->render(frameCount, *timeStamp, *data);
    return hal::status::noError;
}

void OutputAudio::render(std::uint32_t frames, const hal::AudioTimeStamp& timeStamp,
                         hal::AudioBufferList& data) noexcept {
    InputAudio* input = input_.get();
    // This returns before lastSampleTime is touched, so the first callback that finds captured
    // audio is still recognised below as the one that has to align.
    if (!input || !input->isRunning() || input->lastSampleTime.load(std::memory_order_relaxed) == -1.0) {
        zeroFill(data);
        return;
    }
    double t = timeStamp.sampleTime;
    // A previous time of -1 means that no alignment exists yet. The new time must be stored first
    // because computeOffset() reads it; this one callback stays silent.
    double previous = lastSampleTime.exchange(t, std::memory_order_relaxed);
    if (previous == -1.0) {
        computeOffset();
        zeroFill(data);
        return;
    }
    if (easeRequest_.load(std::memory_order_relaxed) != 0) {
        // Both offsets move together, so this read starts where it would have: the
        // faster rate the timer now plays at is what brings the distance down.
        double slack = underrunSlack_.load(std::memory_order_relaxed);
        // The exchange takes the timer's request exactly once. Limiting it to the slack means that
        // easing can undo what underruns added but cannot cut into the basic distance. With slack
        // 128 and a request of 64, a safety offset of 768 becomes 704 and a sample offset of 7,240
        // becomes 7,176; their difference stays 6,472.
        double ease = std::min(easeRequest_.exchange(0, std::memory_order_relaxed), slack);
        if (ease > 0) {
            underrunSlack_.store(slack - ease, std::memory_order_relaxed);
            safetyOffset.store(safetyOffset.load(std::memory_order_relaxed) - ease, std::memory_order_relaxed);
            sampleOffset.store(sampleOffset.load(std::memory_order_relaxed) - ease, std::memory_order_relaxed);
        }
    }
    double start = t + sampleOffset.load(std::memory_order_relaxed) - safetyOffset.load(std::memory_order_relaxed);
    if (!fitsInt64(start)) {
        invalidReadTimes_.fetch_add(1, std::memory_order_relaxed);
        zeroFill(data);
        return;
    }
    auto from = static_cast<std::int64_t>(start);
    std::int64_t missing = 0;
    // Frames that the capture has not delivered yet are not an error: the read succeeds and
    // reports their number in missing.
    auto error = input->buffer.fetch(&data, from, from + frames, &missing);
    if (error != CircularBufferError::noError) {
        zeroFill(data);
        lastRenderError_.store(std::uint64_t(error), std::memory_order_relaxed);
        renderErrors_.fetch_add(1, std::memory_order_relaxed);
        // The integral was built up against the old distance. Carried over the realignment below,
        // it would keep pushing the rate for an error that no longer exists.
        integral.store(0.0, std::memory_order_relaxed);
        if (engine_) engine_->varispeed().setRate(initialVarispeedRate);
        computeOffset();
        return;
    }
    if (missing > 0) {
        underrunFrames_.fetch_add(std::uint64_t(missing), std::memory_order_relaxed);
        underrunCallbacks_.fetch_add(1, std::memory_order_relaxed);
        growSlack(missing);
    } else {
        // The margin is what was left beyond this read: with audio stored up to 10,240 and a read
        // of 64 frames from 9,600 it is 576. Reads that ran short are handled by the slack
        // instead.
        noteMargin(input->buffer.timeBounds().endTime() - (from + std::int64_t(frames)));
    }
}

void OutputAudio::noteMargin(std::int64_t margin) noexcept {
    std::int64_t least = minMargin_.load(std::memory_order_relaxed);
    // A failed exchange reloads the current minimum, so the loop ends when the value is stored or
    // another thread has left a smaller one. The timer may reset the minimum at the same moment.
    while (margin < least && !minMargin_.compare_exchange_weak(least, margin, std::memory_order_relaxed)) {
    }
}

void OutputAudio::growSlack(std::int64_t missing) noexcept {
    // The capture came in later than the target allowed for (a loaded machine, a sound
    // server's scheduling): the frames that were missing are played next instead of
    // skipped, and the target keeps that much more room from now on, bounded so a
    // stalled capture cannot pile up latency.
    double pull = double(engine_ ? engine_->varispeed().pullFrames(std::uint32_t(deviceBufferOut_.load(std::memory_order_relaxed)))
                                 : Varispeed::kPullFrames);
    double cap = double(kMaxUnderrunSlackBlocks) * double(std::max<std::int64_t>(deviceBufferOut_.load(std::memory_order_relaxed), 1));
    double slack = underrunSlack_.load(std::memory_order_relaxed);
    // Growth is rounded up to whole pulls: 100 missing frames with pulls of 64 add 128. The block
    // size is taken as at least 1 above so that the cap stays positive when no size is known.
    double grown = std::min(cap, slack + std::ceil(double(missing) / pull) * pull);
    if (!(grown > slack)) return;
    underrunSlack_.store(grown, std::memory_order_relaxed);
    // The sample offset is left alone here, unlike when easing, so the next read really does start
    // earlier by the added frames.
    safetyOffset.store(safetyOffset.load(std::memory_order_relaxed) + (grown - slack), std::memory_order_relaxed);
}

// Raising the generation retires an earlier chain of steps: its pending block sees a different
// number and returns without rescheduling. fetch_add returns the old value, hence the extra 1.
void OutputAudio::startRateTimer() {
    scheduleRateStep(timerGeneration_.fetch_add(1) + 1);
}

// Schedules a single step that schedules its successor when it is done, so the steps of one chain
// cannot overlap. At 10 cycles per second the delay would be 0.1 s, plus the time the step itself
// takes.
void OutputAudio::scheduleRateStep(std::uint64_t generation) {
    auto* queue = options_.rateTimerQueue ? options_.rateTimerQueue
                                          : static_cast<foundation::DispatchQueue*>(
                                                &foundation::globalQueue(foundation::QualityOfService::Utility));
    std::weak_ptr<Lifeline> weak = lifeline_;
    queue->after(1.0 / double(computeVarispeedCyclesPerSecond), [weak, generation] {
        auto life = weak.lock();
        if (!life) return;
        // Held for the whole step, so the destructor cannot tear down the engine while the step is
        // using it.
        std::lock_guard lock(life->mutex);
        auto* self = life->owner;
        if (!self || self->timerGeneration_.load() != generation) return;
        self->rateTimerFired();
        self->scheduleRateStep(generation);
    });
}

// Latencies are refreshed first so that the rate step works with current buffer sizes. Logging
// moves to the main queue, and a block is queued there only when some counter has changed; it goes
// through the lifeline because the object may be gone when it runs.
void OutputAudio::rateTimerFired() {
    refreshDeviceLatencies();
    computeVarispeedRate();
    if (hasUnreportedEvents() || (input_ && input_->hasUnreportedErrors())) {
        std::weak_ptr<Lifeline> weak = lifeline_;
        foundation::mainQueue().async([weak] {
            auto life = weak.lock();
            if (!life) return;
            std::lock_guard lock(life->mutex);
            if (life->owner) life->owner->reportRealtimeErrors();
        });
    }
}

// Gathers one snapshot of the playback state, lets RateControl decide, and carries out the
// outcome. The distance runs from the read position to the newest captured frame: with a read
// position of 9,600 and capture up to 10,512 it is 912, to be judged against the target in safety.
void OutputAudio::computeVarispeedRate() {
    if (!input_ || lastSampleTime.load(std::memory_order_relaxed) == -1.0 || !engine_) return;
    RateControl::Inputs in;
    in.distance = newestCaptured() -
                  (lastSampleTime.load(std::memory_order_relaxed) + sampleOffset.load(std::memory_order_relaxed) -
                   safetyOffset.load(std::memory_order_relaxed));
    in.safety = safetyOffset.load(std::memory_order_relaxed);
    in.integral = integral.load(std::memory_order_relaxed);
    in.prevError = prevError.load(std::memory_order_relaxed);
    in.alignments = measurements_.load(std::memory_order_relaxed);
    in.lowestRate = lowestVarispeedRate;
    in.highestRate = highestVarispeedRate;
    in.deviceBuffer = deviceBufferOut_.load(std::memory_order_relaxed);
    in.driverBuffer = driverBufferIn_.load(std::memory_order_relaxed);
    in.underrunCallbacks = underrunCallbacks();
    // Swapping in kNoMargin starts a new interval, so a step sees the smallest margin since the
    // previous one, or kNoMargin if no read was complete in between.
    in.leastMargin = minMargin_.exchange(kNoMargin, std::memory_order_relaxed);
    in.underrunSlack = underrunSlack();
    in.easePending = easeRequest_.load(std::memory_order_relaxed) != 0;
    // The lower bound of 1 keeps a zero or negative buffer size from turning into a huge unsigned
    // frame count.
    in.pullFrames =
        double(engine_->varispeed().pullFrames(std::uint32_t(std::max<std::int64_t>(in.deviceBuffer, 1))));
    RateControl::Result result;
    {
        // The step is handed rateControl_, whose history safetyOffsetsHistory() may be copying on
        // another thread.
        std::lock_guard lock(historyMutex_);
        auto clockIn = input_->clock.read();
        auto clockOut = engine_->deviceClock().read();
        if (clockIn && clockOut) {
            // Without an estimate the ratio inputs keep their defaults, while measuredRatio goes
            // on showing the last good value.
            if (auto estimate = estimator_.add(*clockIn, *clockOut)) {
                in.ratio = estimate->ratio;
                in.inputRate = estimate->inputRate;
                measuredRatio.store(estimate->ratio, std::memory_order_relaxed);
            }
        }
        in.ratioPending = estimator_.tracking();
        // Read back from the varispeed and not remembered here, because render() puts the rate
        // back to its initial value after a failed read.
        in.currentRate = engine_->varispeed().rate();
        result = RateControl::step(in, rateControl_);
        if (result.easeRequest > 0) {
            // The timer only posts the request. The render callback applies it, so both offsets
            // change between two reads and not during one.
            easeRequest_.store(result.easeRequest, std::memory_order_relaxed);
            VLOG_INFO("Audio Output had room to spare for " + number(kEaseQuietSeconds) +
                      " s: target distance eases down to " +
                      number(safetyOffset.load(std::memory_order_relaxed) - result.easeRequest) + " frames");
        }
        if (result.playOff > 0)
            VLOG_INFO("Audio Output had room to spare for " + number(kEaseQuietSeconds) + " s: " +
                      number(result.playOff) + " frames above the target distance play off");
        if (result.startedSkipping)
            VLOG_WARNING("Varispeed correction skipped: distance " + number(in.distance) + ", average " +
                         number(result.average));
    }
    // Only an applied step writes back the integral and the previous error. Learning sets a rate
    // but leaves that memory alone, and held and skipped steps leave the rate as it is.
    switch (result.outcome) {
    case RateControl::Outcome::held:
        return;
    case RateControl::Outcome::learning:
        engine_->varispeed().setRate(result.rate);
        return;
    case RateControl::Outcome::skipped:
        skippedCorrections_.fetch_add(1, std::memory_order_relaxed);
        return;
    case RateControl::Outcome::applied:
        integral.store(result.integral, std::memory_order_relaxed);
        prevError.store(result.prevError, std::memory_order_relaxed);
        engine_->varispeed().setRate(result.rate);
        return;
    }
}

// Returns a copy made under the lock, so the caller can walk it while the timer goes on adding to
// the original.
std::vector<double> OutputAudio::safetyOffsetsHistory() const {
    std::lock_guard lock(historyMutex_);
    return rateControl_.history;
}

// Compares the running counters with the values last logged. Several reports may be queued before
// the first one runs; the later ones then find nothing new and log nothing.
bool OutputAudio::hasUnreportedEvents() const {
    return renderErrors() != reportedRenderErrors_ || measurements_.load() != reportedMeasurements_ ||
           missingOffsetData_.load() != reportedMissing_ || invalidReadTimes_.load() != reportedInvalid_ ||
           underrunSlack() != reportedSlack_ || (engine_ && engine_->renderFailures() != reportedRenderFailures_);
}

// Logs what has changed since the last report and remembers the new totals. The counters
// themselves are not reset, so the render thread can keep adding to them meanwhile.
void OutputAudio::reportRealtimeErrors() {
    auto errors = renderErrors();
    if (errors != reportedRenderErrors_) {
        auto last = static_cast<CircularBufferError>(lastRenderError_.load());
        std::uint64_t since = errors - reportedRenderErrors_;
        // Of 25 new errors the first ten get a line of their own and one more line gives the
        // total. All of them name the latest error, since no earlier code is kept.
        for (std::uint64_t i = 0; i < since && i < 10; ++i) VLOG_ERROR("Render Callback Error: " + toString(last));
        if (since > 10)
            VLOG_ERROR("Render Callback Error: " + toString(last) + " (" + std::to_string(since) + " times)");
        reportedRenderErrors_ = errors;
    }
    auto missing = missingOffsetData_.load();
    if (missing != reportedMissing_) {
        VLOG_ERROR("Not enough data to compute offset!");
        reportedMissing_ = missing;
    }
    auto measured = measurements_.load();
    // The values logged are those at the time of the report, so an underrun or an ease after the
    // alignment may already have moved them.
    if (measured != reportedMeasurements_) {
        VLOG_INFO("Last Input Time: " + number(input_ ? input_->lastSampleTime.load() : -1.0));
        VLOG_INFO("Last Output Time: " + number(lastSampleTime.load()));
        VLOG_INFO("Safety Offset: " + number(safetyOffset.load()));
        VLOG_INFO("Sample Offset: " + number(sampleOffset.load()));
        reportedMeasurements_ = measured;
    }
    // Slack changes in both directions, but the warning needs new missing frames as well; easing
    // alone just updates the remembered value. An underrun at the cap leaves the slack unchanged
    // and so does not enter this branch.
    if (double slack = underrunSlack(); slack != reportedSlack_) {
        if (underrunFrames() != reportedUnderrunFrames_)
            VLOG_WARNING("Audio Output ran short of captured audio (" + std::to_string(underrunFrames()) +
                         " frames so far): target distance now " + number(safetyOffset.load()) + " frames");
        reportedSlack_ = slack;
        reportedUnderrunFrames_ = underrunFrames();
    }
    auto invalid = invalidReadTimes_.load();
    if (invalid != reportedInvalid_) {
        VLOG_ERROR("Audio Output played silence for an invalid read time: " + std::to_string(invalid - reportedInvalid_));
        reportedInvalid_ = invalid;
    }
    if (std::uint64_t failures = engine_ ? engine_->renderFailures() : 0; failures != reportedRenderFailures_) {
        VLOG_ERROR("Audio Output played silence where the varispeed could not render: " +
                   std::to_string(failures - reportedRenderFailures_.load()) + " blocks");
        reportedRenderFailures_ = failures;
    }
    // The capture side's counters are logged in the same pass, which keeps its report on the main
    // thread as it requires.
    if (input_) input_->reportRealtimeErrors();
}

}  // namespace app
