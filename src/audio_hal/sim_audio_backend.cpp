/*
 * Simulates a sound server in memory: devices and streams are objects with properties in a store,
 * and a device with a started proc gets an IO object whose cycle calls the client's callbacks.
 * Property changes are made under one mutex, gathered in a batch and flushed to listeners once the
 * lock is let go. Starting, stopping and changes of rate or buffer size go through reconfigureIO,
 * which ends the old IO and builds a new one from the stored properties, carrying the sample
 * position over. Cycles are driven by a thread in real time, or by a run loop timer and pump()
 * under the virtual clock.
 */
#include "audio_hal/sim_audio_backend.h"

#include "audio_hal/property_store.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "foundation/dispatch.h"
#include "foundation/run_loop.h"

namespace hal {

namespace {

// Room per channel in the IO buffers, and also the stride between channels: channel c starts at c
// * 4096. A buffer size above this is refused by setProperty, and cycle() clamps to it once more.
constexpr std::uint32_t kIOCapacityFrames = 4096;
// A channel takes one buffer of an AudioBufferList, so reconfigureIO cuts a device's channel
// counts to this before the lists are filled.
constexpr std::uint32_t kMaxChannels = kMaxBuffers;

// The IO of one device while at least one of its procs runs. Everything the cycle
// touches is allocated before it starts; control writes reach it through atomics.
struct DeviceIO {
    AudioObjectID device = 0;
    bool loopback = false;
    std::uint32_t inChannels = 0;
    std::uint32_t outChannels = 0;
    std::atomic<std::uint32_t> frames{512};
    // The pace the IO really runs at, hidden drift included, so it can differ from the rate the
    // properties report.
    std::atomic<double> rate{48000};
    std::atomic<bool> isDefaultOutput{false};
    std::atomic<double> toneFrequency{440};
    std::atomic<double> toneAmplitude{0};
    RenderCallback captureCallback = nullptr;
    void* captureContext = nullptr;
    RenderCallback playbackCallback = nullptr;
    void* playbackContext = nullptr;

    // Channels lie one after another, not interleaved. `loop` holds the last output block for the
    // capture half of the same cycle.
    std::vector<float> input, output, loop;
    AudioBufferList inputList, outputList;
    // Not atomic: it belongs to whoever runs the cycle. reconfigureIO reads it after joining the
    // thread, and ioStats reads publishedSampleTime instead.
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    double tonePhase = 0;

    // Cleared to end the thread's loop; under the virtual clock a timer firing that finds it false
    // does nothing.
    std::atomic<bool> running{false};
    std::thread thread;
    foundation::TimerRef timer;

    // Capture cycles still to be held back. Their blocks pile up in `input` and go out later as
    // one longer block.
    std::atomic<std::uint32_t> holdCycles{0};
    std::atomic<std::uint32_t> pausePlaybackCycles{0};
    std::uint64_t pausedNanos = 0;  // host time the stamps lag by after paused cycles
    // Frames already waiting in `input`, which is also the offset where the next captured block
    // goes.
    std::uint32_t heldFrames = 0;
    // Stamp of the first held block, since the joined block begins at that moment and not at the
    // time of delivery.
    AudioTimeStamp heldStamp{};
    std::atomic<std::uint64_t> cycles{0}, framesPlayed{0}, framesCaptured{0};
    std::atomic<float> lastPeak{0};
    std::atomic<double> publishedSampleTime{0};

    // Needs the channel counts set and must run before the first cycle. The buffer lists keep raw
    // pointers into the vectors, so these must not be resized afterwards. At least one channel is
    // allocated even where a direction has none.
    void allocate() {
        input.assign(std::size_t(std::max(inChannels, 1u)) * kIOCapacityFrames, 0.f);
        output.assign(std::size_t(std::max(outChannels, 1u)) * kIOCapacityFrames, 0.f);
        loop.assign(output.size(), 0.f);
        inputList.mNumberBuffers = inChannels;
        // Points at the start of the channel, not at the held offset, so a joined delivery begins
        // with its oldest frame.
        for (std::uint32_t c = 0; c < inChannels; ++c) inputList.mBuffers[c].mData = &input[c * kIOCapacityFrames];
        outputList.mNumberBuffers = outChannels;
        for (std::uint32_t c = 0; c < outChannels; ++c)
            outputList.mBuffers[c].mData = &output[c * kIOCapacityFrames];
    }

    // Length of one cycle: 512 frames at 48000 give about 10.67 ms. A rate of zero or below counts
    // as 48000, which avoids a division by zero.
    double periodSeconds() const {
        double r = rate.load(std::memory_order_relaxed);
        return frames.load(std::memory_order_relaxed) / (r > 0 ? r : 48000.0);
    }

