/*
 * Resamples stereo audio block by block, pulling input in small chunks through a callback.
 * render() picks a converter from the current rate: one of two polyphase resamplers at low rates,
 * libsamplerate above them or for the other qualities. All of them draw on the same pulled chunk,
 * tracked by inPos_ and inAvail_, so frames left over from one block feed the next even when the
 * converter changes. A shortfall is filled with silence and reported as false.
 */
#include "app/audio/varispeed.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/logging.h"

namespace app {

namespace {

// Two rounds per pull a block needs at `rate` input frames per output frame, and some.
std::uint32_t roundsFor(std::uint32_t frames, std::uint32_t chunk, double rate) {
    // The clamps keep the bound finite and the divisor above zero. For 512 frames in chunks of 32
    // at rate 1.0 this gives 16 pulls, hence 48 rounds.
    double pulls = std::ceil(double(frames) * std::max(1.0, std::min(rate, 64.0)) / double(std::max(chunk, 1u)));
    return 2 * static_cast<std::uint32_t>(pulls) + 16;
}

}  // namespace

Varispeed::Varispeed(Quality quality)
    : quality_(quality),
      pullLeft_(std::make_unique<float[]>(kMaxFrames)),
      pullRight_(std::make_unique<float[]>(kMaxFrames)),
      interleavedIn_(std::make_unique<float[]>(2 * kMaxFrames)),
      interleavedOut_(std::make_unique<float[]>(2 * kMaxFrames)) {
    int error = 0;
    // Created for the polyphase quality too, since rates above its range fall back to it; render()
    // gives only silence without it.
    state_ = src_new(quality == Quality::linear ? SRC_LINEAR : SRC_SINC_FASTEST, 2, &error);
    if (quality == Quality::polyphase) {
        polyphase_ = std::make_unique<PolyphaseResampler>(kPolyphaseHighestRate);
        polyphaseWide_ = std::make_unique<PolyphaseResampler>(kPolyphaseWideHighestRate);
    }
    if (!state_) VLOG_ERROR(std::string("Varispeed could not create its resampler: ") + src_strerror(error));
}

Varispeed::~Varispeed() {
    if (state_) src_delete(state_);
}

std::string Varispeed::description() const {
    const char* name = quality_ == Quality::polyphase ? "polyphase sinc" : quality_ == Quality::sincFastest ? "sinc, fastest" : "linear";
    return std::string("Varispeed (") + name +
           "), rate " + std::to_string(rate());
}

void Varispeed::setRate(float rate) {
    // Zero would make the ratio in render() a division by zero, and NaN would fail its range
    // comparisons.
    if (!std::isfinite(rate) || rate <= 0.f) return;
    rate_.store(rate, std::memory_order_relaxed);
}

void Varispeed::setInputCallback(hal::RenderCallback callback, void* context) {
    callback_ = callback;
    context_ = context;
}

// Drops frames already pulled, so the next render begins with a pull stamped startTime. It touches
// the state render() uses without a lock, so the two must not overlap.
void Varispeed::reset(double startTime) {
    if (state_) src_reset(state_);
    if (polyphase_) polyphase_->reset();
    if (polyphaseWide_) polyphaseWide_->reset();
    inputTime_ = startTime;
    inPos_ = inAvail_ = 0;
}

void Varispeed::interleaveInput(std::uint32_t from, std::uint32_t count) noexcept {
    // libsamplerate takes interleaved frames; ours reads them planar.
    float* in = interleavedIn_.get();
    const float* l = pullLeft_.get();
    const float* r = pullRight_.get();
    for (std::uint32_t i = from; i < from + count; ++i) {
        in[2 * i] = l[i];
        in[2 * i + 1] = r[i];
    }
}

// Writes from the start of the buffers, so call it only once inAvail_ is 0; unread frames would be
// lost.
bool Varispeed::pull(std::uint32_t frames, bool interleave) noexcept {
    hal::AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, frames * std::uint32_t(sizeof(float)), pullLeft_.get()};
    list.mBuffers[1] = {1, frames * std::uint32_t(sizeof(float)), pullRight_.get()};
    hal::AudioTimeStamp ts{inputTime_, 0, 1.0};
    std::uint32_t flags = 0;
    bool ok = callback_ && callback_(context_, &flags, &ts, 0, frames, &list) == hal::status::noError;
    // A failed pull still counts as input, as silence: the time stamp advances by the full chunk
    // and the converters keep running.
    if (!ok) {
        std::memset(pullLeft_.get(), 0, frames * sizeof(float));
        std::memset(pullRight_.get(), 0, frames * sizeof(float));
    }
    if (interleave) interleaveInput(0, frames);
    pulledInterleaved_ = interleave;
    inputTime_ += frames;
    inPos_ = 0;
    inAvail_ = frames;
    return ok;
}

