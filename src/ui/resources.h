#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/color.h"

namespace ui {

class Image;

// A face the app names ("Apercu-Bold") and the font file that stands in for it.
struct FontFace {
    std::string name;
    std::string file;
    int weight = 400;
    bool italic = false;
};

// The application's resources: images by name, named colours, the string table and
// font files. Folders are searched in the order they were added; the repository's
// resources folder is there from the start (override with VELLIQ_RESOURCES).
class Resources {
public:
    static Resources& shared();

    void addSearchPath(const std::filesystem::path& folder);
    const std::vector<std::filesystem::path>& searchPaths() const { return paths_; }
    // First file `name` found directly in a search path or in its images/, colors/,
    // strings/, fonts/, help/, sounds/, desktop/ or ui-test/ subfolders.
    std::optional<std::filesystem::path> find(const std::string& fileName) const;

    std::shared_ptr<const Image> imageNamed(const std::string& name);
    void registerImage(const std::string& name, std::shared_ptr<const Image> image);

    std::optional<Color> colorNamed(const std::string& name) const;
    void registerColor(const std::string& name, const Color& color);
    // {"Name": "RRGGBB" or "RRGGBBAA", ...}; a bad file or entry is logged and skipped.
    bool loadColorTable(const std::filesystem::path& jsonFile);

    // The text for `key`; when the table has none, `defaultValue`, or the key itself
    // when that is empty (so a missing text shows as its key).
    std::string localizedString(const std::string& key, const std::string& defaultValue = {}) const;
    void registerString(const std::string& key, const std::string& text);
    // {"Key": "Text", ...}; a malformed file is logged and changes nothing.
    bool loadStringTable(const std::filesystem::path& jsonFile);
    // The app's table, strings/en.json, then the one of the user's language over it
    // (strings/de.json for LANG=de_DE.UTF-8); done once, when the resources are first used.
    void loadStringTables(const std::string& language);
    // The language of LC_ALL, LC_MESSAGES or LANG ("de" of "de_DE.UTF-8"); "en" when unset.
    static std::string userLanguage();

    // Font files (.ttf, .otf) in the fonts/ folders, for the backend to register.
    std::vector<std::filesystem::path> fontFiles() const;
    // The app's faces from fonts/fonts.json (or `table`); bad entries are logged and
    // skipped. The resources' own table is read once.
    std::vector<FontFace> fontFaces(const std::optional<std::filesystem::path>& table = std::nullopt) const;
    bool hasFontFace(const std::string& name) const;

private:
    Resources();
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> paths_;
    std::map<std::string, std::shared_ptr<const Image>> images_;
    std::map<std::string, Color> colors_;
    std::map<std::string, std::string> strings_;
    mutable std::optional<std::vector<FontFace>> faces_;
};

// A table text used as a format: "%@" takes the next argument, "%1$@" the first, "%%"
// is a percent sign; a missing argument leaves nothing in its place.
std::string formatLocalized(const std::string& format, const std::vector<std::string>& arguments);

// A table text used as a format with one string argument: its first "%@", "%s" or
// "%1$@" is replaced; a text without one is shown as it is.
std::string formatted(const std::string& format, const std::string& argument);

// Shortcut for Resources::shared().localizedString.
inline std::string localized(const std::string& key, const std::string& defaultValue = {}) {
    return Resources::shared().localizedString(key, defaultValue);
}

}  // namespace ui
