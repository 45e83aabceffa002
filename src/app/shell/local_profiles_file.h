#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace app {

// Reads a local-profiles file chosen by the user. Only a regular file (a symlink is
// followed only to one) of at most kMaxBytes, holding UTF-8 text, is read; anything
// else gives an error saying why. Never blocks on what the path names (a FIFO, a
// device, a socket) and never reads more than the limit plus one byte. Blocking file
// IO: call it off the main thread.
struct LocalProfilesFile {
    // 10,000 of the largest profiles there can be (every key, every value with all its
    // digits, the longest name), written out indented in their backend form, take
    // 125 MB; no export comes near four times that.
    static constexpr std::size_t kMaxBytes = 512u * 1024u * 1024u;

    struct Result {
        std::optional<std::string> contents;  // the whole file
        std::optional<std::string> error;     // a sentence for the log and the alert, without a final "!"
    };
    static Result read(const std::filesystem::path& path, std::size_t maxBytes = kMaxBytes);
};

}  // namespace app