bool Varispeed::render(float* left, float* right, std::uint32_t frames) noexcept {
    frames = std::min(frames, kMaxFrames);
    if (!state_) {
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
        return false;
    }
    // Read once, so that a setRate() from another thread cannot split the choice of converter from
    // the ratio used.
    double current = double(rate());
    // A rate of 1.0 goes to the first converter, 48000/44100 (about 1.088) to the wide one, and
    // anything above about 1.092 to libsamplerate.
    if (polyphase_ && current <= kPolyphaseHighestRate) return renderPolyphase(*polyphase_, left, right, frames, current);
    if (polyphaseWide_ && current <= kPolyphaseWideHighestRate)
        return renderPolyphase(*polyphaseWide_, left, right, frames, current);
    // Only the unread frames are laid out, at their old positions, so inPos_ stays valid. Going
    // the other way needs no step, because each pull fills the planar buffers first.
    if (inAvail_ > 0 && !pulledInterleaved_) {  // pulled for the polyphase converter before the rate moved
        interleaveInput(inPos_, inAvail_);
        pulledInterleaved_ = true;
    }
    // libsamplerate wants output frames per input frame, the inverse of our rate: 1.25 becomes
    // 0.8.
    double ratio = 1.0 / current;
    bool ok = true;
    std::uint32_t done = 0;
    float* out = interleavedOut_.get();
    // The bound (a few rounds per pull the block needs) keeps a stuck converter from
    // spinning on the IO thread.
    std::uint32_t chunk = pullFrames(frames);
    std::uint32_t rounds = roundsFor(frames, chunk, current);
    for (std::uint32_t guard = 0; done < frames && guard < rounds; ++guard) {
        // pull() stands before ok so that an earlier failure does not short-circuit later pulls.
        if (inAvail_ == 0) ok = pull(chunk, true) && ok;
        SRC_DATA data{};
        // Positions count frames, and a frame is two floats here, hence the doubled offsets.
        data.data_in = interleavedIn_.get() + 2 * inPos_;
        data.input_frames = inAvail_;
        data.data_out = out + 2 * done;
        data.output_frames = frames - done;
        // The stream goes on in the next block, so the converter must keep its tail rather than
        // flush it.
        data.end_of_input = 0;
        data.src_ratio = ratio;
        if (src_process(state_, &data) != 0) {
            ok = false;
            break;
        }
        inPos_ += std::uint32_t(data.input_frames_used);
        inAvail_ -= std::uint32_t(data.input_frames_used);
        done += std::uint32_t(data.output_frames_gen);
    }
    for (std::uint32_t i = 0; i < done; ++i) {
        left[i] = out[2 * i];
        right[i] = out[2 * i + 1];
    }
    if (done < frames) {
        std::memset(left + done, 0, (frames - done) * sizeof(float));
        std::memset(right + done, 0, (frames - done) * sizeof(float));
        ok = false;
    }
    return ok;
}

// The same loop as in render(), but on planar data: it reads the pulled buffers directly and
// writes straight into left and right, with no interleaving on either side.
bool Varispeed::renderPolyphase(PolyphaseResampler& converter, float* left, float* right, std::uint32_t frames,
                                 double rate) noexcept {
    bool ok = true;
    std::uint32_t done = 0;
    std::uint32_t chunk = pullFrames(frames);
    std::uint32_t rounds = roundsFor(frames, chunk, rate);
    for (std::uint32_t guard = 0; done < frames && guard < rounds; ++guard) {
        if (inAvail_ == 0) ok = pull(chunk, false) && ok;
        std::uint32_t used = 0, made = 0;
        converter.process(pullLeft_.get() + inPos_, pullRight_.get() + inPos_, inAvail_, left + done, right + done,
                            frames - done, rate, used, made);
        // Input the converter did not use stays for the next round or the next block.
        inPos_ += used;
        inAvail_ -= used;
        done += made;
    }
    if (done < frames) {
        std::memset(left + done, 0, (frames - done) * sizeof(float));
        std::memset(right + done, 0, (frames - done) * sizeof(float));
        ok = false;
    }
    return ok;
}

}  // namespace app
