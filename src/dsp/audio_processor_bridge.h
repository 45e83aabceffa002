#pragma once

#include "dsp/audio_feature_frame.h"
#include "dsp/audio_processor_parameter.h"
#include "dsp/fb_comp10b_mono.h"
#include "dsp/fb_comp10b_mono8k.h"
#include "dsp/output_processor.h"
#include "dsp/tapered_audio_fade.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace dsp {

// The hearing processing of one ear: filter-bank compressor (ten bands at the
// stream's rate above 8000 Hz, eight bands at 8000 Hz otherwise), a dry/wet
// crossfade for the processing switch, and the output clipper with its level
// features.
//
// Threads: processData runs on the audio thread; everything else comes from the
// control side while blocks keep being processed, except updateSamplingRate,
// which must not overlap a processData call. No lock, no thread, and
// processData neither allocates nor makes a syscall.
class AudioProcessorBridge {
public:
    static constexpr uint32_t kMaxBlock = 4096;
    static constexpr double kBudgetMs = 100.0;

    // Both processors initialised (the eight-band one at
    // 8000 Hz), processing on with no fade-in, hard clipping off.
    explicit AudioProcessorBridge(uint64_t samplingRate);

    // 8001 Hz and up: the ten-band processor is re-initialised for the rate
    // (state cleared, parameters kept) and becomes active. Lower: the eight-band
    // one becomes active untouched. The faders take the new rate either way.
    void updateSamplingRate(uint64_t samplingRate);

    // Entry of the ten-band table whose path is exactly `key`, with its current
    // value; null when there is none.
    std::shared_ptr<AudioProcessorParameter> parameterWithKey(std::string_view key);
    // Every entry of the ten-band table, in table order.
    std::vector<std::shared_ptr<AudioProcessorParameter>> getParameters();

    // Sets the parameter named by `parameter->key` (its `value` is ignored) in
    // both processors, as a float and without clamping; a processor lacking the
    // path prints "setParamValue : '<path>' not found". Non-finite values (also
    // those that overflow a float) are refused with one error line and change
    // nothing. Returns whether at least one processor stored the value.
    bool tuneParameter(const AudioProcessorParameter* parameter, double value);
    bool tuneParameter(const std::shared_ptr<AudioProcessorParameter>& parameter, double value)
    {
        return tuneParameter(parameter.get(), value);
    }
    bool tuneParameter(std::string_view path, double value);

    // In place, mono. Blocks above 4096 frames are processed in slices of 4096.
    // Frames the DSP did not reach within its budget carry the block's dry
    // input; a block whose result is not finite goes out as silence and clears
    // the active DSP's state.
    void processData(float* data, uint32_t numberOfFrames);

    // Crossfades between dry and processed signal over 150 ms.
    void setProcessingEnabled(bool enabled);
    bool isProcessingEnabled() const { return processingEnabled_.load(std::memory_order_relaxed); }

    // Clip level -4 dBFS when true (wireless devices), 0 dBFS when false.
    void setHardClippingApplied(bool applied);
    bool isHardClippingApplied() const { return hardClippingApplied_.load(std::memory_order_relaxed); }

    // The last published level features (all zero before the first one).
    AudioFeatureFrame getFeatureFrame() const { return outputProcessor_.publishedFrame(); }

    int32_t sampleRate() const { return sampleRate_; }

    // For tests and diagnostics.
    FaustProcessor* activeProcessor() { return active_; }
    FBComp10bMono& fbComp() { return *fbComp_; }
    FBComp10bMono8k& fbComp8k() { return *fbComp8k_; }
    const TaperedAudioFade& dryFader() const { return *faderDry_; }
    const TaperedAudioFade& wetFader() const { return *faderWet_; }

private:
    void setupFaders(float sampleRate);
    void processSlice(float* data, uint32_t n);

    FaustProcessor* active_ = nullptr;
    std::unique_ptr<FBComp10bMono> fbComp_;
    std::unique_ptr<FBComp10bMono8k> fbComp8k_;
    std::unique_ptr<TaperedAudioFade> faderDry_;
    std::unique_ptr<TaperedAudioFade> faderWet_;
    OutputProcessor outputProcessor_;
    int32_t sampleRate_ = 0;
    // The slice as it came in (the dry signal and the features' input): a
    // member rather than 16 KiB of the audio thread's stack. The DSP works in
    // place in the caller's buffer.
    alignas(64) float dryBuffer_[kMaxBlock]{};
    std::atomic<bool> processingEnabled_{true};
    std::atomic<bool> hardClippingApplied_{false};
};

}  // namespace dsp
