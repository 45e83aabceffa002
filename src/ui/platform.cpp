#include "ui/platform.h"

#include "foundation/logging.h"
#include "ui/alert.h"
#include "ui/panel.h"

namespace ui {

namespace {

std::shared_ptr<Platform>& platformSlot() {
    static std::shared_ptr<Platform> p;
    return p;
}

// Without a backend or driver no one sees the alert, so nothing is confirmed: alerts answer
// their cancel button (stop without one) and panels are cancelled.
class HeadlessPresenter : public ModalPresenter {
public:
    ModalResponse runAlert(Alert& alert) override {
        ModalResponse code = alert.cancelResponse();
        VLOG_WARNING("No one could answer the alert \"" + alert.messageText + "\"; it answers " +
                     std::to_string(code));
        return code;
    }
    ModalResponse runPanel(SavePanel&) override { return ModalResponseCancel; }
};

std::shared_ptr<ModalPresenter>& presenterSlot() {
    static std::shared_ptr<ModalPresenter> p = std::make_shared<HeadlessPresenter>();
    return p;
}

}  // namespace

Platform* Platform::current() { return platformSlot().get(); }
void Platform::install(std::shared_ptr<Platform> platform) { platformSlot() = std::move(platform); }

ModalPresenter& ModalPresenter::current() { return *presenterSlot(); }
void ModalPresenter::install(std::shared_ptr<ModalPresenter> presenter) {
    presenterSlot() = presenter ? std::move(presenter) : std::make_shared<HeadlessPresenter>();
}

}  // namespace ui