    // One IO cycle: playback pulls a block, then capture gets its block. Real-time safe.
    void cycle() noexcept {
        std::uint32_t n = std::min(frames.load(std::memory_order_relaxed), kIOCapacityFrames);
        // Only a device without input channels can pause, because the early return would skip its
        // capture half too.
        if (std::uint32_t pause = pausePlaybackCycles.load(std::memory_order_relaxed); pause > 0 && inChannels == 0) {
            pausePlaybackCycles.store(pause - 1, std::memory_order_relaxed);
            // The thread and the timer set hostTime anew before a cycle, so it runs on during a
            // pause. Adding up the skipped time here, 10,000,000 ns for 480 frames at 48000, lets
            // the next stamp follow on from the last one played.
            pausedNanos += static_cast<std::uint64_t>(n / std::max(1.0, rate.load(std::memory_order_relaxed)) * 1e9);
            return;  // not asked, and its time stamps stand still
        }
        // One stamp serves both halves of the cycle, so a looped back block is captured with the
        // same times it was played with.
        AudioTimeStamp ts{sampleTime, hostTime - pausedNanos, 1.0};
        if (outChannels > 0) {
            for (std::uint32_t c = 0; c < outChannels; ++c) {
                // Set again each cycle because the callback gets the list by pointer and may have
                // written to it.
                outputList.mBuffers[c].mNumberChannels = 1;
                outputList.mBuffers[c].mDataByteSize = n * sizeof(float);
            }
            // Only the block's n frames of each channel are played, looped back or read.
            if (playbackCallback) {
                // The buffers still hold the previous block at this point, so the callback has to
                // write all n frames. What it leaves in the flags is not read.
                std::uint32_t flags = 0;
                playbackCallback(playbackContext, &flags, &ts, 0, n, &outputList);
            } else {
                // Clears the old block; otherwise the tone below would be added to it again and
                // again.
                for (std::uint32_t c = 0; c < outChannels; ++c) std::fill_n(&output[c * kIOCapacityFrames], n, 0.f);
            }
            // The tone is added on top of the client's block, and before the peak and the loopback
            // copy are taken, so both include it. It sounds only on the default output, as other
            // programs' sound would.
            double amplitude = toneAmplitude.load(std::memory_order_relaxed);
            if (amplitude > 0 && isDefaultOutput.load(std::memory_order_relaxed)) {
                // Radians per frame: 440 Hz at 48000 is about 0.0576.
                double step = 2.0 * M_PI * toneFrequency.load(std::memory_order_relaxed) /
                              std::max(1.0, rate.load(std::memory_order_relaxed));
                // A phasor turned by the step each frame, started afresh from the phase each
                // block: one sine and cosine per block instead of a sine per frame, and the
                // rounding never has more than a block to build up.
                double re = std::cos(tonePhase), im = std::sin(tonePhase);
                const double turnRe = std::cos(step), turnIm = std::sin(step);
                for (std::uint32_t i = 0; i < n; ++i) {
                    // Read before the turn, so the block's first frame sits exactly at the saved
                    // phase and joins the previous block without a jump.
                    float v = static_cast<float>(amplitude * im);
                    // Kept aside because the next line still needs the old `re`; overwriting it
                    // first would bend the circle.
                    double nextRe = re * turnRe - im * turnIm;
                    im = re * turnIm + im * turnRe;
                    re = nextRe;
                    for (std::uint32_t c = 0; c < outChannels; ++c) output[c * kIOCapacityFrames + i] += v;
                }
                // Moves the saved phase past the whole block and drops full turns. 512 frames of
                // 440 Hz at 48000 are about 4.693 turns, of which 0.693 of a turn, some 4.36
                // radians, is kept.
                tonePhase = std::fmod(tonePhase + n * step, 2.0 * M_PI);
            }
            // Largest absolute sample over all channels. Nothing is clipped, so a client block
            // with the tone on top can read above 1.
            float peak = 0;
            for (std::uint32_t c = 0; c < outChannels; ++c)
                for (std::uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(output[c * kIOCapacityFrames + i]));
            lastPeak.store(peak, std::memory_order_relaxed);
            framesPlayed.fetch_add(n, std::memory_order_relaxed);
            if (loopback)
                for (std::uint32_t c = 0; c < outChannels; ++c)
                    std::copy_n(&output[c * kIOCapacityFrames], n, &loop[c * kIOCapacityFrames]);
        }
        if (inChannels > 0 && captureCallback) {
            // A block goes behind the ones still held; without a hold this is 0 and the block
            // starts the buffer.
            std::uint32_t at = heldFrames;
            for (std::uint32_t c = 0; c < inChannels; ++c) {
                float* dst = &input[c * kIOCapacityFrames + at];
                // Input channels beyond the output count, and all those of a device that does not
                // loop back, capture silence.
                if (loopback && c < outChannels)
                    std::copy_n(&loop[c * kIOCapacityFrames], n, dst);
                else
                    std::fill_n(dst, n, 0.f);
            }
            if (at == 0) heldStamp = ts;
            std::uint32_t hold = holdCycles.load(std::memory_order_relaxed);
            // Holds only if this block and one more still fit, as the next cycle writes before it
            // checks. With 512 frames, seven blocks can wait, and the eighth goes out with them as
            // 4096 frames. With 4096 frames nothing is ever held. A hold cut short by lack of room
            // keeps its remaining count and starts again on the next block.
            if (hold > 0 && at + 2 * n <= kIOCapacityFrames) {
                holdCycles.store(hold - 1, std::memory_order_relaxed);
                heldFrames = at + n;
            } else {
                std::uint32_t total = at + n;
                for (std::uint32_t c = 0; c < inChannels; ++c) {
                    inputList.mBuffers[c].mNumberChannels = 1;
                    inputList.mBuffers[c].mDataByteSize = total * sizeof(float);
                }
                // The same frames are offered twice, first with the preRender flag and then with
                // postRender. A callback that handles samples has to choose one by the flags, or
                // it would take them twice; the frames are counted once.
                std::uint32_t flags = renderFlags::preRender;
                captureCallback(captureContext, &flags, &heldStamp, 0, total, &inputList);
                flags = renderFlags::postRender;
                captureCallback(captureContext, &flags, &heldStamp, 0, total, &inputList);
                framesCaptured.fetch_add(total, std::memory_order_relaxed);
                heldFrames = 0;
            }
        }
        // Moves on by one block even when capture was held, since the device's clock does not wait
        // for delivery.
        sampleTime += n;
        // Matters for pump(), which runs cycles back to back with nothing setting the host time
        // between them. The thread and the timer overwrite it before their next cycle.
        hostTime += static_cast<std::uint64_t>(n / std::max(1.0, rate.load(std::memory_order_relaxed)) * 1e9);
        publishedSampleTime.store(sampleTime, std::memory_order_relaxed);
        cycles.fetch_add(1, std::memory_order_relaxed);
    }

    // Paced by absolute deadlines; the sleep is the only system call of the loop.
    void threadLoop() noexcept {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (running.load(std::memory_order_acquire)) {
            // The planned time is used and not the actual wake-up, so scheduling jitter does not
            // show in the stamps.
            hostTime = std::uint64_t(next.tv_sec) * 1000000000ull + std::uint64_t(next.tv_nsec);  // the cycle's deadline
            cycle();
            // Truncated to whole nanoseconds, so each period loses less than one.
            auto ns = static_cast<long>(periodSeconds() * 1e9);
            next.tv_nsec += ns;
            // A loop because one period can exceed a second: 4096 frames at 2000 Hz last 2.048 s.
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            // The deadline is absolute, so a sleep broken by a signal is simply repeated. After a
            // late cycle the deadline has already passed, the sleep returns at once and the loop
            // catches up.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
        }
    }
};

}  // namespace

// The state behind the public class. Its helpers expect the caller to hold the mutex, except
// reconfigureIO and stopAllIO, which lock for themselves, and flush, which is called after
// unlocking.
struct SimAudioBackend::Impl {
    struct Device {
        // Also the recipe restartSoundServer rebuilds from. The jack state is kept current here,
        // but volume, mute, rate and buffer size set through properties are not written back, so
        // they return to the configured values after a restart.
        SimDeviceConfig spec;
        // Whether the device is in the system's device list. An unlisted device still exists, can
        // be found by UID and can run IO.
        bool listed = false;
        // Set when the server restarts. An unplugged device is not marked so; it is told apart by
        // its isAlive property.
        bool destroyed = false;
        // What was last asked of the driver. `listed` follows it at once when hiding, but after a
        // delay when showing.
        bool shown = false;
        // Goes up with each write of driverShown, so a delayed publish can tell that a later write
        // has overtaken it.
        std::uint64_t publishGeneration = 0;
        std::vector<AudioObjectID> streams;
        // Null while no proc runs. Shared, so a timer firing or pump() can finish its cycle after
        // the device has let go of it.
        std::shared_ptr<DeviceIO> io;
        // Sample position where the last IO stopped and the next one continues.
        double resumeSampleTime = 0;
    };
    // A client's registration. The callback and context are used as given, so both must stay valid
    // until the proc is stopped or destroyed.
    struct Proc {
        AudioObjectID device = 0;
        IODirection direction = IODirection::playback;
        RenderCallback callback = nullptr;
        void* context = nullptr;
        // The wish to run. startIO and stopIO only change this flag, and reconfigureIO works out
        // the IO from it.
        bool started = false;
    };
    using Pending = PropertyStore::Changes;

