#pragma once

namespace app {

// The Facebook login dialog (a web view on the Facebook sign-in page). No web view
// provider exists on Linux, so the dialog is unavailable; a Facebook access token
// obtained elsewhere still logs in through UserService::loginWithFacebookToken.
struct FacebookLoginDialog {
    static constexpr bool isAvailable() { return false; }
};

}  // namespace app
