#include "app/audio/audio_pipeline.h"

namespace app {

namespace {
class InputAudioCapture : public PipelineCapture {
public:
    explicit InputAudioCapture(std::shared_ptr<InputAudio> input) : input_(std::move(input)) {}
    ~InputAudioCapture() override { input_->setProcessor(nullptr); }
    void stop() override { input_->stop(); }
    bool isRunning() const override { return input_->isRunning(); }
    CoreAudioDevice source() const override { return input_->source(); }
    std::string formatDescription() const override {
        return input_->format() ? input_->format()->description() : std::string();
    }
    double lastSampleTime() const override { return input_->lastSampleTime.load(); }
    std::string engineDescription() const override { return input_->engineDescription(); }
    const std::shared_ptr<InputAudio>& input() const { return input_; }

private:
    std::shared_ptr<InputAudio> input_;
};

class OutputAudioPlayback : public PipelinePlayback {
public:
    explicit OutputAudioPlayback(std::unique_ptr<OutputAudio> output) : output_(std::move(output)) {}
    void stop() override { output_->stop(); }
    bool isRunning() const override { return output_->isRunning(); }
    CoreAudioDevice device() const override { return output_->device(); }
    double lastSampleTime() const override { return output_->lastSampleTime.load(); }
    double sampleOffset() const override { return output_->sampleOffset.load(); }
    double safetyOffset() const override { return output_->safetyOffset.load(); }
    double volumeGain() const override { return output_->volumeState().gain(); }
    void setVolumeGain(double gain) override { output_->volumeState().setGain(gain); }
    bool isMuted() const override { return output_->volumeState().muted(); }
    void setMuted(bool muted) override { output_->volumeState().setMuted(muted); }
    std::string engineDescription() const override { return output_->engineDescription(); }

private:
    std::unique_ptr<OutputAudio> output_;
};
}  // namespace

std::unique_ptr<PipelineCapture> DefaultAudioPipelineFactory::makeCapture(const CoreAudioDevice& driver,
                                                                         CaptureProcessor& processor) {
    auto input = std::make_shared<InputAudio>(driver, &processor);
    return std::make_unique<InputAudioCapture>(std::move(input));
}

std::unique_ptr<PipelinePlayback> DefaultAudioPipelineFactory::makePlayback(
    const CoreAudioDevice& device, PipelineCapture& capture, std::weak_ptr<VolumeStateDelegate> controller) {
    auto* input = dynamic_cast<InputAudioCapture*>(&capture);
    if (!input) return nullptr;
    return std::make_unique<OutputAudioPlayback>(
        std::make_unique<OutputAudio>(device, input->input(), std::move(controller), options_));
}

}  // namespace app