    // Back pointer to the object that owns this one, used to reach its options.
    SimAudioBackend* owner = nullptr;
    mutable std::mutex mutex;  // guards everything here; the store's listeners lock on their own
    PropertyStore store;  // delivers every change as it came, one call per object and batch
    std::map<AudioObjectID, Device> devices;  // also holds tombstones of unplugged devices
    // Gives the order of the device list, and with it which device takes over as a default. Dead
    // IDs stay in and are filtered out on use.
    std::vector<AudioObjectID> creationOrder;
    std::map<IOProcID, Proc> procs;
    // Devices and their streams draw from one counter and no number comes back, so a stale ID
    // cannot name a newer device. A first device with input and output takes 100 for itself and
    // 101 and 102 for its streams.
    AudioObjectID nextObject = 100;
    IOProcID nextProc = 1;
    // The driver's configuration while it is not installed; installDriver builds it from here.
    std::optional<SimDeviceConfig> pendingDriver;
    bool driverShownPersisted = false;  // the driver keeps 'shwn' across server restarts
    // Kept here as well as in the running IOs, so an IO started later picks up the current tone.
    double toneFrequency = 440, toneAmplitude = 0;

    std::uint32_t systemID(std::uint32_t sel) const { return store.u32(kAudioObjectSystemObject, {sel}); }

    void setProp(AudioObjectID obj, PropertyAddress a, PropertyValue v, bool settable, Pending* pending = nullptr) {
        store.set(obj, a, std::move(v), settable, pending);
    }

    // Builds the list afresh from the device flags, so callers change `listed` or `destroyed`
    // first. Then it mends the defaults that have dropped out.
    void refreshDeviceList(Pending& pending) {
        std::vector<std::uint32_t> ids;
        for (auto id : creationOrder) {
            auto it = devices.find(id);
            if (it != devices.end() && it->second.listed && !it->second.destroyed) ids.push_back(id);
        }
        setProp(kAudioObjectSystemObject, {selector::devices}, ids, false, &pending);
        // A default that is no longer listed moves to the first device that can take it.
        auto fix = [&](std::uint32_t sel, bool output) {
            auto current = systemID(sel);
            if (std::find(ids.begin(), ids.end(), current) != ids.end()) return;
            // Stays 0 if no device qualifies. Say 100 was the default output and is gone, 102 has
            // only input and 104 has output: the default becomes 104.
            std::uint32_t replacement = 0;
            for (auto id : ids) {
                auto& d = devices[id].spec;
                if ((output ? d.outputChannels : d.inputChannels) > 0 && d.canBeDefault) {
                    replacement = id;
                    break;
                }
            }
            setProp(kAudioObjectSystemObject, {sel}, replacement, true, &pending);
        };
        fix(selector::defaultOutputDevice, true);
        fix(selector::defaultSystemOutputDevice, true);
        fix(selector::defaultInputDevice, false);
        updateDefaultFlags();
    }

    // The cycle must not take the mutex to ask which device is the default, so the answer is
    // copied into each running IO.
    void updateDefaultFlags() {
        auto out = systemID(selector::defaultOutputDevice);
        for (auto& [id, d] : devices)
            if (d.io) d.io->isDefaultOutput.store(id == out, std::memory_order_relaxed);
    }

