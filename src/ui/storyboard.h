#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/responder.h"

namespace ui {

// A registry of controller factories by identifier, standing in for the interface
// files: each call of instantiateController makes a new controller.
class Storyboard {
public:
    using Factory = std::function<std::shared_ptr<Responder>()>;

    static Storyboard& named(const std::string& name);
    const std::string& name() const { return name_; }

    void registerController(const std::string& identifier, Factory factory);
    bool hasController(const std::string& identifier) const;
    // Null when nothing is registered under the identifier (logged).
    std::shared_ptr<Responder> instantiateController(const std::string& identifier) const;
    template <typename T>
    std::shared_ptr<T> instantiate(const std::string& identifier) const {
        return std::dynamic_pointer_cast<T>(instantiateController(identifier));
    }
    void removeAll() { factories_.clear(); }

private:
    explicit Storyboard(std::string name) : name_(std::move(name)) {}
    std::string name_;
    std::map<std::string, Factory> factories_;
};

}  // namespace ui
