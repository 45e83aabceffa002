#include "app/audio/audio_feature_service.h"

#include <mutex>

#include "app/audio/audio_controller.h"
#include "app/audio/brenn_processing_controller.h"

namespace app {

namespace {
std::mutex sharedMutex;
std::shared_ptr<AudioFeatureService>& sharedInstance() {
    static std::shared_ptr<AudioFeatureService> instance;
    return instance;
}
}  // namespace

std::function<std::optional<EarFeatureFrames>()> AudioFeatureService::framesOf(
    std::weak_ptr<AudioController> controller) {
    return [controller]() -> std::optional<EarFeatureFrames> {
        auto audio = controller.lock();
        if (!audio) return std::nullopt;
        const auto& processing = audio->brennProcessingController();
        if (!processing) return std::nullopt;
        auto& calculator = processing->processingCalculator();
        EarFeatureFrames frames;
        frames.left = calculator.audioProcessorLeft().getFeatureFrame();
        frames.right = calculator.audioProcessorRight().getFeatureFrame();
        return frames;
    };
}

std::shared_ptr<AudioFeatureService> AudioFeatureService::create(Dependencies dependencies) {
    std::shared_ptr<AudioFeatureService> service(new AudioFeatureService(std::move(dependencies)));
    std::weak_ptr<AudioFeatureService> weak = service;
    service->timer_ = foundation::RunLoop::main().scheduleTimer(
        kPollInterval, true,
        [weak](foundation::Timer&) {
            if (auto self = weak.lock()) self->pollFeatureFrame();
        },
        foundation::RunLoopMode::Default);
    return service;
}

std::shared_ptr<AudioFeatureService> AudioFeatureService::create(std::weak_ptr<AudioController> controller,
                                                                 std::function<void(bool)> updateUsage) {
    return create(Dependencies{framesOf(std::move(controller)), std::move(updateUsage)});
}

AudioFeatureService::AudioFeatureService(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

AudioFeatureService::~AudioFeatureService() {
    // The shell keeps the one instance for good; any other instance stops polling with it.
    if (timer_) timer_->invalidate();
}

std::shared_ptr<AudioFeatureService> AudioFeatureService::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedInstance();
}

void AudioFeatureService::setShared(std::shared_ptr<AudioFeatureService> service) {
    std::lock_guard lock(sharedMutex);
    sharedInstance() = std::move(service);
}

void AudioFeatureService::pollFeatureFrame() {
    auto frames = dependencies_.featureFrames ? dependencies_.featureFrames() : std::nullopt;
    if (!frames) {
        if (auto callback = audibleStateChangedCallback) callback(false);
        return;
    }
    const auto frame = combined(frames->left, frames->right);
    const bool isAudible = !(frame.maxOutput < kAudibleLevel);
    if (dependencies_.updateUsage) dependencies_.updateUsage(isAudible);
    // Copies: a listener may replace itself or the other one while it runs.
    if (auto callback = audibleStateChangedCallback) callback(isAudible);
    if (auto callback = audioFeaturesChangedCallback) callback(frame);
}

}  // namespace app
