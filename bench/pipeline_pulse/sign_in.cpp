// Signs a user in through the app's own account service, so that the app started next
// with the same settings folder and keyring starts signed in, as after a real sign-in:
// the stored session, the password in the secret store, the environment it belongs to.
// The user is a returning one: the first-run wizard and tips count as seen.
//
//   velliq_bench_sign_in EMAIL      (the password comes on stdin, never in the arguments)
#include <cstdio>
#include <iostream>
#include <string>

#include "app/account/online_user_service.h"
#include "app/common/hint_flags.h"
#include "foundation/run_loop.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EMAIL < password\n", argv[0]);
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    app::OnlineUserService service;
    bool done = false;
    bool signedIn = false;
    service.login(argv[1], password, [&](std::optional<app::UserServiceError> error) {
        if (error) std::fprintf(stderr, "sign-in failed: %s\n", error->localizedDescription().c_str());
        signedIn = !error;
        done = true;
    });
    foundation::RunLoop::main().runUntil([&] { return done; }, 60);
    if (!signedIn || !service.isAuthorized()) return 1;
    app::HintFlags::tuningWizard.set();
    app::HintFlags::onboardingSlides.set();
    // Let the settings and the secret store finish writing.
    foundation::RunLoop::main().runUntil([] { return false; }, 0.5);
    return 0;
}
