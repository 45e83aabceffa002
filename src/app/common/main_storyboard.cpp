/*
 * Builds a controller from the main storyboard and stamps it with the identifier it was requested
 * under, so callers can later tell screens apart.
 */
#include "app/common/main_storyboard.h"

#include "foundation/logging.h"
#include "ui/storyboard.h"
#include "ui/view_controller.h"

namespace app {

std::shared_ptr<ui::ViewController> instantiateController(const std::string& identifier) {
    auto controller = ui::Storyboard::named(kMainStoryboard).instantiate<ui::ViewController>(identifier);
    if (controller) controller->identifier = identifier;
    else VLOG_ERROR("No screen \"" + identifier + "\" in the storyboard " + kMainStoryboard);
    return controller;
}

}  // namespace app
