/*
 * Runs a save or open panel through the current presenter and keeps the chosen paths only on OK.
 */
#include "ui/panel.h"

namespace ui {

ModalResponse SavePanel::runModal() {
    urls_.clear();
    ModalResponse r = ModalPresenter::current().runPanel(*this);
    if (r != ModalResponseOK) urls_.clear();
    return r;
}

std::optional<std::filesystem::path> SavePanel::url() const {
    if (urls_.empty()) return std::nullopt;
    return urls_.front();
}

}  // namespace ui
