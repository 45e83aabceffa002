#pragma once

#include <memory>

namespace app {

class DspParametersCacheObserver;

// What the coordinator needs of the real-time tuning window's own screen. The tuning
// screen registered under "RealtimeTuningViewController" implements it; any other
// content of the window counts as "not the tuning screen".
class RealtimeTuningContent {
public:
    virtual ~RealtimeTuningContent() = default;
    virtual std::shared_ptr<DspParametersCacheObserver> dspParametersCacheObserver() const = 0;
    virtual void fetchProfiles() = 0;
    // Whether the local cache holds all seven sample profiles (false without an observer).
    virtual bool containsAllSampleProfiles() const = 0;
};

}  // namespace app
