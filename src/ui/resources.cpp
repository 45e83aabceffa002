/*
 * Finds resource files in an ordered list of folders and serves images, colours, strings and font
 * faces by name. The constructor builds the list and then loads the string tables, so texts are
 * ready once shared() returns; images and the font table are read on first request and cached. One
 * mutex guards the folders and the tables, and methods release it before they call another method
 * that takes it. The two placeholder functions work on their arguments alone.
 */
#include "ui/resources.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "foundation/logging.h"
#include "ui/image.h"

namespace ui {

namespace {
// Tried in this order within each search folder. The empty entry is the folder itself, so a file
// directly in it wins over one of the same name in a subfolder.
const char* kSubfolders[] = {"", "images", "colors", "strings", "fonts", "help", "sounds", "desktop", "ui-test"};
}

Resources& Resources::shared() {
    static Resources r;
    return r;
}

// The order of insertion is the order of priority: the environment's folder, the installed copy,
// then the folders set at build time.
Resources::Resources() {
    if (const char* env = std::getenv("VELLIQ_RESOURCES"); env && *env) paths_.emplace_back(env);
    // An installed copy keeps them in ../share/aurvane-velliq beside its binary.
    std::error_code error;
    // Where this link does not exist the error is set and the installed folder is simply not
    // considered.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Two steps up drop the binary's name and its folder: /opt/app/bin/tool leads to
        // /opt/app/share/aurvane-velliq.
        const auto installed = exe.parent_path().parent_path() / "share" / "aurvane-velliq";
        if (std::filesystem::is_directory(installed, error)) paths_.emplace_back(installed);
    }
#ifdef VELLIQ_RESOURCE_DIR
    paths_.emplace_back(VELLIQ_RESOURCE_DIR);
#endif
#ifdef VELLIQ_BUILD_RESOURCE_DIR
    paths_.emplace_back(VELLIQ_BUILD_RESOURCE_DIR);  // what the build copies in (fonts)
#endif
    // Has to come last, as it searches the folders added above.
    loadStringTables(userLanguage());
}

// The first variable that is set and not empty decides; later ones are not consulted even if it
// yields "en".
std::string Resources::userLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string lang(v);
        // Cuts region, encoding and modifier: "pt_BR.UTF-8" becomes "pt", and "C.UTF-8" becomes
        // "C", which counts as English below.
        lang = lang.substr(0, lang.find_first_of("_.@"));
        if (lang == "C" || lang == "POSIX" || lang.empty()) return "en";
        return lang;
    }
    return "en";
}

// English is loaded first and the user's language over it, so a key without a translation keeps
// its English text.
void Resources::loadStringTables(const std::string& language) {
    // The first folder that has the table supplies it whole; tables of the same language in later
    // folders are not merged in.
    auto table = [this](const std::string& lang) -> std::optional<std::filesystem::path> {
        std::lock_guard lock(mutex_);
        for (const auto& base : paths_) {
            std::error_code ec;
            auto p = base / "strings" / (lang + ".json");
            if (std::filesystem::is_regular_file(p, ec)) return p;
        }
        return std::nullopt;
    };
    if (auto en = table("en"))
        loadStringTable(*en);
    else
        VLOG_WARNING("The string table strings/en.json is missing: texts show as their keys");
    // The language becomes part of a file name, so one containing a slash is passed over rather
    // than read as a path.
    if (language != "en" && language.find('/') == std::string::npos)
        if (auto own = table(language)) loadStringTable(*own);
}

// The new folder goes before all others. Strings already loaded and images or faces already cached
// stay as they are, so add folders before the lookups they should affect.
void Resources::addSearchPath(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    paths_.insert(paths_.begin(), folder);
}

// Goes through all subfolders of one search folder before the next, so folder priority outranks
// subfolder order. The error code makes an unreadable path count as absent instead of throwing.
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

// The lock is let go while the file is found and decoded, because find takes it too. Two threads
// may therefore load the same image, and the later one stays in the cache. A failed lookup is not
// remembered and searches again next time.
std::shared_ptr<const Image> Resources::imageNamed(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = images_.find(name); it != images_.end()) return it->second;
    }
    std::shared_ptr<const Image> img;
    // SVG is preferred; one that fails to load still leaves the PNG a chance.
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

// Takes the place of a cached image and hides any file of that name, since imageNamed looks in the
// cache first.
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
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // check catches.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        VLOG_ERROR(std::string(what) + " is not a JSON object: " + file.string());
        return std::nullopt;
    }
    return j;
}

// True means the file was a readable JSON object, not that each entry was accepted: bad colours
// are logged and skipped one by one.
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

