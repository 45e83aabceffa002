/*
 * Keeps settings in a JSON file, with registered defaults in memory as a fallback. Each read
 * checks under the mutex whether the file has changed, reloads it if so, and looks in the file's
 * values before the registered ones. Each write takes a lock file, reloads, changes one key and
 * replaces the whole file atomically, so that changes made by other processes are kept. The
 * methods ending in Locked expect mutex_ to be held already. A file that cannot be read counts as
 * empty but is copied aside before it is overwritten.
 */
#include "foundation/user_defaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/logging.h"
#include "foundation/text.h"

namespace foundation {

namespace {

using nlohmann::json;

// JSON has no type for raw bytes, so they are stored as an object with this single key and base64
// text: the byte 0x4D becomes {"$data": "TQ=="}.
constexpr const char* kDataKey = "$data";
// Wraps a dictionary that would otherwise read back as encoded data.
constexpr const char* kDictKey = "$dict";

// Call this straight after the failing call, before another one can change errno.
std::string errnoText() { return std::strerror(errno); }

// Searches nested arrays and dictionaries too. JSON cannot express NaN or infinity, and the
// library would write them as null, losing the value without an error.
bool allFinite(const Value& v) {
    if (auto d = v.doubleValue()) return std::isfinite(*d);
    if (auto a = v.arrayValue()) {
        for (const auto& e : *a)
            if (!allFinite(e)) return false;
    }
    if (auto m = v.dictionaryValue()) {
        for (const auto& [k, e] : *m)
            if (!allFinite(e)) return false;
    }
    return true;
}

json toJson(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return nullptr;
        case Value::Type::Bool: return *v.boolValue();
        case Value::Type::Integer: return *v.integerValue();
        case Value::Type::Double: return *v.doubleValue();
        case Value::Type::String: return *v.stringValue();
        case Value::Type::Data: return json{{kDataKey, text::base64Encode(*v.dataValue())}};
        case Value::Type::Array: {
            json a = json::array();
            for (const auto& e : *v.arrayValue()) a.push_back(toJson(e));
            return a;
        }
        case Value::Type::Dictionary: {
            const auto& m = *v.dictionaryValue();
            json o = json::object();
            for (const auto& [k, e] : m) o[k] = toJson(e);
            // A real dictionary {"$data": "x"} is written as {"$dict": {"$data": "x"}} so that it
            // does not come back as bytes. Dictionaries whose only key is "$dict" are wrapped as
            // well, otherwise reading would strip a level that belongs to the data.
            if (m.size() == 1 && (m.count(kDataKey) || m.count(kDictKey))) return json{{kDictKey, o}};
            return o;
        }
    }
    return nullptr;
}

Value fromJson(const json& j, const std::string& where);

// Converts the members without looking for a wrapper at this level, which is how the content of
// "$dict" keeps its own "$data" or "$dict" key. Nested values go through fromJson() and are
// checked as usual.
Value::Dictionary plainObject(const json& j, const std::string& where) {
    Value::Dictionary m;
    for (auto it = j.begin(); it != j.end(); ++it) m[it.key()] = fromJson(it.value(), where);
    return m;
}

// Reverses toJson(). `where` names the top-level key and is passed down unchanged, so a warning
// about a nested value still says which setting it belongs to.
Value fromJson(const json& j, const std::string& where) {
    switch (j.type()) {
        case json::value_t::null: return Value();
        case json::value_t::boolean: return j.get<bool>();
        case json::value_t::number_integer: return j.get<std::int64_t>();
        // The parser reports non-negative integers as unsigned, so an ordinary 5 arrives here and
        // becomes a signed integer. Values above the signed maximum, such as 9223372036854775808,
        // turn into a double and may lose precision.
        case json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(u);
            return static_cast<double>(u);
        }
        case json::value_t::number_float: return j.get<double>();
        case json::value_t::string: return j.get<std::string>();
        case json::value_t::array: {
            Value::Array a;
            for (const auto& e : j) a.push_back(fromJson(e, where));
            return a;
        }
        case json::value_t::object: {
            // Needs exactly one key with a string value. An object with "$data" and other keys is
            // an ordinary dictionary, matching what toJson() leaves unwrapped.
            if (j.size() == 1 && j.contains(kDataKey) && j[kDataKey].is_string()) {
                if (auto bytes = text::base64Decode(j[kDataKey].get<std::string>())) return *bytes;
                // Kept as it is so the next write does not lose it.
                VLOG_WARNING("UserDefaults: value of " + where + " is not valid base64 data; kept as a dictionary");
                return plainObject(j, where);
            }
            if (j.size() == 1 && j.contains(kDictKey) && j[kDictKey].is_object()) return plainObject(j[kDictKey], where);
            return plainObject(j, where);
        }
        default: return Value();
    }
}

