#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace foundation {

using SecretBytes = std::vector<std::uint8_t>;

// Outcome of a read. A failed read (locked keyring, no Secret Service) is not the
// same as a missing item: callers must not treat it as "signed out".
struct SecretResult {
    enum class Status { Found, NotFound, Error };
    Status status = Status::NotFound;
    SecretBytes bytes;   // Found only
    std::string error;   // Error only; never contains secret bytes

    static SecretResult found(SecretBytes b) { return {Status::Found, std::move(b), {}}; }
    static SecretResult notFound() { return {Status::NotFound, {}, {}}; }
    static SecretResult failure(std::string message) { return {Status::Error, {}, std::move(message)}; }
    bool isFound() const { return status == Status::Found; }
    bool isNotFound() const { return status == Status::NotFound; }
    bool isError() const { return status == Status::Error; }
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Outcome of a write or removal.
struct SecretWriteResult {
    bool ok = true;
    std::string error;
    static SecretWriteResult success() { return {true, {}}; }
    static SecretWriteResult failure(std::string message) { return {false, std::move(message)}; }
    explicit operator bool() const { return ok; }
};

// The keychain: secrets addressed by (service, account). Calls are synchronous and
// may block briefly; run them on the main thread or a worker, never an audio thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretResult get(const std::string& service, const std::string& account) = 0;
    virtual SecretWriteResult set(const std::string& service, const std::string& account, const SecretBytes& bytes) = 0;
    SecretWriteResult set(const std::string& service, const std::string& account, const std::string& text) {
        return set(service, account, SecretBytes(text.begin(), text.end()));
    }
    // Removing a missing item succeeds.
    virtual SecretWriteResult remove(const std::string& service, const std::string& account) = 0;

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

    void setFailReads(bool fail);
    void setFailWrites(bool fail);  // set and remove
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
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
};

}  // namespace foundation