    // Writes all properties of a new device and its streams, then enters it in the model. The
    // setup writes are not gathered for listeners; what they can hear of is the changed device
    // list and defaults. The mutex must be held.
    AudioObjectID buildDevice(const SimDeviceConfig& spec, Pending& pending) {
        AudioObjectID id = nextObject++;
        Device d;
        d.spec = spec;
        // The driver starts unlisted even if it was shown before a restart; a later step publishes
        // it.
        d.shown = spec.loopbackDriver ? driverShownPersisted : true;
        d.listed = !spec.loopbackDriver;
        setProp(id, {selector::objectClass},
                spec.aggregateOf.empty() ? objectClass::device : objectClass::aggregateDevice, false);
        setProp(id, {selector::name}, spec.hasJack && spec.jackConnected && !spec.nameWithJack.empty()
                                          ? spec.nameWithJack
                                          : spec.name,
                false);
        setProp(id, {selector::deviceUID}, spec.uid, false);
        // Without a configured transport the property is left out altogether, not set to zero.
        if (spec.transport) setProp(id, {selector::transportType}, *spec.transport, false);
        std::vector<std::uint32_t> inStreams, outStreams;
        auto makeStream = [&](std::uint32_t channels, bool isInput) {
            AudioObjectID s = nextObject++;
            setProp(s, {selector::objectClass}, objectClass::stream, false);
            setProp(s, {selector::streamDirection}, std::uint32_t{isInput ? 1u : 0u}, false);
            setProp(s, {selector::physicalFormat}, StreamFormat{spec.nominalRate, channels}, false);
            setProp(s, {selector::latency}, spec.streamLatency, false);
            return s;
        };
        // A direction without channels gets no stream, but its stream list below is still written,
        // as an empty one.
        if (spec.inputChannels) inStreams.push_back(makeStream(spec.inputChannels, true));
        if (spec.outputChannels) outStreams.push_back(makeStream(spec.outputChannels, false));
        d.streams = inStreams;
        d.streams.insert(d.streams.end(), outStreams.begin(), outStreams.end());
        setProp(id, {selector::streams, scope::input}, inStreams, false);
        setProp(id, {selector::streams, scope::output}, outStreams, false);
        setProp(id, {selector::streams, scope::global}, d.streams, false);
        std::vector<std::uint32_t> owned = d.streams;
        // Members are looked up among the devices built so far, so they have to come before the
        // aggregate in the configuration.
        for (auto& memberUID : spec.aggregateOf)
            for (auto& [mid, m] : devices)
                if (!m.destroyed && m.spec.uid == memberUID) owned.push_back(mid);
        setProp(id, {selector::ownedObjects}, owned, false);

        auto addVolume = [&](std::uint32_t scp, std::uint32_t channels, bool withMute) {
            if (channels == 0) return;
            if (spec.hasVolume) {
                setProp(id, {selector::virtualMainVolume, scp}, spec.volume, true);
                // Channel elements count from 1; element 0 is the main one.
                for (std::uint32_t c = 1; c <= channels; ++c)
                    setProp(id, {selector::volumeScalar, scp, c}, spec.volume, true);
            }
            if (!withMute) return;
            std::uint32_t m = spec.muted ? 1 : 0;
            // Devices offer mute in different places: one main switch, a preferred pair, one per
            // channel or none. Clients have to look for it, as setMuted does.
            switch (spec.muteControl) {
                case SimMuteControl::mainChannel: setProp(id, {selector::mute, scp, 0}, m, true); break;
                case SimMuteControl::stereoPair:
                    setProp(id, {selector::preferredChannelsForStereo, scp}, std::vector<std::uint32_t>{1, 2}, true);
                    setProp(id, {selector::mute, scp, 1}, m, true);
                    setProp(id, {selector::mute, scp, 2}, m, true);
                    break;
                case SimMuteControl::perChannel:
                    for (std::uint32_t c = 1; c <= channels; ++c) setProp(id, {selector::mute, scp, c}, m, true);
                    break;
                case SimMuteControl::none: break;
            }
        };
        addVolume(scope::output, spec.outputChannels, true);
        addVolume(scope::input, spec.inputChannels, false);

        setProp(id, {selector::isAlive}, 1u, false);
        setProp(id, {selector::isRunning}, 0u, false);
        setProp(id, {selector::isRunningSomewhere}, 0u, false);
        // Only a driver still waiting to be published starts out hidden.
        setProp(id, {selector::isHidden}, std::uint32_t{d.listed ? 0u : 1u}, false);
        if (spec.outputChannels) setProp(id, {selector::canBeDefaultDevice, scope::output}, std::uint32_t{spec.canBeDefault}, false);
        if (spec.inputChannels) setProp(id, {selector::canBeDefaultDevice, scope::input}, std::uint32_t{spec.canBeDefault}, false);
        if (spec.hasJack) setProp(id, {selector::jackIsConnected, scope::output}, std::uint32_t{spec.jackConnected}, false);
        setProp(id, {selector::safetyOffset, scope::input}, spec.safetyOffsetInput, false);
        setProp(id, {selector::safetyOffset, scope::output}, spec.safetyOffsetOutput, false);
        setProp(id, {selector::latency, scope::input}, spec.deviceLatencyInput, false);
        setProp(id, {selector::latency, scope::output}, spec.deviceLatencyOutput, false);
        setProp(id, {selector::bufferFrameSize}, spec.bufferFrameSize, true);
        setProp(id, {selector::bufferFrameSizeRange}, std::vector<ValueRange>{spec.bufferFrameSizeRange}, false);
        setProp(id, {selector::nominalSampleRate}, spec.nominalRate, true);
        std::vector<ValueRange> rates;
        // Fixed rates are written as ranges of no width, so 44100 becomes {44100, 44100}.
        for (double r : spec.availableRates) rates.push_back({r, r});
        setProp(id, {selector::availableNominalSampleRates}, rates, false);
        // The rate the device admits to measuring. With a clock ratio of 1.0001 a nominal 48000
        // reads as 48004.8.
        setProp(id, {selector::actualSampleRate}, spec.nominalRate * spec.clockRatio, false);
        setProp(id, {selector::clockSource}, spec.clockSource, false);
        // -1 means that no process has the device to itself.
        setProp(id, {selector::hogMode}, std::int32_t{-1}, true);
        if (spec.loopbackDriver) {
            setProp(id, {selector::driverShown}, d.shown, true);
            setProp(id, {selector::driverClientLatency}, std::int32_t{0}, true);
            if (spec.volumeScalesCapture) setProp(id, {selector::driverVolumeScalesCapture}, 1u, false);
        }
        // The device has to be in both the map and the order before the refresh, or it would be
        // missing from the list. `d` is moved from here on.
        devices[id] = std::move(d);
        creationOrder.push_back(id);
        if (devices[id].listed) refreshDeviceList(pending);
        return id;
    }

    // Finds devices that the server still knows. An unplugged one is found too, so callers that
    // need a working device also check isAlive.
    Device* liveDevice(AudioObjectID id) {
        auto it = devices.find(id);
        if (it == devices.end() || it->second.destroyed) return nullptr;
        return &it->second;
    }

    // Several entries can carry one UID after a restart or after plugging in again; the isAlive
    // check leaves out those that are gone.
    Device* deviceByUID(const std::string& uid) {
        for (auto& [id, d] : devices)
            if (!d.destroyed && d.spec.uid == uid && getU32(id, selector::isAlive) == 1) return &d;
        return nullptr;
    }
    // Compares addresses, so the pointer must come from the map itself; a copy of a device gives
    // 0.
    AudioObjectID idOf(const Device* d) const {
        for (auto& [id, dev] : devices)
            if (&dev == d) return id;
        return 0;
    }

    std::uint32_t getU32(AudioObjectID obj, std::uint32_t sel, std::uint32_t scp = scope::global) const {
        return store.u32(obj, {sel, scp});
    }