// Appends to `out` until end of file. On failure it returns false, and `out` may hold part of the
// file.
bool readWholeFile(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // write() may accept only part of the data, so the rest is sent again from `done`.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Examples: "/a/b.json" gives "/a", "/b.json" gives "/", and a bare "b.json" gives ".".
std::string parentDir(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates missing parents first by recursion, which ends at "/", "." or the first folder that
// exists. New folders are open to the owner only.
bool makeDirs(const std::string& dir) {
    if (dir.empty() || dir == "/" || dir == ".") return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!makeDirs(parentDir(dir))) return false;
    // EEXIST counts as success because another process may create the folder between the stat and
    // this call.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Temp file in the same directory, fsync, rename over the target, fsync the directory:
// a reader sees either the old or the new file, never a half-written one.
bool atomicReplace(const std::string& path, const std::string& contents, std::string& error) {
    // The temporary file sits beside the target because rename() is atomic only within one file
    // system.
    std::string tmpl = path + ".XXXXXX";
    // mkostemp() writes the chosen name over the X characters, so it needs a modifiable,
    // null-terminated buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create temporary file: " + errnoText();
        return false;
    }
    bool ok = writeAll(fd, contents) && ::fsync(fd) == 0;
    if (!ok) error = "cannot write temporary file: " + errnoText();
    // close() can be the first call to report a failed write, so its result counts too. The `ok`
    // test keeps an earlier error message from being replaced.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = "cannot close temporary file: " + errnoText();
    }
    if (ok && ::rename(name.data(), path.c_str()) != 0) {
        ok = false;
        error = "cannot rename temporary file: " + errnoText();
    }
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    // Makes the rename itself durable. The result is not checked, since by now the new file is
    // already in place.
    int dfd = ::open(parentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::string_view trimLeading(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

// As the platform's string boolValue: "Y", "y", "T", "t" or a non-zero digit after
// optional whitespace, sign and leading zeros.
bool stringBool(std::string_view s) {
    // Examples: " -007" is true because 7 is left, "000" is false because nothing is left, and
    // "no" is false.
    s = trimLeading(s);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    if (s.empty()) return false;
    char c = s.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

double stringDouble(std::string_view s) {
    s = trimLeading(s);
    // from_chars accepts a minus sign but not a plus. It also stops at the first character that
    // does not fit, so "3.5px" gives 3.5 and "abc" gives 0.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec == std::errc::result_out_of_range) return s.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    return r.ec == std::errc() ? d : 0.0;
}

// Converting a double outside the integer's range is undefined in C++, so the limits are tested
// first. In between, the fraction is cut off: -2.7 gives -2.
std::int64_t clampToInteger(double d) {
    if (std::isnan(d)) return 0;
    // As a double this constant rounds up to 2^63, the first value that no longer fits, hence >=
    // rather than >.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Reads the leading digits only, so "12.9" gives 12 and text without a number gives 0. Numbers too
// large for 64 bits stop at the nearest limit.
std::int64_t stringInteger(std::string_view s) {
    s = trimLeading(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t i = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), i);
    if (r.ec == std::errc::result_out_of_range)
        return s.starts_with('-') ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return r.ec == std::errc() ? i : 0;
}

std::int64_t toNs(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

}  // namespace

std::string UserDefaults::standardPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is used; a relative or empty one falls through to the home folder.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h;
        if (home && home[0]) {
            h = home;
        } else if (const passwd* pw = ::getpwuid(::getuid())) {
            h = pw->pw_dir;
        }
        base = h + "/.config";
    }
    return base + "/aurvane-velliq/defaults.json";
}

UserDefaults& UserDefaults::standard() {
    // Never destroyed: other singletons may still read settings during exit.
    static UserDefaults* instance = new UserDefaults(standardPath());
    return *instance;
}

// Does not touch the disk. The first read or write loads the file.
UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

// Takes the file's identity for change detection. A failing stat leaves the default FileId, which
// stands for "no file". Inode and ctime help to notice a replacement that has the same size and
// mtime.
UserDefaults::FileId UserDefaults::statFile() const {
    struct stat st;
    FileId id;
    if (::stat(path_.c_str(), &st) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = toNs(st.st_mtim);
    id.ctimeNs = toNs(st.st_ctim);
    return id;
}

// Costs one stat when nothing has changed. `loadedOnce_` forces the first load, because a missing
// file would otherwise already equal the initial `loaded_`.
void UserDefaults::refreshLocked() {
    FileId id = statFile();
    if (loadedOnce_ && id == loaded_) return;
    loadLocked(id);
}

// Replaces persistent_ with the file's content, or empties it. A missing or blank file is a normal
// empty state, while one that cannot be opened, read or parsed sets corrupt_, which makes
// writeLocked() save a copy first.
void UserDefaults::loadLocked(const FileId& statted) {
    loadedOnce_ = true;
    // Recorded before the outcome is known, so a broken file is parsed and logged once, not again
    // on each read until it changes.
    loaded_ = statted;
    if (!statted.exists) {
        persistent_.clear();
        corrupt_ = false;
        return;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The file vanished between the stat and the open. Resetting `loaded_` to "no file" makes
        // a later reappearance count as a change.
        if (errno == ENOENT) {
            persistent_.clear();
            corrupt_ = false;
            loaded_ = FileId{};
            return;
        }
        VLOG_ERROR("UserDefaults: cannot open " + path_ + ": " + errnoText() + "; starting empty");
        persistent_.clear();
        corrupt_ = true;
        return;
    }
    // Identify the file actually read, in case it was replaced after the stat.
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        loaded_.dev = st.st_dev;
        loaded_.ino = st.st_ino;
        loaded_.size = st.st_size;
        loaded_.mtimeNs = toNs(st.st_mtim);
        loaded_.ctimeNs = toNs(st.st_ctim);
    }
    std::string contents;
    bool readOk = readWholeFile(fd, contents);
    ::close(fd);
    if (!readOk) {
        VLOG_ERROR("UserDefaults: cannot read " + path_ + ": " + errnoText() + "; starting empty");
        persistent_.clear();
        corrupt_ = true;
        return;
    }
    if (trimLeading(contents).empty()) {
        persistent_.clear();
        corrupt_ = false;
        return;
    }
    std::string problem;
    try {
        json j = json::parse(contents);
        if (!j.is_object()) {
            problem = "top level is not an object";
        } else {
            // Built apart from persistent_, so an exception halfway leaves no mixture of old and
            // new keys.
            Value::Dictionary next;
            for (auto it = j.begin(); it != j.end(); ++it) {
                Value v = fromJson(it.value(), "key \"" + it.key() + "\"");
                // Null means "not set", so such a key is left out and a registered default can
                // show through.
                if (!v.isNull()) next[it.key()] = std::move(v);
            }
            persistent_ = std::move(next);
            corrupt_ = false;
            return;
        }
    } catch (const json::exception& e) {
        problem = e.what();
    }
    VLOG_ERROR("UserDefaults: malformed settings file " + path_ + " (" + problem +
               "); starting empty, the file is kept until the next write");
    persistent_.clear();
    corrupt_ = true;
}

// The one path by which settings reach the disk. A null pointer or a Null value removes the key.
// It returns false when nothing was stored, and persistent_ then keeps what the reload found.
bool UserDefaults::writeLocked(const std::string& key, const Value* value) {
    if (value && !allFinite(*value)) {
        VLOG_WARNING("UserDefaults: not storing key \"" + key + "\": numbers must be finite");
        return false;
    }
    if (!makeDirs(parentDir(path_))) {
        VLOG_ERROR("UserDefaults: cannot create the folder of " + path_ + ": " + errnoText());
        lastWriteOk_ = false;
        return false;
    }
    // Serialises read-modify-write with other processes so their keys survive ours.
    std::string lockPath = path_ + ".lock";
    // The lock is on a separate file because each write replaces the settings file with a new
    // inode, so a lock on that file would not hold back a process opening the new one.
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd >= 0) {
        while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    } else {
        VLOG_WARNING("UserDefaults: cannot open lock file " + lockPath + ": " + errnoText());
    }
    // Releases the lock on every return below, early failures included.
    struct LockGuard {
        int fd;
        ~LockGuard() {
            if (fd >= 0) ::close(fd);  // closing releases the flock
        }
    } guard{lockFd};

    // Must follow the lock: another process may have written while this one waited, and building
    // on older values would drop its keys.
    refreshLocked();
    // Edits a copy, so a failed write leaves memory in step with the file.
    Value::Dictionary next = persistent_;
    if (value && !value->isNull()) next[key] = *value;
    else next.erase(key);

    std::string textOut;
    try {
        json o = json::object();
        for (const auto& [k, v] : next) o[k] = toJson(v);
        // dump() throws when a string is not valid UTF-8. That refuses this value before the file
        // has been touched.
        textOut = o.dump(2) + "\n";
    } catch (const json::exception& e) {
        VLOG_WARNING("UserDefaults: not storing key \"" + key + "\": " + std::string(e.what()));
        return false;
    }

    // corrupt_ also covers a file that could not be opened. Copying it then fails as well, and the
    // write is given up rather than destroying settings that may be intact.
    if (corrupt_ && statFile().exists) {
        // Keep the unreadable file for inspection before replacing it.
        std::string corruptPath = path_ + ".corrupt";
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        std::string old;
        bool copied = fd >= 0 && readWholeFile(fd, old);
        if (fd >= 0) ::close(fd);
        std::string error;
        copied = copied && atomicReplace(corruptPath, old, error);
        if (!copied) {
            VLOG_ERROR("UserDefaults: cannot keep a copy of the malformed " + path_ + "; not overwriting it");
            lastWriteOk_ = false;
            return false;
        }
        VLOG_WARNING("UserDefaults: kept the malformed settings file as " + corruptPath);
    }

    std::string error;
    if (!atomicReplace(path_, textOut, error)) {
        VLOG_ERROR("UserDefaults: cannot write " + path_ + ": " + error);
        lastWriteOk_ = false;
        return false;
    }
    persistent_ = std::move(next);
    corrupt_ = false;
    // Taken while the lock is still held, so the next read recognises this process's own write and
    // does not load it again.
    loaded_ = statFile();
    lastWriteOk_ = true;
    return true;
}

// Returns a copy, so callers can use the value after the mutex is released. A stored value hides
// the registered one even if its type is different.
std::optional<Value> UserDefaults::lookupLocked(const std::string& key) {
    refreshLocked();
    if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
    if (auto it = registration_.find(key); it != registration_.end()) return it->second;
    return std::nullopt;
}

std::optional<Value> UserDefaults::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    return lookupLocked(key);
}

