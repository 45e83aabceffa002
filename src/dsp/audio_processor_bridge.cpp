/*
 * Processes one ear's audio in place: a slice is saved as the dry signal, the active compressor
 * overwrites it, two faders mix dry and processed, a non-finite result becomes silence, and the
 * output stage finishes it. Control calls reach the running audio through parameter fields, fader
 * commands and the clip setting. Both compressors exist from construction and parameters are
 * written to both, so a rate change can switch between them with their settings intact.
 */
#include "dsp/audio_processor_bridge.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace dsp {
namespace {

bool anyNonFinite(const float* x, uint32_t n)
{
    // Exponent all ones is inf or NaN; an integer OR-reduction vectorises.
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &x[i], sizeof bits);
        // The mask drops sign and mantissa: 1.0f (0x3f800000) does not match, while -inf
        // (0xff800000) becomes 0x7f800000 and sets bad.
        bad |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    return bad != 0;
}

}  // namespace

AudioProcessorBridge::AudioProcessorBridge(uint64_t samplingRate)
{
    sampleRate_ = int32_t(uint32_t(samplingRate));
    fbComp_ = std::make_unique<FBComp10bMono>();
    fbComp_->init(sampleRate_);
    fbComp8k_ = std::make_unique<FBComp10bMono8k>();
    fbComp8k_->init(8000);
    if (sampleRate_ < 8001) {
        active_ = fbComp8k_.get();
    } else {
        active_ = fbComp_.get();
    }
    processingEnabled_.store(true);
    hardClippingApplied_.store(false);
    setupFaders(float(sampleRate_));
}

void AudioProcessorBridge::setupFaders(float sampleRate)
{
    faderDry_ = std::make_unique<TaperedAudioFade>(sampleRate, 0.0, TaperedAudioFade::Off);
    faderWet_ = std::make_unique<TaperedAudioFade>(sampleRate, 1.0, TaperedAudioFade::On);
}

void AudioProcessorBridge::updateSamplingRate(uint64_t samplingRate)
{
    if (samplingRate >= 8001) {
        // reinit rather than init, which would put tuned parameters back to their initial values.
        fbComp_->reinit(int(samplingRate));
        active_ = fbComp_.get();
    } else {
        active_ = fbComp8k_.get();
    }
    faderDry_->setSampleRate(float(samplingRate));
    faderWet_->setSampleRate(float(samplingRate));
}

std::shared_ptr<AudioProcessorParameter> AudioProcessorBridge::parameterWithKey(std::string_view key)
{
    // Reads the ten-band table even while the eight-band processor is active; tuneParameter writes
    // both, so a shared path shows the tuned value here too.
    faust::APIUI& ui = fbComp_->getUI();
    const int n = ui.getParamsCount();
    for (int i = 0; i < n; ++i) {
        if (key == ui.getParamAddress(i)) {
            return AudioProcessorParameter::make(std::string(key), double(fbComp_->parameterValue(i)));
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<AudioProcessorParameter>> AudioProcessorBridge::getParameters()
{
    faust::APIUI& ui = fbComp_->getUI();
    const int n = ui.getParamsCount();
    std::vector<std::shared_ptr<AudioProcessorParameter>> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        out.push_back(AudioProcessorParameter::make(std::string(ui.getParamAddress(i)),
                                                    double(fbComp_->parameterValue(i))));
    }
    return out;
}

bool AudioProcessorBridge::tuneParameter(const AudioProcessorParameter* parameter, double value)
{
    const char* path = (parameter != nullptr && parameter->key) ? parameter->key->c_str() : nullptr;
    const float v = float(value);
    // Checked after narrowing: 1e39 is finite as a double but becomes inf as a float.
    if (!std::isfinite(v)) {
        std::fprintf(stderr, "tuneParameter : non-finite value %g for '%s' refused\n", value,
                     path == nullptr ? "NULL" : path);
        return false;
    }
    // Both calls run before the || so that success in the first cannot skip the second and leave
    // the two processors with different values.
    const bool full = fbComp_->setParameter(path, v);
    const bool low = fbComp8k_->setParameter(path, v);
    return full || low;
}

bool AudioProcessorBridge::tuneParameter(std::string_view path, double value)
{
    // The copy supplies the terminating null that a string_view may lack and the path comparison
    // needs.
    const AudioProcessorParameter parameter(std::string(path), value);
    return tuneParameter(&parameter, value);
}

void AudioProcessorBridge::setProcessingEnabled(bool enabled)
{
    // The flag serves isProcessingEnabled; the audible switch is done by the faders. The
    // compressor keeps running while disabled, so its state is current when the processed signal
    // fades back in.
    processingEnabled_.store(enabled, std::memory_order_relaxed);
    if (enabled) {
        faderWet_->fadeIn();
        faderDry_->fadeOut();
    } else {
        faderWet_->fadeOut();
        faderDry_->fadeIn();
    }
}

void AudioProcessorBridge::setHardClippingApplied(bool applied)
{
    hardClippingApplied_.store(applied, std::memory_order_relaxed);
    outputProcessor_.setHardClipping(applied);
}

void AudioProcessorBridge::processData(float* data, uint32_t numberOfFrames)
{
    if (numberOfFrames == 0) {
        outputProcessor_.process(0, dryBuffer_, data);
        return;
    }
    while (numberOfFrames > 0) {
        // dryBuffer_ holds kMaxBlock samples, so 10000 frames run as 4096, 4096 and 1808.
        const uint32_t n = numberOfFrames < kMaxBlock ? numberOfFrames : kMaxBlock;
        processSlice(data, n);
        data += n;
        numberOfFrames -= n;
    }
}

void AudioProcessorBridge::processSlice(float* data, uint32_t n)
{
    std::memcpy(dryBuffer_, data, n * sizeof(float));
    // In place: frames the DSP leaves unwritten when its budget runs out keep
    // the dry input.
    active_->process(int(n), data, data, kBudgetMs);

    TaperedAudioFade& dry = *faderDry_;
    TaperedAudioFade& wet = *faderWet_;
    if (dry.settled() && wet.settled()) {
        // Gains of exactly 0 and 1: the same products in float as in double.
        // A fade command from now on starts with the next slice.
        const float gd = float(dry.gain());
        const float gw = float(wet.gain());
        for (uint32_t i = 0; i < n; ++i) data[i] = dryBuffer_[i] * gd + data[i] * gw;
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            dry.advance();
            wet.advance();
            data[i] = dry.apply(dryBuffer_[i]) + wet.apply(data[i]);
        }
    }

    // Tested after the mix, so a non-finite input sample counts too. NaN times a wet gain of 0 is
    // still NaN, so a diverged DSP is caught even while switched off.
    if (anyNonFinite(data, n)) {
        std::memset(data, 0, n * sizeof(float));
        active_->clear();
    }

    outputProcessor_.process(n, dryBuffer_, data);
}

}  // namespace dsp