    // Stops and (when procs still run) restarts the device's IO with the current
    // settings. Called without the model lock held.
    void reconfigureIO(AudioObjectID id) {
        std::shared_ptr<DeviceIO> old;
        {
            // The IO is taken out under the lock but stopped after it. Joining with the mutex held
            // would hang if a callback were waiting for that mutex. For the same reason this must
            // not run on the IO thread, which cannot join itself.
            std::lock_guard lock(mutex);
            auto* d = liveDevice(id);
            auto it = devices.find(id);
            if (it == devices.end()) return;
            old = std::move(it->second.io);
            (void)d;
        }
        // Below zero means there was no IO, so the saved position is left alone.
        double resume = -1;
        if (old) {
            old->running.store(false, std::memory_order_release);
            // Joinable only under the real time clock; the virtual clock has a timer instead.
            // After this the plain fields can be read without a race.
            if (old->thread.joinable()) old->thread.join();
            if (old->timer) old->timer->invalidate();
            resume = old->sampleTime;
        }
        Pending pending;
        std::shared_ptr<DeviceIO> io;
        {
            std::lock_guard lock(mutex);
            // Looked up again, because the lock was open while the old IO came to its end.
            auto it = devices.find(id);
            if (it == devices.end()) return;
            auto& d = it->second;
            if (resume >= 0) d.resumeSampleTime = resume;
            bool anyStarted = false;
            if (!d.destroyed) {
                io = std::make_shared<DeviceIO>();
                // createIOProc allows one proc per direction, so no callback found here replaces
                // another. Capture and playback share one IO and one cycle.
                for (auto& [pid, p] : procs) {
                    if (p.device != id || !p.started) continue;
                    anyStarted = true;
                    if (p.direction == IODirection::capture) {
                        io->captureCallback = p.callback;
                        io->captureContext = p.context;
                    } else {
                        io->playbackCallback = p.callback;
                        io->playbackContext = p.context;
                    }
                }
            }
            if (!d.destroyed) {
                setProp(id, {selector::isRunning}, std::uint32_t{anyStarted}, false, &pending);
                setProp(id, {selector::isRunningSomewhere}, std::uint32_t{anyStarted}, false, &pending);
            }
            if (!anyStarted) {
                io.reset();
            } else {
                io->device = id;
                io->loopback = d.spec.loopbackDriver;
                io->inChannels = std::min(d.spec.inputChannels, kMaxChannels);
                io->outChannels = std::min(d.spec.outputChannels, kMaxChannels);
                auto* fs = store.find(id, {selector::bufferFrameSize});
                io->frames.store(std::get<std::uint32_t>(fs->value));
                auto* ar = store.find(id, {selector::actualSampleRate});
                // The hidden drift is added to the pace but not to any property. With 0.0001 a
                // device that reports 48000 runs at 48004.8, which a client can learn only from
                // the stamps.
                io->rate.store(std::get<double>(ar->value) * (1.0 + d.spec.hiddenDrift));
                io->toneFrequency.store(toneFrequency);
                io->toneAmplitude.store(toneAmplitude);
                io->isDefaultOutput.store(systemID(selector::defaultOutputDevice) == id);
                io->sampleTime = d.resumeSampleTime;
                io->publishedSampleTime.store(d.resumeSampleTime);
                // Comes after the channel counts are final, as the buffers are sized from them.
                io->allocate();
                d.io = io;
            }
        }
        if (io) {
            // Set before the thread starts, or its loop could see false and end at once.
            io->running.store(true, std::memory_order_release);
            if (owner->options_.clock == SimClockMode::realTime) {
                // A raw pointer is enough: both places that take an IO out of a device join its
                // thread before letting go.
                io->thread = std::thread([raw = io.get()] { raw->threadLoop(); });
            } else {
                // The IO owns the timer, so a strong pointer in the timer's callback would keep
                // both alive for good.
                std::weak_ptr<DeviceIO> weak = io;
                // The interval is fixed when the timer is made, one reason a new rate or buffer
                // size needs a new IO.
                io->timer = foundation::RunLoop::main().scheduleTimer(
                    io->periodSeconds(), true,
                    [weak](foundation::Timer&) {
                        if (auto strong = weak.lock(); strong && strong->running.load()) {
                            // Host time is the shared clock every device's time stamps use.
                            strong->hostTime = static_cast<std::uint64_t>(foundation::RunLoop::main().now() * 1e9);
                            strong->cycle();
                        }
                    },
                    foundation::RunLoopMode::Common);
            }
        }
        // Sent without the mutex, so a listener may call back into the backend.
        flush(pending);
    }

    void flush(Pending& pending) { store.flush(pending); }

    // Used at destruction. It stops the IOs without updating the running properties or telling
    // listeners.
    void stopAllIO() {
        std::vector<std::shared_ptr<DeviceIO>> ios;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, d] : devices)
                if (d.io) ios.push_back(std::move(d.io));
        }
        for (auto& io : ios) {
            io->running.store(false, std::memory_order_release);
            if (io->thread.joinable()) io->thread.join();
            if (io->timer) io->timer->invalidate();
        }
    }
};

// Builds the model from the options. The pending batch is dropped without a flush, since nobody
// can have added a listener yet.
SimAudioBackend::SimAudioBackend(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->toneFrequency = options_.systemToneFrequency;
    impl_->toneAmplitude = options_.systemToneAmplitude;
    Impl::Pending pending;
    impl_->setProp(kAudioObjectSystemObject, {selector::objectClass}, objectClass::system, false);
    impl_->setProp(kAudioObjectSystemObject, {selector::devices}, std::vector<std::uint32_t>{}, false);
    impl_->setProp(kAudioObjectSystemObject, {selector::defaultOutputDevice}, 0u, true);
    impl_->setProp(kAudioObjectSystemObject, {selector::defaultSystemOutputDevice}, 0u, true);
    impl_->setProp(kAudioObjectSystemObject, {selector::defaultInputDevice}, 0u, true);
    for (auto& spec : options_.devices) {
        if (spec.loopbackDriver && !options_.driverInstalled) {
            // An uninstalled driver gets no object at all, so clients cannot find it even by UID.
            impl_->pendingDriver = spec;
            continue;
        }
        impl_->buildDevice(spec, pending);
    }
    // Building the devices has already made the first suitable ones the defaults. This replaces
    // them with the configured ones, and a UID that is unknown or not listed leaves them as they
    // are.
    auto pick = [&](std::uint32_t sel, const std::string& uid) {
        if (auto* d = impl_->deviceByUID(uid); d && d->listed)
            impl_->setProp(kAudioObjectSystemObject, {sel}, impl_->idOf(d), true);
    };
    pick(selector::defaultOutputDevice, options_.defaultOutputUID);
    pick(selector::defaultSystemOutputDevice, options_.defaultOutputUID);
    pick(selector::defaultInputDevice, options_.defaultInputUID);
    impl_->refreshDeviceList(pending);
}

// Delayed work asks for weak_from_this, so the backend has to be held by a shared pointer from the
// start.
std::shared_ptr<SimAudioBackend> SimAudioBackend::create(Options options) {
    return std::shared_ptr<SimAudioBackend>(new SimAudioBackend(std::move(options)));
}

// The threads use the IO objects through raw pointers, and destroying a thread that is still
// joinable ends the program, so they are stopped first.
SimAudioBackend::~SimAudioBackend() { impl_->stopAllIO(); }

bool SimAudioBackend::hasProperty(AudioObjectID object, const PropertyAddress& address) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->store.has(object, address);
}

bool SimAudioBackend::isPropertySettable(AudioObjectID object, const PropertyAddress& address) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->store.settable(object, address);
}

OSStatus SimAudioBackend::getProperty(AudioObjectID object, const PropertyAddress& address,
                                      PropertyValue& out) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->store.get(object, address, out);
}

