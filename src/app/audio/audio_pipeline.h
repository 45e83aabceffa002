#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/audio/core_audio_device.h"
#include "app/audio/input_audio.h"
#include "app/audio/output_audio.h"
#include "app/audio/volume_state.h"

namespace app {

// The capture engine on the loopback driver, as the audio controller sees it.
class PipelineCapture {
public:
    virtual ~PipelineCapture() = default;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual CoreAudioDevice source() const = 0;
    virtual std::string formatDescription() const = 0;  // empty when there is none
    virtual double lastSampleTime() const = 0;
    virtual std::string engineDescription() const = 0;
};

// The playback engine on the listening device, with its volume state.
class PipelinePlayback {
public:
    virtual ~PipelinePlayback() = default;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual CoreAudioDevice device() const = 0;
    virtual double lastSampleTime() const = 0;
    virtual double sampleOffset() const = 0;
    virtual double safetyOffset() const = 0;
    virtual double volumeGain() const = 0;
    virtual void setVolumeGain(double gain) = 0;
    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual std::string engineDescription() const = 0;
};

// Builds the two engines of one pipeline; the capture engine first, started at once.
class AudioPipelineFactory {
public:
    virtual ~AudioPipelineFactory() = default;
    virtual std::unique_ptr<PipelineCapture> makeCapture(const CoreAudioDevice& driver,
                                                       CaptureProcessor& processor) = 0;
    virtual std::unique_ptr<PipelinePlayback> makePlayback(const CoreAudioDevice& device, PipelineCapture& capture,
                                                           std::weak_ptr<VolumeStateDelegate> controller) = 0;
};

// The engines of this application: InputAudio on the driver, OutputAudio on the device.
class DefaultAudioPipelineFactory : public AudioPipelineFactory {
public:
    explicit DefaultAudioPipelineFactory(OutputAudioOptions options = {}) : options_(options) {}
    std::unique_ptr<PipelineCapture> makeCapture(const CoreAudioDevice& driver, CaptureProcessor& processor) override;
    std::unique_ptr<PipelinePlayback> makePlayback(const CoreAudioDevice& device, PipelineCapture& capture,
                                                   std::weak_ptr<VolumeStateDelegate> controller) override;

private:
    OutputAudioOptions options_;
};

}  // namespace app
