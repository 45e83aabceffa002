#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/profiles/dsp_service.h"
#include "foundation/notification_center.h"
#include "foundation/secret_store.h"

namespace app {

// Owns the encrypted profile cache for the whole process and, while a user is signed
// in, the synchroniser. Follows the account service's session notifications: a sign-in
// creates the synchroniser, a sign-out empties the cache and drops it.
class OnlineDSPService : public DSPService {
public:
    static constexpr const char* kKeychainService = "Aurvane_UserInfo";
    static constexpr const char* kDatabaseKeyItem = "KestroClient_DspParamsKey";
    static constexpr const char* kUserDidLoginNotification = "KestroClient_UserDidLoginNotification";
    static constexpr const char* kUserDidReloginNotification = "KestroClient_UserDidReloginNotification";
    static constexpr const char* kUserDidLogoutNotification = "KestroClient_UserDidLogoutNotification";
    // A session restored after launch (the keyring was locked then) is a signed-in user too.
    static constexpr const char* kUserDidRestoreSessionNotification = "KestroClient_UserDidRestoreSessionNotification";

    struct Options {
        // Null: the process-wide store.
        std::shared_ptr<foundation::SecretStore> secretStore;
        // Empty: the cache's default folder.
        std::filesystem::path cacheDirectory;
        // Null: the default centre.
        foundation::NotificationCenter* notificationCenter = nullptr;
        // Fills the buffer with secure random bytes; false on failure. Null: getrandom(2).
        std::function<bool(std::uint8_t* buffer, std::size_t length)> randomBytes;
    };

    // `shouldCreateSynchronizer`: a user is signed in at launch. Cannot fail: without a
    // usable key the cache simply cannot open (and says so in the log). Never waits on
    // the keyring's prompt: a locked keyring leaves the cache waiting for its key, which
    // it gets once the keyring is unlocked (or a key for this launch only when not).
    explicit OnlineDSPService(bool shouldCreateSynchronizer);
    OnlineDSPService(bool shouldCreateSynchronizer, Options options);
    ~OnlineDSPService() override;
    OnlineDSPService(const OnlineDSPService&) = delete;
    OnlineDSPService& operator=(const OnlineDSPService&) = delete;

    std::shared_ptr<DspParametersCache> cache() const override { return cache_; }
    std::shared_ptr<DspParametersSynchronizer> synchronizer() const override { return synchronizer_; }

    // Login, relogin and late-restore notifications; a synchroniser that exists stays.
    void handleLogin();
    // Logout notification: empties the cache and drops the synchroniser.
    void handleLogout();

private:
    // The key for this launch, and where the cache file goes when it differs from the
    // regular folder (a keychain that cannot be read leaves the real file alone).
    struct KeyChoice {
        std::vector<std::uint8_t> key;
        std::optional<std::filesystem::path> privateDirectory;
        bool awaitsUnlock = false;   // the stored key is behind a locked keyring
        bool storeAfterUnlock = false;  // a new key the locked keyring did not take yet
    };
    // Never prompts. `mayWait`: a locked keyring is worth an unlock (else it is a failed read).
    KeyChoice loadOrCreateKey(bool mayWait);
    void keyringDidAnswer(bool unlocked);
    void storeKeyAfterUnlock(std::vector<std::uint8_t> key);

    std::shared_ptr<DspParametersCache> cache_;
    std::shared_ptr<DspParametersSynchronizer> synchronizer_;
    std::shared_ptr<foundation::SecretStore> keychainWrapper_;
    std::function<bool(std::uint8_t*, std::size_t)> randomBytes_;
    std::optional<std::filesystem::path> privateDirectory_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    foundation::ObserverToken loginToken_;
    foundation::ObserverToken reloginToken_;
    foundation::ObserverToken restoreToken_;
    foundation::ObserverToken logoutToken_;
};

}  // namespace app