// Checks and changes happen under the lock, and what follows from them is noted in `restartIO` and
// `publish`. The flush, the IO restart and the delayed publish come after unlocking, because each
// can need the mutex again.
OSStatus SimAudioBackend::setProperty(AudioObjectID object, const PropertyAddress& address,
                                      const PropertyValue& value) {
    Impl::Pending pending;
    bool restartIO = false;
    std::optional<std::pair<std::uint64_t, double>> publish;
    {
        std::lock_guard lock(impl_->mutex);
        auto devIt = impl_->devices.find(object);
        bool isDevice = devIt != impl_->devices.end();
        PropertyAddress stored;
        if (auto checked = impl_->store.checkWrite(object, address, value, stored); checked != status::noError)
            return checked;

        if (object == kAudioObjectSystemObject) {
            auto id = std::get<std::uint32_t>(value);
            auto* d = impl_->liveDevice(id);
            // A system write other than the default input is judged by the output channels, so
            // both output defaults follow the same rule.
            bool output = address.selector != selector::defaultInputDevice;
            if (!d || !d->listed || (output ? d->spec.outputChannels : d->spec.inputChannels) == 0 ||
                !d->spec.canBeDefault || impl_->getU32(id, selector::isAlive) != 1)
                return status::illegalOperation;
            impl_->setProp(object, stored, value, true, &pending);
            impl_->updateDefaultFlags();
        } else if (isDevice) {
            auto& d = devIt->second;
            switch (address.selector) {
                case selector::virtualMainVolume:
                case selector::volumeScalar: {
                    // Out of range volumes are bent, not refused: 1.3 is stored as 1.
                    float v = std::clamp(std::get<float>(value), 0.f, 1.f);
                    impl_->setProp(object, stored, v, true, &pending);
                    break;
                }
                case selector::mute: {
                    // Any value but 0 is stored as 1.
                    impl_->setProp(object, stored, std::uint32_t{std::get<std::uint32_t>(value) != 0}, true, &pending);
                    break;
                }
                case selector::nominalSampleRate: {
                    double rate = std::get<double>(value);
                    // An exact comparison: if 48000 is offered, 48000.5 is still refused. The
                    // check comes before the first change, so a refusal leaves the device as it
                    // was.
                    if (std::find(d.spec.availableRates.begin(), d.spec.availableRates.end(), rate) ==
                        d.spec.availableRates.end())
                        return status::illegalOperation;
                    impl_->setProp(object, stored, rate, true, &pending);
                    impl_->setProp(object, {selector::actualSampleRate}, rate * d.spec.clockRatio, false, &pending);
                    // The streams state the rate in their own formats and have to agree with the
                    // device. These writes are not gathered for listeners.
                    for (auto s : d.streams) {
                        auto* p = impl_->store.find(s, {selector::physicalFormat});
                        auto f = std::get<StreamFormat>(p->value);
                        f.sampleRate = rate;
                        impl_->setProp(s, {selector::physicalFormat}, f, false);
                    }
                    restartIO = d.io != nullptr;
                    break;
                }
                case selector::bufferFrameSize: {
                    auto frames = std::get<std::uint32_t>(value);
                    // The last test is needed because a configured range may allow more frames
                    // than the IO buffers hold.
                    if (frames < d.spec.bufferFrameSizeRange.minimum || frames > d.spec.bufferFrameSizeRange.maximum ||
                        frames > kIOCapacityFrames)
                        return status::illegalOperation;
                    impl_->setProp(object, stored, frames, true, &pending);
                    restartIO = d.io != nullptr;
                    break;
                }
                case selector::driverShown: {
                    bool shown = std::get<bool>(value);
                    impl_->setProp(object, stored, shown, true, &pending);
                    d.shown = shown;
                    impl_->driverShownPersisted = shown;
                    // Outdates a publish still on its way. Show, hide and show again within the
                    // delay give generations 1, 2 and 3; the first timer carries 1 and does
                    // nothing, and the last one publishes.
                    ++d.publishGeneration;
                    if (shown && !d.listed) {
                        publish = std::make_pair(d.publishGeneration, options_.driverPublishDelay);
                    } else if (!shown && d.listed) {
                        // Hiding takes effect at once, and the refresh moves a default that
                        // pointed at the driver to another device.
                        d.listed = false;
                        impl_->setProp(object, {selector::isHidden}, 1u, false, &pending);
                        impl_->refreshDeviceList(pending);
                    }
                    break;
                }
                default: impl_->setProp(object, stored, value, true, &pending); break;
            }
        } else {
            impl_->setProp(object, stored, value, true, &pending);
        }
    }
    impl_->flush(pending);
    // After the flush, and only if IO was running; an idle device reads the new values when it is
    // next started.
    if (restartIO) impl_->reconfigureIO(object);
    if (publish) {
        std::weak_ptr<SimAudioBackend> weak = weak_from_this();
        auto [generation, delay] = *publish;
        auto id = object;
        foundation::mainQueue().after(delay, [weak, id, generation] {
            auto self = weak.lock();
            if (!self) return;
            Impl::Pending later;
            {
                std::lock_guard lock(self->impl_->mutex);
                auto* d = self->impl_->liveDevice(id);
                // The world may have moved on during the delay: the device destroyed, hidden
                // again, already listed, or asked for anew by a later write.
                if (!d || !d->shown || d->listed || d->publishGeneration != generation) return;
                d->listed = true;
                self->impl_->setProp(id, {selector::isHidden}, 0u, false, &later);
                self->impl_->refreshDeviceList(later);
            }
            self->impl_->flush(later);
        });
    }
    return status::noError;
}

AudioObjectID SimAudioBackend::translateUIDToDevice(const std::string& uid) const {
    std::lock_guard lock(impl_->mutex);
    // Hidden devices translate too; unplugged ones do not.
    auto* d = impl_->deviceByUID(uid);
    return d ? impl_->idOf(d) : kAudioObjectUnknown;
}

PropertyListenerID SimAudioBackend::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                        foundation::DispatchQueue* queue,
                                                        PropertyListener listener) {
    // No model lock here: the store locks its listeners on its own.
    return impl_->store.addListener(object, address, queue, std::move(listener));
}

void SimAudioBackend::removePropertyListener(PropertyListenerID id) { impl_->store.removeListener(id); }

std::size_t SimAudioBackend::listenerCount() const { return impl_->store.listenerCount(); }

// Only registers the callback; nothing runs until startIO. A device takes one proc for each
// direction it has channels in.
OSStatus SimAudioBackend::createIOProc(AudioObjectID device, IODirection direction, RenderCallback callback,
                                       void* context, IOProcID& outID) {
    std::lock_guard lock(impl_->mutex);
    auto* d = impl_->liveDevice(device);
    if (!d) return status::badDevice;
    if (!callback) return status::illegalOperation;
    std::uint32_t channels = direction == IODirection::capture ? d->spec.inputChannels : d->spec.outputChannels;
    if (channels == 0) return status::unsupportedOperation;
    for (auto& [pid, p] : impl_->procs)
        if (p.device == device && p.direction == direction) return status::illegalOperation;  // one per direction
    // Numbers are not reused, so the ID of a destroyed proc finds nothing later.
    outID = impl_->nextProc++;
    impl_->procs[outID] = {device, direction, callback, context, false};
    return status::noError;
}

