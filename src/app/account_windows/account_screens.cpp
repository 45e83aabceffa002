/*
 * Ties the identifier of each sign-in screen to a factory in the main storyboard, so that a screen
 * is built only when the factory runs, as a new controller made without arguments.
 */
#include "app/account_windows/account_screens.h"

#include "app/account_windows/login_choices_view_controller.h"
#include "app/account_windows/login_view_controller.h"
#include "app/account_windows/sign_up_view_controller.h"
#include "app/common/main_storyboard.h"
#include "ui/storyboard.h"

namespace app {

void registerAccountScreens() {
    auto& board = ui::Storyboard::named(kMainStoryboard);
    // The factories capture nothing, so they depend on no object's lifetime.
    board.registerController(LoginChoicesViewController::kStoryboardIdentifier,
                             [] { return std::make_shared<LoginChoicesViewController>(); });
    board.registerController(LoginViewController::kStoryboardIdentifier,
                             [] { return std::make_shared<LoginViewController>(); });
    board.registerController(SignUpViewController::kStoryboardIdentifier,
                             [] { return std::make_shared<SignUpViewController>(); });
}

}  // namespace app
