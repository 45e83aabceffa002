#pragma once

namespace app {

// Registers the sign-in screens in the storyboard "Main" under "LoginViewController"
// and "SignUpViewController" (and the choices under "MainViewController"), replacing
// whatever stood there. Call before the coordinator fills in its placeholders.
void registerAccountScreens();

}  // namespace app