// Works in two steps so that the proc is out of the IO before its entry is erased. A proc of the
// other direction keeps running in the rebuilt IO.
OSStatus SimAudioBackend::destroyIOProc(IOProcID id) {
    AudioObjectID device = 0;
    bool wasStarted = false;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->procs.find(id);
        if (it == impl_->procs.end()) return status::illegalOperation;
        device = it->second.device;
        wasStarted = it->second.started;
        it->second.started = false;
    }
    if (wasStarted) impl_->reconfigureIO(device);  // the IO stops using the proc before it goes
    std::lock_guard lock(impl_->mutex);
    impl_->procs.erase(id);
    return status::noError;
}

// Starting a proc twice is no error and leaves the IO alone. If the other direction already runs,
// its IO is stopped for a moment and rebuilt with both callbacks at the same sample position.
OSStatus SimAudioBackend::startIO(IOProcID id) {
    AudioObjectID device = 0;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->procs.find(id);
        if (it == impl_->procs.end()) return status::illegalOperation;
        // An unplugged device is still in the map, so the property has to be asked as well.
        if (!impl_->liveDevice(it->second.device) ||
            impl_->getU32(it->second.device, selector::isAlive) != 1)
            return status::badDevice;
        if (it->second.started) return status::noError;
        it->second.started = true;
        device = it->second.device;
    }
    impl_->reconfigureIO(device);
    return status::noError;
}

// Under the real time clock the IO thread has been joined by the return, so the callback is no
// longer inside a call. Stopping a stopped proc succeeds.
OSStatus SimAudioBackend::stopIO(IOProcID id) {
    AudioObjectID device = 0;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->procs.find(id);
        if (it == impl_->procs.end()) return status::illegalOperation;
        if (!it->second.started) return status::noError;
        it->second.started = false;
        device = it->second.device;
    }
    impl_->reconfigureIO(device);
    return status::noError;
}

// The flag alone is not enough: the IO is absent for a moment while reconfigureIO replaces it.
bool SimAudioBackend::isIORunning(IOProcID id) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->procs.find(id);
    if (it == impl_->procs.end() || !it->second.started) return false;
    auto d = impl_->devices.find(it->second.device);
    return d != impl_->devices.end() && d->second.io != nullptr;
}

// A new device joins the list but takes over a default only where the current one is not listed,
// for example when there was none.
AudioObjectID SimAudioBackend::plugDevice(const SimDeviceConfig& spec) {
    Impl::Pending pending;
    AudioObjectID id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->buildDevice(spec, pending);
    }
    impl_->flush(pending);
    return id;
}

// Goes in stages: the device is retired and listeners hear of it, its IO is stopped, and then it
// leaves the list and the defaults move on. The entry stays in the map, so its ID still answers.
bool SimAudioBackend::unplugDevice(const std::string& uid) {
    Impl::Pending pending;
    AudioObjectID id = 0;
    {
        std::lock_guard lock(impl_->mutex);
        auto* d = impl_->deviceByUID(uid);
        if (!d) return false;
        id = impl_->idOf(d);
        // Retired: still tells what it was, no longer alive, listed or writable.
        impl_->store.retire(id, pending);
        // The procs stay registered and can still be destroyed, but startIO refuses them with
        // badDevice.
        for (auto& [pid, p] : impl_->procs)
            if (p.device == id) p.started = false;
    }
    impl_->flush(pending);
    impl_->reconfigureIO(id);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->devices[id].listed = false;
        impl_->refreshDeviceList(pending);
    }
    impl_->flush(pending);
    return true;
}

// Sets both output defaults; if the first is refused, the second is not tried.
bool SimAudioBackend::setDefaultOutput(const std::string& uid) {
    auto id = translateUIDToDevice(uid);
    if (!id) return false;
    if (setProperty(kAudioObjectSystemObject, {selector::defaultOutputDevice}, PropertyValue{std::uint32_t{id}}) !=
        status::noError)
        return false;
    return setProperty(kAudioObjectSystemObject, {selector::defaultSystemOutputDevice},
                       PropertyValue{std::uint32_t{id}}) == status::noError;
}

bool SimAudioBackend::changeNominalRate(const std::string& uid, double rate) {
    auto id = translateUIDToDevice(uid);
    return id && setProperty(id, {selector::nominalSampleRate}, PropertyValue{rate}) == status::noError;
}

bool SimAudioBackend::setJackConnected(const std::string& uid, bool connected) {
    Impl::Pending pending;
    {
        std::lock_guard lock(impl_->mutex);
        auto* d = impl_->deviceByUID(uid);
        if (!d || !d->spec.hasJack) return false;
        auto id = impl_->idOf(d);
        // Stored in the configuration too, so the jack is in the same state after a server
        // restart.
        d->spec.jackConnected = connected;
        impl_->setProp(id, {selector::jackIsConnected, scope::output}, std::uint32_t{connected}, false, &pending);
        if (!d->spec.nameWithJack.empty())
            impl_->setProp(id, {selector::name}, connected ? d->spec.nameWithJack : d->spec.name, false, &pending);
    }
    impl_->flush(pending);
    return true;
}

bool SimAudioBackend::setVolume(const std::string& uid, float volume) {
    auto id = translateUIDToDevice(uid);
    return id && setProperty(id, {selector::virtualMainVolume, scope::output}, PropertyValue{volume}) ==
                     status::noError;
}

// Tries the main element and each channel, as the place of the mute control depends on the device.
// True if at least one took the value; `|=` still evaluates its right side once `any` is true, so
// all of them are written.
bool SimAudioBackend::setMuted(const std::string& uid, bool muted) {
    auto id = translateUIDToDevice(uid);
    if (!id) return false;
    bool any = false;
    for (std::uint32_t element = 0; element <= kMaxChannels; ++element) {
        PropertyAddress a{selector::mute, scope::output, element};
        if (isPropertySettable(id, a))
            any |= setProperty(id, a, PropertyValue{std::uint32_t{muted}}) == status::noError;
    }
    return any;
}

