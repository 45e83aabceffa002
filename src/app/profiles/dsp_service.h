#pragma once

#include <memory>

namespace app {

class DspParametersCache;
class DspParametersSynchronizer;

// The hearing-profile store as the rest of the application sees it.
class DSPService {
public:
    virtual ~DSPService() = default;
    // Present for the life of the process.
    virtual std::shared_ptr<DspParametersCache> cache() const = 0;
    // Present while a user is signed in. Main thread. Callers must not keep it past the
    // call: sign-out releases it, and with it every request still queued.
    virtual std::shared_ptr<DspParametersSynchronizer> synchronizer() const = 0;
};

}  // namespace app
