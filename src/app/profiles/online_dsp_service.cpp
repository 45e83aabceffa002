/*
 * Decides which key opens the encrypted profile cache and keeps the cache and the synchroniser in
 * step with the session. loadOrCreateKey() sorts each outcome of the secret store into a
 * KeyChoice, and the constructor either opens the cache with it at once or builds a cache that
 * waits for its key. In the waiting case keyringDidAnswer() makes the choice a second time and
 * supplies the result. A failed read sends the launch to a private temporary folder, which the
 * destructor, the exit handler or a later launch removes. After that, only login and logout
 * notifications change the state.
 */
#include "app/profiles/online_dsp_service.h"

#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "foundation/logging.h"
#include "foundation/user_defaults.h"

// Macros rather than functions, so that __func__ and __LINE__ expand where the message is logged.
#define SERVICE_LOG(level, msg) \
    ::foundation::Logger::shared().log((level), "OnlineDSPService", __func__, __LINE__, (msg))
#define SERVICE_ERROR(msg) SERVICE_LOG(::foundation::LogLevel::Error, msg)
#define SERVICE_INFO(msg) SERVICE_LOG(::foundation::LogLevel::Info, msg)

namespace app {

namespace {

// getrandom() may deliver fewer bytes than asked, so the loop continues at the first unfilled byte
// until the whole length is there. A false return can leave the buffer partly filled; randomKey()
// then overwrites it.
bool kernelRandomBytes(std::uint8_t* buffer, std::size_t length) {
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t n = ::getrandom(buffer + filled, length - filled, 0);
        if (n < 0) {
            // A signal that interrupts the call is no failure: filled is unchanged and the same
            // request is repeated.
            if (errno == EINTR) continue;
            SERVICE_ERROR(std::string("getrandom failed: ") + std::strerror(errno));
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

// 64 secure random bytes, or nothing at all.
std::optional<std::vector<std::uint8_t>> randomKey(const std::function<bool(std::uint8_t*, std::size_t)>& source) {
    std::vector<std::uint8_t> key(DspParametersCache::kKeyLength);
    if (!source(key.data(), key.size())) {
        // The source may have written part of a key before it failed, so those bytes are zeroed
        // before the buffer is given up.
        std::fill(key.begin(), key.end(), 0);
        SERVICE_ERROR("Making the cache key failed: no secure random bytes");
        return std::nullopt;
    }
    return key;
}

// makePrivateDirectory() appends the process id, a dash and six characters from mkdtemp(), and
// removeStaleLaunchFolders() parses that same layout. Change both together, or old folders are no
// longer recognised.
constexpr const char* kLaunchFolderPrefix = "velliq-profiles-";

std::filesystem::path temporaryFolder() {
    // With an error code the lookup does not throw; a failure is turned into /tmp.
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

// Launch-only folders are named after their process; one whose process is gone (killed,
// or ended without the exit handler) is removed by the next launch of the same user.
void removeStaleLaunchFolders(const std::filesystem::path& parent) {
    std::error_code ec;
    // If the parent cannot be opened, ec is set and the iterator equals the end, so the loop body
    // does not run.
    for (const auto& item : std::filesystem::directory_iterator(parent, ec)) {
        const auto name = item.path().filename().string();
        if (name.rfind(kLaunchFolderPrefix, 0) != 0) continue;
        struct stat info{};
        // lstat() does not follow links, so a symbolic link with a matching name is not taken for
        // a directory. Folders that belong to another user are left alone as well.
        if (::lstat(item.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
        const auto rest = name.substr(std::strlen(kLaunchFolderPrefix));
        // For "velliq-profiles-4242-aB3xYz" the rest is "4242-aB3xYz", the dash is at 4 and the
        // process id read below is 4242. A name with no dash, or nothing before it, is skipped.
        const auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) continue;
        pid_t pid = 0;
        try {
            // stol() throws for text that is not a number and for one out of range; either way the
            // folder stays.
            pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        } catch (...) {
            continue;
        }
        // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves it
        // gone: EPERM, for one, means it runs under another user. Zero and negative ids are ruled
        // out first because kill() would address process groups with them. If the id has been
        // reused, the folder stays until a later launch.
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        std::filesystem::remove_all(item.path(), removeError);
        if (removeError) SERVICE_ERROR("Cannot remove the stale cache folder " + item.path().string() + ": " + removeError.message());
        else SERVICE_INFO("Removed the cache folder of an earlier launch: " + item.path().string());
    }
}

// The folder of this launch's throw-away cache, removed when the process exits even
// though the service itself is never destroyed then.
std::mutex launchFoldersMutex;
std::vector<std::filesystem::path>& launchFolders() {
    static std::vector<std::filesystem::path> folders;
    return folders;
}
// Covers the exits where no destructor runs. Errors are ignored, as a folder left behind is picked
// up by removeStaleLaunchFolders() in a later launch.
void removeLaunchFoldersAtExit() {
    std::lock_guard<std::mutex> lock(launchFoldersMutex);
    for (const auto& folder : launchFolders()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    launchFolders().clear();
}

std::optional<std::filesystem::path> makePrivateDirectory() {
    const auto parent = temporaryFolder();
    removeStaleLaunchFolders(parent);
    std::string pattern = (parent / (std::string(kLaunchFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp() replaces the six X characters in place, so it needs a writable buffer with a
    // terminating zero, not the string itself.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return std::nullopt;  // mode 0700
    std::filesystem::path folder(buffer.data());
    std::lock_guard<std::mutex> lock(launchFoldersMutex);
    // The list is made before the handler is registered, so it outlives the handler.
    static const bool registered = [] {
        launchFolders();
        return std::atexit(removeLaunchFoldersAtExit) == 0;
    }();
    (void)registered;
    launchFolders().push_back(folder);
    return folder;
}

// Called once the destructor has removed the folder, so that the exit handler does not try the
// same path again.
void forgetLaunchFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(launchFoldersMutex);
    auto& folders = launchFolders();
    folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
}

}  // namespace

OnlineDSPService::OnlineDSPService(bool shouldCreateSynchronizer) : OnlineDSPService(shouldCreateSynchronizer, Options{}) {}

// The order matters: the cache comes first because the synchroniser is created from it, and the
// observers come last because their handlers use both.
OnlineDSPService::OnlineDSPService(bool shouldCreateSynchronizer, Options options)
    : keychainWrapper_(options.secretStore ? std::move(options.secretStore) : foundation::SecretStore::shared()),
      randomBytes_(options.randomBytes ? std::move(options.randomBytes) : kernelRandomBytes) {
    SERVICE_INFO("Online DSP service initialization");
    KeyChoice choice = loadOrCreateKey(true);
    std::filesystem::path directory = options.cacheDirectory.empty() ? DspParametersCache::defaultDirectory()
                                                                     : options.cacheDirectory;
    // The unlock callbacks hold only a weak reference to alive_. It expires with the service, so
    // an answer that arrives afterwards touches no member.
    std::weak_ptr<bool> alive = alive_;
    if (choice.awaitsUnlock) {
        SERVICE_INFO("The keyring is locked: the profile cache opens once it is unlocked");
        // cache_ has to be set before unlock() is called, since keyringDidAnswer() hands the key
        // to it.
        cache_ = DspParametersCache::createAwaitingKey(DspParametersCache::defaultDatabaseName(), directory);
        keychainWrapper_->unlock([alive, this](bool unlocked) {
            if (!alive.expired()) keyringDidAnswer(unlocked);
        });
    } else {
        privateDirectory_ = choice.privateDirectory;
        // The regular folder is swapped for the throw-away one here, so the existing cache file is
        // not opened with a key that does not fit it.
        if (choice.privateDirectory) directory = *choice.privateDirectory;
        cache_ = DspParametersCache::create(choice.key, DspParametersCache::defaultDatabaseName(), std::nullopt, directory);
        // The key is passed by value, so the pending store has its own copy and must be started
        // before the next line zeroes this one.
        if (choice.storeAfterUnlock) storeKeyAfterUnlock(choice.key);
        std::fill(choice.key.begin(), choice.key.end(), 0);
    }

    if (shouldCreateSynchronizer) synchronizer_ = DspParametersSynchronizer::create(cache_);

    auto& center = options.notificationCenter ? *options.notificationCenter : foundation::NotificationCenter::defaultCenter();
    // Login, relogin and restore share one handler, which can run repeatedly because it creates a
    // synchroniser only when there is none.
    loginToken_ = center.addObserver(kUserDidLoginNotification, nullptr, nullptr,
                                     [this](const foundation::Notification&) { handleLogin(); });
    reloginToken_ = center.addObserver(kUserDidReloginNotification, nullptr, nullptr,
                                       [this](const foundation::Notification&) { handleLogin(); });
    restoreToken_ = center.addObserver(kUserDidRestoreSessionNotification, nullptr, nullptr,
                                       [this](const foundation::Notification&) { handleLogin(); });
    logoutToken_ = center.addObserver(kUserDidLogoutNotification, nullptr, nullptr,
                                      [this](const foundation::Notification&) { handleLogout(); });
}

OnlineDSPService::~OnlineDSPService() {
    *alive_ = false;
    // The handlers capture this, so their tokens go before the objects they use. The synchroniser
    // goes before the cache it was created from, and the folder is deleted only after the service
    // has let go of the cache.
    loginToken_.reset();
    reloginToken_.reset();
    restoreToken_.reset();
    logoutToken_.reset();
    synchronizer_.reset();
    cache_.reset();
    // Set only after a failed read, so the regular cache folder is not deleted here.
    if (privateDirectory_) {
        std::error_code ignored;
        std::filesystem::remove_all(*privateDirectory_, ignored);
        forgetLaunchFolder(*privateDirectory_);
    }
}

// The checks run from a usable key, through a locked keyring and a failed read, to making a new
// key. An empty key in the result means that none could be had.
OnlineDSPService::KeyChoice OnlineDSPService::loadOrCreateKey(bool mayWait) {
    KeyChoice choice;
    foundation::SecretResult stored = keychainWrapper_->get(kKeychainService, kDatabaseKeyItem);
    // A stored key of another length is not used; it falls through to the replacement below.
    if (stored.isFound() && stored.bytes.size() == DspParametersCache::kKeyLength) {
        choice.key = std::move(stored.bytes);
        return choice;
    }
    if (stored.isLocked() && mayWait) {
        choice.awaitsUnlock = true;
        return choice;
    }
    if (stored.isError()) {
        // The item may well be there: keep it, and keep the file it opens, for a later
        // launch. This one works on a throw-away cache under a key nobody stores.
        SERVICE_ERROR("Reading the cache key failed: " + stored.error +
                      "; this launch runs without the cache file it cannot decrypt");
        choice.privateDirectory = makePrivateDirectory();
        if (!choice.privateDirectory) {
            SERVICE_ERROR("Cannot make a private folder for this launch's cache; running without a cache");
            return choice;
        }
        // If no random bytes come, the key stays empty, but the folder is still reported so that
        // it gets removed later.
        if (auto key = randomKey(randomBytes_)) choice.key = std::move(*key);
        return choice;
    }
    if (stored.isFound()) {
        SERVICE_ERROR("The stored cache key has " + std::to_string(stored.bytes.size()) + " bytes instead of " +
                      std::to_string(DspParametersCache::kKeyLength) + "; replacing it");
        std::fill(stored.bytes.begin(), stored.bytes.end(), 0);
    }
    auto key = randomKey(randomBytes_);
    if (!key) {
        // Fail closed: no weak or empty key is ever stored, and the cache stays shut.
        SERVICE_ERROR("No cache key was made; running without a cache");
        return choice;
    }
    // The key is moved into the result only after this call has read it, and it is used whether or
    // not the store took it.
    if (auto written = keychainWrapper_->set(kKeychainService, kDatabaseKeyItem, *key); !written) {
        if (written.locked && mayWait) {
            // The cache opens with the key now; the keyring takes it once unlocked.
            choice.storeAfterUnlock = true;
        } else {
            SERVICE_ERROR("Storing the cache key failed: " + written.error + "; the key is used for this launch only");
        }
    }
    choice.key = std::move(*key);
    return choice;
}

void OnlineDSPService::keyringDidAnswer(bool unlocked) {
    SERVICE_INFO(unlocked ? "The keyring was unlocked: reading the cache key"
                          : "The keyring stays locked: choosing a key for this launch");
    // With false, neither awaitsUnlock nor storeAfterUnlock can be set, so this second choice is
    // final and the cache gets its answer, possibly an empty key. The keyring is read again
    // whatever the answer was.
    KeyChoice choice = loadOrCreateKey(false);
    privateDirectory_ = choice.privateDirectory;
    cache_->supplyKey(std::move(choice.key), choice.privateDirectory);
}

void OnlineDSPService::storeKeyAfterUnlock(std::vector<std::uint8_t> key) {
    // Copies of the callback share this one buffer, so the single fill at its end clears the key
    // for all of them, even when the service is already gone.
    auto pending = std::make_shared<std::vector<std::uint8_t>>(std::move(key));
    std::weak_ptr<bool> alive = alive_;
    keychainWrapper_->unlock([alive, this, pending](bool) {
        if (!alive.expired()) {
            if (auto written = keychainWrapper_->set(kKeychainService, kDatabaseKeyItem, *pending); !written)
                SERVICE_ERROR("Storing the cache key failed: " + written.error + "; the key is used for this launch only");
        }
        std::fill(pending->begin(), pending->end(), 0);
    });
}

void OnlineDSPService::handleLogin() {
    SERVICE_INFO("Online DSP service handling login...");
    if (!synchronizer_) synchronizer_ = DspParametersSynchronizer::create(cache_);
    SERVICE_INFO("Online DSP service handling login... Done");
}

void OnlineDSPService::handleLogout() {
    SERVICE_INFO("Online DSP service handling logout...");
    cache_->erase();
    // The stored selection is removed only if a synchroniser exists, so this test has to come
    // before the reset below.
    if (synchronizer_) foundation::UserDefaults::standard().removeObject(DspParametersSynchronizer::SelectedProfileIdKey);
    synchronizer_.reset();
    SERVICE_INFO("Online DSP service handling logout... Done");
}

}  // namespace app
