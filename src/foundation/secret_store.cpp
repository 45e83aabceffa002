#include "foundation/secret_store.h"

#include <libsecret/secret.h>

#include <cstring>

#include "foundation/logging.h"
#include "foundation/text.h"

namespace foundation {

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<SecretStore>& sharedSlot() {
    static std::shared_ptr<SecretStore> store;
    return store;
}

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.aurvane.velliq.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

std::string takeError(GError* error) {
    std::string message = error && error->message ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    return message;
}

// Wipes the copy of the secret before the string goes.
struct WipedString {
    std::string s;
    ~WipedString() {
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
};

}  // namespace

std::shared_ptr<SecretStore> SecretStore::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<LibsecretSecretStore>();
    return slot;
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(store);
}

SecretResult MemorySecretStore::get(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (failReads_) return SecretResult::failure("injected read error");
    auto it = items_.find({service, account});
    if (it == items_.end()) return SecretResult::notFound();
    return SecretResult::found(it->second);
}

SecretWriteResult MemorySecretStore::set(const std::string& service, const std::string& account,
                                         const SecretBytes& bytes) {
    std::lock_guard lock(mutex_);
    if (failWrites_) return SecretWriteResult::failure("injected write error");
    items_[{service, account}] = bytes;
    return SecretWriteResult::success();
}

SecretWriteResult MemorySecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (failWrites_) return SecretWriteResult::failure("injected write error");
    items_.erase({service, account});
    return SecretWriteResult::success();
}

void MemorySecretStore::setFailReads(bool fail) {
    std::lock_guard lock(mutex_);
    failReads_ = fail;
}

void MemorySecretStore::setFailWrites(bool fail) {
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
}

std::size_t MemorySecretStore::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

SecretResult LibsecretSecretStore::get(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
    if (error) {
        if (stored) secret_password_free(stored);
        std::string message = takeError(error);
        VLOG_ERROR("SecretStore: reading " + service + "/" + account + " failed: " + message);
        return SecretResult::failure(message);
    }
    if (!stored) return SecretResult::notFound();
    WipedString encoded{stored};
    secret_password_free(stored);  // clears its memory too
    auto bytes = text::base64Decode(encoded.s);
    if (!bytes) {
        VLOG_ERROR("SecretStore: item " + service + "/" + account + " is not in the expected encoding");
        return SecretResult::failure("stored item is not in the expected encoding");
    }
    return SecretResult::found(std::move(*bytes));
}

SecretWriteResult LibsecretSecretStore::set(const std::string& service, const std::string& account,
                                            const SecretBytes& bytes) {
    // The password API carries NUL-terminated UTF-8 text; base64 lets any bytes
    // (zeros, invalid UTF-8) through unchanged.
    WipedString encoded{text::base64Encode(bytes)};
    std::string label = "Aurvane Velliq: " + service + " " + account;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), encoded.s.c_str(),
                                             nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                             nullptr);
    if (!ok || error) {
        std::string message = takeError(error);
        VLOG_ERROR("SecretStore: storing " + service + "/" + account + " failed: " + message);
        return SecretWriteResult::failure(message);
    }
    return SecretWriteResult::success();
}

SecretWriteResult LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) {
        std::string message = takeError(error);
        VLOG_ERROR("SecretStore: removing " + service + "/" + account + " failed: " + message);
        return SecretWriteResult::failure(message);
    }
    return SecretWriteResult::success();
}

}  // namespace foundation