// A missing key and a type with no sensible conversion both give false. Numbers are true unless
// zero, and strings follow stringBool().
bool UserDefaults::boolForKey(const std::string& key) {
    auto v = object(key);
    if (!v) return false;
    if (auto b = v->boolValue()) return *b;
    if (auto i = v->integerValue()) return *i != 0;
    if (auto d = v->doubleValue()) return *d != 0.0;
    if (auto s = v->stringValue()) return stringBool(*s);
    return false;
}

// Doubles lose their fraction and stop at the integer limits; strings go through stringInteger().
// Data, arrays and dictionaries give 0.
std::int64_t UserDefaults::integerForKey(const std::string& key) {
    auto v = object(key);
    if (!v) return 0;
    if (auto b = v->boolValue()) return *b ? 1 : 0;
    if (auto i = v->integerValue()) return *i;
    if (auto d = v->doubleValue()) return clampToInteger(*d);
    if (auto s = v->stringValue()) return stringInteger(*s);
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) {
    auto v = object(key);
    if (!v) return 0.0;
    if (auto b = v->boolValue()) return *b ? 1.0 : 0.0;
    if (auto i = v->integerValue()) return static_cast<double>(*i);
    if (auto d = v->doubleValue()) return *d;
    if (auto s = v->stringValue()) return stringDouble(*s);
    return 0.0;
}

