#pragma once

#include <map>
#include <memory>
#include <string>

namespace ui {

inline constexpr const char* kScreenOpenedEvent = "ScreenOpened";
inline constexpr const char* kScreenIdParameter = "screenID";

// Where view controllers report that their screen has appeared. The usage-event hub
// installs itself here; until then reports go nowhere.
class ScreenTracking {
public:
    virtual ~ScreenTracking() = default;
    virtual void track(const std::string& name, const std::map<std::string, std::string>& parameters) = 0;

    static std::shared_ptr<ScreenTracking> shared();
    static void setShared(std::shared_ptr<ScreenTracking> sink);
    // Reports "ScreenOpened" for a non-empty id (called after a view's appear work).
    static void screenOpened(const std::string& screenId);
};

}  // namespace ui
