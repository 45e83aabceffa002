#pragma once

#include <memory>
#include <string>

namespace ui {
class ViewController;
}

namespace app {

// The storyboard the windows and screens come from.
inline constexpr const char* kMainStoryboard = "Main";

// A new controller from the storyboard "Main" under `identifier`, every call a new one.
// Null (logged) when nothing is registered there.
std::shared_ptr<ui::ViewController> instantiateController(const std::string& identifier);

}  // namespace app
