#include "app/account/apple_authorization_provider.h"

namespace app {

namespace {

class UnavailableAppleAuthorizationProvider : public AppleAuthorizationProvider {
public:
    bool isAvailable() const override { return false; }
    // Callers check isAvailable first; answer anyway so nobody waits forever.
    void performRequest(RequestDone done) override {
        if (done) done(std::nullopt, AppleAuthorizationFailure{false, 0, kSignInWithAppleUnsupportedMessage});
    }
    void getCredentialState(const std::string&, StateDone done) override {
        if (done) done(AppleIDCredentialState::notFound);
    }
};

}  // namespace

std::shared_ptr<AppleAuthorizationProvider> makeSystemAppleAuthorizationProvider() {
    return std::make_shared<UnavailableAppleAuthorizationProvider>();
}

}  // namespace app
