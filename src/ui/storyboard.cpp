/*
 * Keeps named tables of controller factories and builds a controller from one on request, marking
 * it with the identifier it was asked for under. A board comes into being at its first lookup, and
 * later lookups of that name share it.
 */
#include "ui/storyboard.h"

#include "foundation/logging.h"
#include "ui/view_controller.h"
#include "ui/window_controller.h"

namespace ui {

Storyboard& Storyboard::named(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Storyboard>> boards;
    auto& b = boards[name];
    // A new name gets a null pointer from the map's operator[], filled here. The board sits on the
    // heap, so references handed out stay valid as the map grows.
    if (!b) b.reset(new Storyboard(name));
    return *b;
}

void Storyboard::registerController(const std::string& identifier, Factory factory) {
    factories_[identifier] = std::move(factory);
}

bool Storyboard::hasController(const std::string& identifier) const { return factories_.count(identifier) > 0; }

std::shared_ptr<Responder> Storyboard::instantiateController(const std::string& identifier) const {
    auto it = factories_.find(identifier);
    if (it == factories_.end()) {
        VLOG_ERROR("Storyboard " + name_ + " has no controller " + identifier);
        return nullptr;
    }
    auto c = it->second();
    if (auto vc = std::dynamic_pointer_cast<ViewController>(c)) vc->identifier = identifier;
    if (auto wc = std::dynamic_pointer_cast<WindowController>(c)) wc->identifier = identifier;
    return c;
}

}  // namespace ui
