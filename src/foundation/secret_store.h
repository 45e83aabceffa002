#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace foundation {

using SecretBytes = std::vector<std::uint8_t>;

// Outcome of a read. A failed read (locked keyring, no Secret Service) is not the
// same as a missing item: callers must not treat it as "signed out". A locked item
// counts as a failed read that an unlock may turn into a found one.
struct SecretResult {
    enum class Status { Found, NotFound, Error, Locked };
    Status status = Status::NotFound;
    SecretBytes bytes;   // Found only
    std::string error;   // Error only; never contains secret bytes

    static SecretResult found(SecretBytes b) { return {Status::Found, std::move(b), {}}; }
    static SecretResult notFound() { return {Status::NotFound, {}, {}}; }
    static SecretResult failure(std::string message) { return {Status::Error, {}, std::move(message)}; }
    static SecretResult lockedItem() { return {Status::Locked, {}, "the keyring is locked"}; }
    bool isFound() const { return status == Status::Found; }
    bool isNotFound() const { return status == Status::NotFound; }
    bool isError() const { return status == Status::Error || status == Status::Locked; }
    bool isLocked() const { return status == Status::Locked; }
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Outcome of a write or removal.
struct SecretWriteResult {
    bool ok = true;
    std::string error;
    // Failed because the keyring is locked or not made yet: unlock() may help.
    bool locked = false;
    static SecretWriteResult success() { return {true, {}, false}; }
    static SecretWriteResult failure(std::string message) { return {false, std::move(message), false}; }
    static SecretWriteResult lockedKeyring() { return {false, "the keyring is locked", true}; }
    explicit operator bool() const { return ok; }
};

// The keychain: secrets addressed by (service, account). Calls are synchronous and
// may block briefly; run them on the main thread or a worker, never an audio thread.
// Reads and writes never ask the user anything: a locked keyring answers Locked, and
// only unlock() shows the keyring's prompt.
class SecretStore {
public:
    using UnlockCompletion = std::function<void(bool unlocked)>;
    virtual ~SecretStore() = default;
    virtual SecretResult get(const std::string& service, const std::string& account) = 0;
    virtual SecretWriteResult set(const std::string& service, const std::string& account, const SecretBytes& bytes) = 0;
    SecretWriteResult set(const std::string& service, const std::string& account, const std::string& text) {
        return set(service, account, SecretBytes(text.begin(), text.end()));
    }
    // Removing a missing item succeeds.
    virtual SecretWriteResult remove(const std::string& service, const std::string& account) = 0;
    // Unlocks the default keyring (making it first if there is none), which may wait on
    // the user's answer to a prompt; never blocks the caller. `done` runs later on the
    // main queue: true when the keyring is open, false when the prompt was dismissed or
    // failed. Calls made while one is pending share its prompt.
    virtual void unlock(UnlockCompletion done);

    // The process-wide store: the Secret Service unless a test replaced it.
    static std::shared_ptr<SecretStore> shared();
    // Replaces the process-wide store; null restores the Secret Service one.
    static void setShared(std::shared_ptr<SecretStore> store);
};

// In-memory store for tests, with switches that make reads or writes fail.
class MemorySecretStore : public SecretStore {
public:
    SecretResult get(const std::string& service, const std::string& account) override;
    SecretWriteResult set(const std::string& service, const std::string& account, const SecretBytes& bytes) override;
    using SecretStore::set;
    SecretWriteResult remove(const std::string& service, const std::string& account) override;

    // Queues `done` until completeUnlock() answers, as a prompt the user has not
    // answered yet; unlocked at once when the store is not locked.
    void unlock(UnlockCompletion done) override;

    void setFailReads(bool fail);
    void setFailWrites(bool fail);  // set and remove
    // While locked, reads of stored items answer Locked and writes fail as locked.
    void setLocked(bool locked);
    bool isLocked() const;
    // Answers the pending unlock calls (on the main queue); `unlocked` also opens the store.
    void completeUnlock(bool unlocked);
    std::size_t pendingUnlocks() const;
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    bool locked_ = false;
    std::vector<UnlockCompletion> pendingUnlocks_;
    std::map<std::pair<std::string, std::string>, SecretBytes> items_;
    bool failReads_ = false;
    bool failWrites_ = false;
};

// Secret Service (gnome-keyring, KWallet) through libsecret: schema
// "org.aurvane.velliq.Secret" with attributes "service" and "account", default collection.
class LibsecretSecretStore : public SecretStore {
public:
    SecretResult get(const std::string& service, const std::string& account) override;
    SecretWriteResult set(const std::string& service, const std::string& account, const SecretBytes& bytes) override;
    using SecretStore::set;
    SecretWriteResult remove(const std::string& service, const std::string& account) override;
    // The prompt runs on a worker thread.
    void unlock(UnlockCompletion done) override;

private:
    // Shared with the prompt's thread, which may outlive the store.
    struct UnlockWaiters {
        std::mutex mutex;
        std::vector<UnlockCompletion> waiting;
    };
    std::shared_ptr<UnlockWaiters> unlockWaiters_ = std::make_shared<UnlockWaiters>();
};

}  // namespace foundation