// Numbers and booleans are turned into text too, true becoming "1". Data, arrays and dictionaries
// give nullopt, like a missing key.
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (auto s = v->stringValue()) return *s;
    if (auto i = v->integerValue()) return std::to_string(*i);
    if (auto d = v->doubleValue()) return text::shortestDouble(*d);
    if (auto b = v->boolValue()) return std::string(*b ? "1" : "0");
    return std::nullopt;
}

// No conversion here or in the array and dictionary getters: another type reads as nullopt, even a
// string holding base64.
std::optional<Value::Data> UserDefaults::dataForKey(const std::string& key) {
    auto v = object(key);
    if (v && v->dataValue()) return *v->dataValue();
    return std::nullopt;
}

std::optional<Value::Array> UserDefaults::arrayForKey(const std::string& key) {
    auto v = object(key);
    if (v && v->arrayValue()) return *v->arrayValue();
    return std::nullopt;
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) {
    auto v = object(key);
    if (v && v->dictionaryValue()) return *v->dictionaryValue();
    return std::nullopt;
}

bool UserDefaults::set(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    return writeLocked(key, &value);
}

bool UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // Nothing stored means nothing to write, so the file is neither created nor rewritten. After a
    // removal, a registered default for the key becomes visible again.
    if (!persistent_.count(key)) return true;
    return writeLocked(key, nullptr);
}

// Held in memory only and never written to the file, so it has to be called on each start. Later
// calls add keys and overwrite equal ones.
void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults) registration_[k] = v;
}

// There is nothing to flush, since set() writes at once. This picks up changes from outside and
// reports whether the last attempt to write the file worked. A value refused as non-finite or not
// serialisable does not alter that result.
bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return lastWriteOk_;
}

Value::Dictionary UserDefaults::dictionaryRepresentation() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // Starts from the registered values and lays the stored ones over them, giving the same
    // precedence as lookupLocked().
    Value::Dictionary out = registration_;
    for (const auto& [k, v] : persistent_) out[k] = v;
    return out;
}

}  // namespace foundation