// All living devices vanish and, after the downtime, come back from their configurations under new
// IDs. Clients have to find them again and make new procs, since the old ones belong to the dead
// IDs.
void SimAudioBackend::restartSoundServer(double downtime) {
    Impl::Pending pending;
    std::vector<SimDeviceConfig> comeBack;
    std::vector<AudioObjectID> stopped;
    {
        std::lock_guard lock(impl_->mutex);
        // Going in creation order brings aggregate members back before the aggregates that name
        // them.
        for (auto id : impl_->creationOrder) {
            auto& d = impl_->devices[id];
            // A device unplugged earlier stays away after the restart.
            if (d.destroyed || impl_->getU32(id, selector::isAlive) != 1) continue;
            comeBack.push_back(d.spec);
            impl_->store.destroy(id, pending);
            for (auto s : d.streams) impl_->store.destroy(s, pending);
            // Marked before the refresh, which then gives an empty list and sets the defaults to
            // 0.
            d.destroyed = true;
            d.listed = false;
            stopped.push_back(id);
        }
        for (auto& [pid, p] : impl_->procs)
            if (std::find(stopped.begin(), stopped.end(), p.device) != stopped.end()) p.started = false;
        impl_->refreshDeviceList(pending);
    }
    // For a destroyed device this only stops the IO; no new one is built.
    for (auto id : stopped) impl_->reconfigureIO(id);
    impl_->flush(pending);
    std::weak_ptr<SimAudioBackend> weak = weak_from_this();
    foundation::mainQueue().after(downtime, [weak, comeBack] {
        auto self = weak.lock();
        if (!self) return;
        Impl::Pending later;
        std::optional<std::pair<AudioObjectID, double>> publishDriver;
        {
            std::lock_guard lock(self->impl_->mutex);
            for (auto& spec : comeBack) {
                auto id = self->impl_->buildDevice(spec, later);
                if (spec.loopbackDriver && self->impl_->devices[id].shown)
                    publishDriver = std::make_pair(id, self->options_.driverPublishDelay);
            }
            // The defaults come from the options, so a default that was chosen while running is
            // forgotten.
            auto pick = [&](std::uint32_t sel, const std::string& uid) {
                if (auto* d = self->impl_->deviceByUID(uid); d && d->listed)
                    self->impl_->setProp(kAudioObjectSystemObject, {sel}, self->impl_->idOf(d), true, &later);
            };
            pick(selector::defaultOutputDevice, self->options_.defaultOutputUID);
            pick(selector::defaultSystemOutputDevice, self->options_.defaultOutputUID);
            pick(selector::defaultInputDevice, self->options_.defaultInputUID);
            self->impl_->refreshDeviceList(later);
        }
        self->impl_->flush(later);
        if (publishDriver) {
            // The reloaded driver remembers it was shown and publishes again.
            auto id = publishDriver->first;
            foundation::mainQueue().after(publishDriver->second, [weak, id] {
                auto s = weak.lock();
                if (!s) return;
                Impl::Pending p;
                {
                    std::lock_guard lock(s->impl_->mutex);
                    auto* d = s->impl_->liveDevice(id);
                    // Does nothing if a client has hidden the driver or it has been listed in the
                    // meantime.
                    if (!d || !d->shown || d->listed) return;
                    d->listed = true;
                    s->impl_->setProp(id, {selector::isHidden}, 0u, false, &p);
                    s->impl_->refreshDeviceList(p);
                }
                s->impl_->flush(p);
            });
        }
    });
}

// Works once; with nothing pending it does nothing. The new device stays hidden until driverShown
// is set.
void SimAudioBackend::installDriver() {
    Impl::Pending pending;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->pendingDriver) return;
        impl_->buildDevice(*impl_->pendingDriver, pending);
        impl_->pendingDriver.reset();
    }
    impl_->flush(pending);
}

// The event runs on the main queue without the mutex, so it may call any public method. It is
// dropped if the backend is gone by then.
void SimAudioBackend::schedule(double seconds, std::function<void(SimAudioBackend&)> event) {
    std::weak_ptr<SimAudioBackend> weak = weak_from_this();
    foundation::mainQueue().after(seconds, [weak, event = std::move(event)] {
        if (auto self = weak.lock()) event(*self);
    });
}

// Runs cycles at once on the calling thread, with no waiting. The timer runs the same IO from the
// main run loop, so call it from there. In real time mode it does nothing, as the thread owns the
// cycle's plain fields.
void SimAudioBackend::pump(AudioObjectID device, int cycles) {
    std::shared_ptr<DeviceIO> io;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->devices.find(device);
        if (it != impl_->devices.end()) io = it->second.io;
    }
    if (!io || options_.clock != SimClockMode::virtualClock) return;
    for (int i = 0; i < cycles; ++i) io->cycle();
}

// Needs a running IO, and the count is lost when that IO is rebuilt. It replaces an earlier count:
// 3 with blocks of 512 makes the fourth cycle deliver 2048 frames, and 0 releases what is held at
// the next cycle.
bool SimAudioBackend::holdCapture(const std::string& uid, std::uint32_t cycles) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [id, d] : impl_->devices)
        if (d.spec.uid == uid && d.io) {
            d.io->holdCycles.store(cycles, std::memory_order_relaxed);
            return true;
        }
    return false;
}

// Refuses devices with input channels, where the cycle would ignore the count. The callback is not
// called for that many cycles and its time stamps then continue without a gap.
bool SimAudioBackend::pausePlayback(const std::string& uid, std::uint32_t cycles) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [id, d] : impl_->devices)
        if (d.spec.uid == uid && d.io && d.io->inChannels == 0) {
            d.io->pausePlaybackCycles.store(cycles, std::memory_order_relaxed);
            return true;
        }
    return false;
}

// The counters belong to the current IO and start from zero with each new one, while the sample
// time goes on. A stopped device reports just the position where it will resume.
SimIOStats SimAudioBackend::ioStats(AudioObjectID device) const {
    std::lock_guard lock(impl_->mutex);
    SimIOStats stats;
    auto it = impl_->devices.find(device);
    if (it == impl_->devices.end()) return stats;
    if (auto& io = it->second.io) {
        stats.cycles = io->cycles.load();
        stats.framesPlayed = io->framesPlayed.load();
        stats.framesCaptured = io->framesCaptured.load();
        stats.lastOutputPeak = io->lastPeak.load();
        stats.sampleTime = io->publishedSampleTime.load();
    } else {
        stats.sampleTime = it->second.resumeSampleTime;
    }
    return stats;
}

// Reaches running IOs through atomics, so no restart is needed. The phase is kept, so a new
// frequency continues the wave from where it was; an amplitude of 0 turns the tone off.
void SimAudioBackend::setSystemTone(double frequency, double amplitude) {
    std::lock_guard lock(impl_->mutex);
    impl_->toneFrequency = frequency;
    impl_->toneAmplitude = amplitude;
    for (auto& [id, d] : impl_->devices) {
        if (!d.io) continue;
        d.io->toneFrequency.store(frequency);
        d.io->toneAmplitude.store(amplitude);
    }
}

}  // namespace hal
