#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace test_support {

// Makes a new folder PARENT/PREFIX-XXXXXX, only its owner may enter; PARENT is the
// system temp folder (TMPDIR) unless given. Throws when it cannot, so a test fails
// instead of writing somewhere shared.
inline std::string createTempFolder(std::string_view prefix = "velliq-test",
                                    const std::filesystem::path& parent = {}) {
    const auto base = parent.empty() ? std::filesystem::temp_directory_path() : parent;
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temp folder " + pattern + ": " + std::strerror(errno));
    }
    return pattern;
}

// A fresh temp folder, removed with all it holds when this goes.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "velliq-test", const std::filesystem::path& parent = {})
        : path_(createTempFolder(prefix, parent)) {}
    ~TempFolder() { remove(); }
    TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempFolder& operator=(TempFolder&& other) noexcept {
        if (this != &other) {
            remove();
            path_ = std::exchange(other.path_, {});
        }
        return *this;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return std::filesystem::path(path_) / name; }

private:
    void remove() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string path_;
};

}  // namespace test_support
