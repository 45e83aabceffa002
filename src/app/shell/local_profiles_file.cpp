#include "app/shell/local_profiles_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace app {
namespace {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF); where it is not, `offset` says where.
bool isValidUTF8(const std::string& bytes, std::size_t& offset) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { length = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { length = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { length = 4; cp = c & 0x07; }
        else { offset = i; return false; }
        if (i + length > n) { offset = i; return false; }
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) { offset = i; return false; }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { offset = i; return false; }
        i += length;
    }
    return true;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

LocalProfilesFile::Result LocalProfilesFile::read(const std::filesystem::path& path, std::size_t maxBytes) {
    const std::string quoted = "The file \"" + path.filename().string() + "\"";
    auto failed = [](std::string text) { return Result{std::nullopt, std::move(text)}; };
    auto notRegular = [&](mode_t mode) {
        return failed(quoted + " couldn't be opened because it is " + std::string(kindOf(mode)) +
                      ", not a profiles file");
    };
    auto tooLarge = [&] {
        return failed(quoted + " couldn't be opened because it is larger than any profiles file (more than " +
                      std::to_string(maxBytes / (1024 * 1024)) + " MB)");
    };

    // Looked at before opening, so a device is never opened at all (opening some has
    // effects of its own); the opened file is checked again below, as the path may
    // have changed in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(st.st_mode);

    // Non-blocking, so a FIFO that slipped in after the check cannot hold the open.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return failed(quoted + " couldn't be opened.");
    if (::fstat(fd.get(), &st) != 0) return failed(quoted + " couldn't be read.");
    if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge();

    // At most one byte past the limit: a file that grows while it is read is caught
    // without reading it all.
    std::string contents;
    std::size_t filled = 0;
    try {
        contents.resize(static_cast<std::size_t>(st.st_size) + 1);
    } catch (const std::bad_alloc&) {
        return failed(quoted + " couldn't be read: there is not enough memory.");
    }
    for (;;) {
        if (filled == contents.size()) {
            if (contents.size() > maxBytes) break;
            try {
                contents.resize(std::min(maxBytes + 1, contents.size() * 2 + 4096));
            } catch (const std::bad_alloc&) {
                return failed(quoted + " couldn't be read: there is not enough memory.");
            }
        }
        const ssize_t got = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(quoted + " couldn't be read.");
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxBytes) return tooLarge();
    contents.resize(filled);

    std::size_t offset = 0;
    if (!isValidUTF8(contents, offset))
        return failed(quoted +
                      " couldn't be opened because the text encoding of its contents can't be determined "
                      "(invalid UTF-8 at byte " + std::to_string(offset) + ")");
    return Result{std::move(contents), std::nullopt};
}

}  // namespace app
