#pragma once

#include <optional>
#include <string>

namespace app {

// The badge on the app's launcher icon: docks that follow the launcher-entry signal
// (com.canonical.Unity.LauncherEntry on the session bus) show it as a count. A label
// that is not a number shows as a plain marker (count 1). The tray icon's tooltip
// carries the label itself (the status item does that).
class DockBadge {
public:
    static constexpr const char* kDesktopEntry = "aurvane-velliq.desktop";

    static DockBadge& shared();

    // None or empty removes the badge.
    void setBadgeLabel(const std::optional<std::string>& label);
    const std::optional<std::string>& badgeLabel() const { return label_; }

    // The count a dock shows for a label, none when nothing is shown.
    static std::optional<long long> countFor(const std::optional<std::string>& label);

private:
    std::optional<std::string> label_;
};

}  // namespace app
