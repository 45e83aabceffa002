#include "ui/resources.h"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "foundation/logging.h"
#include "ui/image.h"

namespace ui {

namespace {
const char* kSubfolders[] = {"", "images", "colors", "strings", "fonts", "ui-test"};
}

Resources& Resources::shared() {
    static Resources r;
    return r;
}

Resources::Resources() {
    if (const char* env = std::getenv("VELLIQ_RESOURCES"); env && *env) paths_.emplace_back(env);
    // An installed copy keeps them in ../share/aurvane-velliq beside its binary.
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto installed = exe.parent_path().parent_path() / "share" / "aurvane-velliq";
        if (std::filesystem::is_directory(installed, error)) paths_.emplace_back(installed);
    }
#ifdef VELLIQ_RESOURCE_DIR
    paths_.emplace_back(VELLIQ_RESOURCE_DIR);
#endif
}

void Resources::addSearchPath(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    paths_.insert(paths_.begin(), folder);
}

std::optional<std::filesystem::path> Resources::find(const std::string& fileName) const {
    std::lock_guard lock(mutex_);
    for (const auto& base : paths_) {
        for (const char* sub : kSubfolders) {
            std::filesystem::path p = base / sub / fileName;
            std::error_code ec;
            if (std::filesystem::is_regular_file(p, ec)) return p;
        }
    }
    return std::nullopt;
}

std::shared_ptr<const Image> Resources::imageNamed(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = images_.find(name); it != images_.end()) return it->second;
    }
    std::shared_ptr<const Image> img;
    for (const char* ext : {".svg", ".png"}) {
        if (auto p = find(name + ext)) {
            img = Image::fromFile(*p);
            if (img) break;
        }
    }
    if (!img) return nullptr;  // missing images draw nothing; callers have fallbacks
    std::lock_guard lock(mutex_);
    images_[name] = img;
    return img;
}

void Resources::registerImage(const std::string& name, std::shared_ptr<const Image> image) {
    std::lock_guard lock(mutex_);
    images_[name] = std::move(image);
}

std::optional<Color> Resources::colorNamed(const std::string& name) const {
    std::lock_guard lock(mutex_);
    if (auto it = colors_.find(name); it != colors_.end()) return it->second;
    return std::nullopt;
}

void Resources::registerColor(const std::string& name, const Color& color) {
    std::lock_guard lock(mutex_);
    colors_[name] = color;
}

static std::optional<nlohmann::json> readJsonObject(const std::filesystem::path& file, const char* what) {
    std::ifstream in(file);
    if (!in) {
        VLOG_WARNING(std::string(what) + " cannot be read: " + file.string());
        return std::nullopt;
    }
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        VLOG_ERROR(std::string(what) + " is not a JSON object: " + file.string());
        return std::nullopt;
    }
    return j;
}

bool Resources::loadColorTable(const std::filesystem::path& file) {
    auto j = readJsonObject(file, "Colour table");
    if (!j) return false;
    for (const auto& [key, value] : j->items()) {
        std::optional<Color> c = value.is_string() ? Color::fromHex(value.get<std::string>()) : std::nullopt;
        if (!c) {
            VLOG_WARNING("Colour table entry skipped: " + key);
            continue;
        }
        registerColor(key, *c);
    }
    return true;
}

std::string Resources::localizedString(const std::string& key, const std::string& defaultValue) const {
    std::lock_guard lock(mutex_);
    if (auto it = strings_.find(key); it != strings_.end()) return it->second;
    return defaultValue;
}

void Resources::registerString(const std::string& key, const std::string& text) {
    std::lock_guard lock(mutex_);
    strings_[key] = text;
}

bool Resources::loadStringTable(const std::filesystem::path& file) {
    auto j = readJsonObject(file, "String table");
    if (!j) return false;
    for (const auto& [key, value] : j->items()) {
        if (!value.is_string()) {
            VLOG_WARNING("String table entry skipped: " + key);
            continue;
        }
        registerString(key, value.get<std::string>());
    }
    return true;
}

std::vector<std::filesystem::path> Resources::fontFiles() const {
    std::vector<std::filesystem::path> out;
    std::lock_guard lock(mutex_);
    for (const auto& base : paths_) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(base / "fonts", ec)) {
            auto ext = e.path().extension();
            if (ext == ".ttf" || ext == ".otf") out.push_back(e.path());
        }
    }
    return out;
}

}  // namespace ui
