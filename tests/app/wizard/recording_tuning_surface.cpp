// The stand-in behind the recording tuning window: it holds the selected profile and
// posts the window's notifications itself when the test acts as the user.
#include "audio_hal/audio_system.h"
#include "wizard_test_support.h"

namespace wizard_test {

namespace {

// Clock, selection and simulated devices belong to this object, while the notifications go through
// the default center, which it shares with the rest of the process.
class StandInSurface : public TuningSurface {
public:
    // Only a surface whose simulatedDevices() was called has a system to take down; otherwise the
    // shared one is left alone.
    ~StandInSurface() override {
        if (system_) {
            system_->stopNotifications();
            hal::AudioSystem::setShared(nullptr);
        }
    }
    foundation::VirtualClock& clock() override { return clock_; }
    // Built on the first call and reused afterwards. The system is also made the shared one, so
    // code that asks for the shared AudioSystem works on these devices.
    hal::SimAudioBackend& simulatedDevices() override {
        if (!sim_) {
            sim_ = hal::SimAudioBackend::create();
            system_ = hal::AudioSystem::create(sim_);
            hal::AudioSystem::setShared(system_);
        }
        return *sim_;
    }

    std::string currentProfileName() override { return nameOf(selected_); }
    bool isSelected(const Profile& profile) override { return selected_ == profile; }
    // Selecting the profile already held posts nothing, whereas apply() posts even for a repeat.
    void select(const Profile& profile) override {
        if (selected_ == profile) return;
        apply(profile);
    }
    Profile selected() override { return selected_; }
    // Changes the selection without a notification, so a test can begin from a given profile.
    void preselect(const Profile& profile) override { selected_ = profile; }

    void apply(const Profile& profile) override {
        // Set before the post, so an observer that asks for the selection finds the new profile.
        selected_ = profile;
        foundation::NotificationCenter::defaultCenter().post(
            Notifications::profileSelected, nullptr,
            {{UserInfoKeys::profileName, nameOf(profile)},
             {UserInfoKeys::isFlat, profile.kind() == Profile::Kind::flat},
             {UserInfoKeys::isSample, profile.kind() != Profile::Kind::flat && profile.kind() != Profile::Kind::custom}});
    }
    void moveSlider(const std::string& name) override {
        foundation::NotificationCenter::defaultCenter().post(Notifications::sliderMoved, nullptr,
                                                             {{UserInfoKeys::sliderName, name}});
    }
    void moveVolume() override { foundation::NotificationCenter::defaultCenter().post(Notifications::volumeSliderMoved); }
    // The name becomes a custom profile, and only profileSaved is posted, without a
    // profileSelected.
    void saveAs(const std::string& name) override {
        selected_ = Profile::custom(name);
        foundation::NotificationCenter::defaultCenter().post(Notifications::profileSaved, nullptr,
                                                             {{UserInfoKeys::profileName, name}});
    }

private:
    foundation::VirtualClock clock_;
    Profile selected_ = Profile::custom(kFirstProfile);
    std::shared_ptr<hal::SimAudioBackend> sim_;
    std::shared_ptr<hal::AudioSystem> system_;
};

}  // namespace

std::unique_ptr<TuningSurface> makeTuningSurface() { return std::make_unique<StandInSurface>(); }

}  // namespace wizard_test