// An unknown key gives the default, or the key itself when the default is empty. A key registered
// with empty text does return that empty text.
std::string Resources::localizedString(const std::string& key, const std::string& defaultValue) const {
    std::lock_guard lock(mutex_);
    if (auto it = strings_.find(key); it != strings_.end()) return it->second;
    return defaultValue.empty() ? key : defaultValue;
}

void Resources::registerString(const std::string& key, const std::string& text) {
    std::lock_guard lock(mutex_);
    strings_[key] = text;
}

// Entries replace earlier ones with the same key, which is what lets one language be laid over
// another. The lock is taken per entry, so a reader on another thread can see a partly loaded
// table.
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

// Without a table, the result for the resources' own fonts.json is cached; a table passed in is
// read afresh and leaves the cache alone.
std::vector<FontFace> Resources::fontFaces(const std::optional<std::filesystem::path>& table) const {
    if (!table) {
        {
            std::lock_guard lock(mutex_);
            if (faces_) return *faces_;
        }
        // The call with a path takes the parsing branch below, so this recurses once. A missing
        // fonts.json is cached as an empty list and not searched for again.
        auto own = find("fonts.json");
        auto faces = own ? fontFaces(own) : std::vector<FontFace>{};
        std::lock_guard lock(mutex_);
        faces_ = faces;
        return faces;
    }
    std::vector<FontFace> out;
    auto j = readJsonObject(*table, "Font table");
    if (!j) return out;
    for (const auto& [name, entry] : j->items()) {
        auto file = entry.is_object() ? entry.find("file") : entry.end();
        // The order matters: the iterator is dereferenced only once it is known not to be the end.
        if (!entry.is_object() || file == entry.end() || !file->is_string()) {
            VLOG_WARNING("Font table entry skipped: " + name);
            continue;
        }
        FontFace face{name, file->get<std::string>()};
        // An integer out of range is clamped, so 1000 becomes 900. A weight of another type is
        // ignored and the default of FontFace stays.
        if (auto w = entry.find("weight"); w != entry.end() && w->is_number_integer())
            face.weight = std::clamp(w->get<int>(), 100, 900);
        if (auto i = entry.find("italic"); i != entry.end() && i->is_boolean()) face.italic = i->get<bool>();
        out.push_back(std::move(face));
    }
    return out;
}

// Tells whether the table lists the face, not whether its font file exists.
bool Resources::hasFontFace(const std::string& name) const {
    for (const auto& f : fontFaces())
        if (f.name == name) return true;
    return false;
}

// "%@" takes the next argument, "%2$@" the one at that position counted from 1, and "%%" gives a
// percent sign. Positional ones do not advance the running count: "%2$@ of %@" with "a" and "b"
// gives "b of a".
std::string formatLocalized(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A percent sign at the very end has nothing to introduce and is copied as it is.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            // With the arguments used up, the placeholder vanishes from the output.
            if (next < args.size()) out += args[next];
            ++next;
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(format[i + 1]))) {
            // Positional: %2$@
            std::size_t j = i + 1, n = 0;
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) n = n * 10 + std::size_t(format[j++] - '0');
            // For "%2$@" at 0, j stops at 2 and i is set to 3, the last character of the
            // placeholder. In "%5x" only the percent sign is written here, and the following
            // passes copy "5x".
            if (j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
                // Position 0 or one beyond the arguments adds nothing; the lower check also keeps
                // n - 1 from wrapping.
                if (n >= 1 && n <= args.size()) out += args[n - 1];
                i = j + 1;
            } else {
                out += format[i];
            }
        } else {
            out += format[i];
        }
    }
    return out;
}

std::vector<std::filesystem::path> Resources::fontFiles() const {
    std::vector<std::filesystem::path> out;
    std::lock_guard lock(mutex_);
    for (const auto& base : paths_) {
        std::error_code ec;
        // A search folder without fonts sets the error code and gives an empty iteration.
        // Subfolders are not entered, and the extension has to be lower case.
        for (const auto& e : std::filesystem::directory_iterator(base / "fonts", ec)) {
            auto ext = e.path().extension();
            if (ext == ".ttf" || ext == ".otf") out.push_back(e.path());
        }
    }
    return out;
}

// Fills a single placeholder, chosen by kind before place: "%s and %@" with "x" gives "%s and x".
// A format without any is returned unchanged and the argument is dropped.
std::string formatted(const std::string& format, const std::string& argument) {
    for (const char* placeholder : {"%@", "%s", "%1$@"}) {
        const auto at = format.find(placeholder);
        if (at != std::string::npos)
            return format.substr(0, at) + argument + format.substr(at + std::string(placeholder).size());
    }
    return format;
}

}  // namespace ui
