/*
 * Builds the alert at once but runs it from a main-queue block that shares the alert and owns the
 * completion, so both outlive this call; an empty completion is skipped.
 */
#include "app/controls/show_alert.h"

#include "foundation/dispatch.h"
#include "ui/alert.h"

namespace app {

void showAlert(const std::string& title, const std::string& message, const std::string& buttonTitle,
               std::function<void()> completion) {
    auto alert = ui::Alert::make();
    alert->messageText = title;
    alert->informativeText = message;
    alert->addButton(buttonTitle);
    foundation::mainQueue().async([alert, completion = std::move(completion)] {
        if (alert->runModal() == ui::AlertFirstButtonReturn && completion) completion();
    });
}

}  // namespace app
