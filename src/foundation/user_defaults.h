#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

#include "foundation/value.h"

namespace foundation {

// The user-defaults store: a persistent domain kept in a JSON file and a registration
// domain in memory. Every read checks whether the file changed on disk (another
// process wrote it) and reloads it; every write merges into the file's current
// contents under a lock file and replaces the file atomically. Thread-safe.
class UserDefaults {
public:
    // $XDG_CONFIG_HOME/aurvane-velliq/defaults.json (falling back to ~/.config).
    static UserDefaults& standard();
    static std::string standardPath();

    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return path_; }

    // Persistent domain first, then registration domain.
    std::optional<Value> object(const std::string& key);

    bool boolForKey(const std::string& key);           // false when absent
    std::int64_t integerForKey(const std::string& key);  // 0 when absent
    double doubleForKey(const std::string& key);         // 0 when absent
    std::optional<std::string> stringForKey(const std::string& key);  // numbers read as text
    std::optional<Value::Data> dataForKey(const std::string& key);
    std::optional<Value::Array> arrayForKey(const std::string& key);
    std::optional<Value::Dictionary> dictionaryForKey(const std::string& key);

    // Stores and writes through to the file; a null value removes the key. False (and
    // a log line) when the value cannot be stored (non-finite double) or the write failed.
    bool set(const std::string& key, Value value);
    bool removeObject(const std::string& key);
    // Registration domain: fallbacks, never written to the file.
    void registerDefaults(const Value::Dictionary& defaults);
    // Re-reads the file when it changed; true when the last write succeeded.
    bool synchronize();

    // Both domains merged (persistent wins).
    Value::Dictionary dictionaryRepresentation();

private:
    struct FileId {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        bool operator==(const FileId&) const = default;
    };
    FileId statFile() const;
    void refreshLocked();
    void loadLocked(const FileId& id);
    bool writeLocked(const std::string& key, const Value* value);
    std::optional<Value> lookupLocked(const std::string& key);

    std::string path_;
    std::mutex mutex_;
    Value::Dictionary persistent_;
    Value::Dictionary registration_;
    FileId loaded_;
    bool loadedOnce_ = false;
    bool corrupt_ = false;  // file on disk could not be read; keep it until we write
    bool lastWriteOk_ = true;
};

}  // namespace foundation
