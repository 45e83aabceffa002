/*
 * Stores byte secrets under a service and account pair, either in the desktop keyring through
 * libsecret or in an in-memory map whose locks and failures can be set by hand. Callers reach the
 * current store through one mutex-guarded slot, which is filled with the libsecret store on first
 * use. Reads, writes and removals return their result directly and report a locked keyring instead
 * of prompting for it. Only unlock may raise a prompt, and it answers later through the main
 * queue. A caller that gets a locked result is therefore expected to call unlock, wait for its
 * completion and then try again.
 */
#include "foundation/secret_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <thread>

#include "foundation/dispatch.h"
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

// Building attributes, searching, storing and clearing all go through this one schema. With
// SECRET_SCHEMA_NONE its name takes part in matching, so changing the name or an attribute would
// leave items already stored unfindable.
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

// Takes ownership of the error and frees it, so the caller's pointer must not be used afterwards.
// Null is accepted and gives the generic message, which covers calls that fail without setting an
// error.
std::string takeError(GError* error) {
    std::string message = error && error->message ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    return message;
}

// Wipes the copy of the secret before the string goes.
struct WipedString {
    std::string s;
    ~WipedString() {
        // The volatile pointer keeps the compiler from dropping these writes as dead stores to
        // memory that is about to be released.
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
};

// Unreferences a GObject when it goes.
template <typename T>
struct GRef {
    // Adopts a reference the caller already owns and adds none. Don't copy a GRef: both copies
    // would drop the same single reference.
    T* p = nullptr;
    ~GRef() {
        if (p) g_object_unref(p);
    }
};

// The matching items of every collection, locked ones included; nothing is unlocked,
// so nothing prompts. Secrets are loaded for the unlocked ones.
struct Search {
    GList* items = nullptr;
    std::string error;
    // Kept apart from the list, because a null list is also the normal result when nothing
    // matches.
    bool failed = false;
    ~Search() { g_list_free_full(items, g_object_unref); }
};

// Blocks on the Secret Service. Results and errors both go into `out`, which frees the items when
// it is destroyed, so item pointers must not outlive it.
void searchItems(Search& out, const std::string& service, const std::string& account, bool loadSecrets) {
    GError* error = nullptr;
    GRef<SecretService> secretService{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (!secretService.p) {
        out.failed = true;
        out.error = takeError(error);
        return;
    }
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
    // SECRET_SEARCH_ALL is needed to see every match; without it the search stops at one item, and
    // a locked duplicate could go unnoticed. Leaving out the unlock flag is what keeps this from
    // prompting.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    out.items = secret_service_search_sync(secretService.p, schema(), attributes, flags, nullptr, &error);
    // Released before the error check so that both outcomes free the table.
    g_hash_table_unref(attributes);
    if (error) {
        out.failed = true;
        out.error = takeError(error);
    }
}

bool anyLocked(GList* items) {
    for (GList* l = items; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
    return false;
}

// A missing keyring is kept apart from an unavailable service: the first can be cured by unlock,
// which creates one, while the second is reported as a failure.
enum class KeyringState { open, locked, missing, unavailable };

// The default collection, looked at without unlocking it.
KeyringState defaultKeyringState(std::string& message) {
    GError* error = nullptr;
    GRef<SecretService> secretService{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (!secretService.p) {
        message = takeError(error);
        return KeyringState::unavailable;
    }
    GRef<SecretCollection> collection{secret_collection_for_alias_sync(secretService.p, SECRET_COLLECTION_DEFAULT,
                                                                       SECRET_COLLECTION_NONE, nullptr, &error)};
    // The lookup also returns null, without an error, when no collection has the default alias.
    // The error has to be ruled out first for null to mean missing.
    if (error) {
        message = takeError(error);
        return KeyringState::unavailable;
    }
    if (!collection.p) return KeyringState::missing;
    return secret_collection_get_locked(collection.p) ? KeyringState::locked : KeyringState::open;
}

// Blocks on the keyring's prompt, if it shows one: worker threads only.
bool unlockDefaultKeyring() {
    GError* error = nullptr;
    GRef<SecretService> secretService{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (!secretService.p) {
        VLOG_ERROR("SecretStore: no Secret Service to unlock: " + takeError(error));
        return false;
    }
    GRef<SecretCollection> collection{secret_collection_for_alias_sync(secretService.p, SECRET_COLLECTION_DEFAULT,
                                                                       SECRET_COLLECTION_NONE, nullptr, &error)};
    if (error) {
        VLOG_ERROR("SecretStore: looking up the default keyring failed: " + takeError(error));
        return false;
    }
    if (!collection.p) {
        VLOG_INFO("SecretStore: there is no default keyring yet; asking to make one");
        // Storing the new collection in the GRef hands over its reference, so it is released on
        // return like one that was looked up.
        collection.p = secret_collection_create_sync(secretService.p, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                     SECRET_COLLECTION_CREATE_NONE, nullptr, &error);
        if (!collection.p) {
            VLOG_WARNING("SecretStore: the default keyring was not made: " +
                         (error ? takeError(error) : std::string("the prompt was dismissed")));
            return false;
        }
        return true;
    }
    if (!secret_collection_get_locked(collection.p)) return true;
    // The list only borrows the collection, so g_list_free below frees just the nodes. The
    // `unlocked` list carries its own references and needs the full free.
    GList* objects = g_list_append(nullptr, collection.p);
    GList* unlocked = nullptr;
    secret_service_unlock_sync(secretService.p, objects, nullptr, &unlocked, &error);
    g_list_free(objects);
    const bool ok = unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    if (error) {
        VLOG_WARNING("SecretStore: unlocking the keyring failed: " + takeError(error));
        return false;
    }
    if (!ok) VLOG_WARNING("SecretStore: the keyring stays locked: the prompt was dismissed");
    return ok;
}

}  // namespace

// Default for stores with nothing to unlock. Success is posted rather than called directly, so the
// completion does not run inside the caller's own stack frame.
void SecretStore::unlock(UnlockCompletion done) {
    mainQueue().async([done = std::move(done)] {
        if (done) done(true);
    });
}

std::shared_ptr<SecretStore> SecretStore::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    // Setting a null store empties the slot, so the next call here creates a fresh libsecret
    // store.
    if (!slot) slot = std::make_shared<LibsecretSecretStore>();
    return slot;
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(store);
}

SecretResult MemorySecretStore::get(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    // The order decides which result wins: an injected failure hides everything, and a missing
    // item is reported as not found even while locked.
    if (failReads_) return SecretResult::failure("injected read error");
    auto it = items_.find({service, account});
    if (it == items_.end()) return SecretResult::notFound();
    // A locked keyring still tells which items it holds, but not their secrets.
    if (locked_) return SecretResult::lockedItem();
    return SecretResult::found(it->second);
}

SecretWriteResult MemorySecretStore::set(const std::string& service, const std::string& account,
                                         const SecretBytes& bytes) {
    std::lock_guard lock(mutex_);
    if (failWrites_) return SecretWriteResult::failure("injected write error");
    if (locked_) return SecretWriteResult::lockedKeyring();
    items_[{service, account}] = bytes;
    return SecretWriteResult::success();
}

SecretWriteResult MemorySecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (failWrites_) return SecretWriteResult::failure("injected write error");
    // Removing an absent item succeeds even while locked, matching the libsecret store, which
    // refuses only if a matching item is locked.
    if (locked_ && items_.count({service, account})) return SecretWriteResult::lockedKeyring();
    items_.erase({service, account});
    return SecretWriteResult::success();
}

// While locked, the completion is parked until completeUnlock. Otherwise the base version answers,
// called after the mutex is released.
void MemorySecretStore::unlock(UnlockCompletion done) {
    {
        std::lock_guard lock(mutex_);
        if (locked_) {
            pendingUnlocks_.push_back(std::move(done));
            return;
        }
    }
    SecretStore::unlock(std::move(done));
}

void MemorySecretStore::setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

bool MemorySecretStore::isLocked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

// Plays the part of the user answering the prompt. Every parked completion gets the same answer;
// false leaves the lock state as it was.
void MemorySecretStore::completeUnlock(bool unlocked) {
    std::vector<UnlockCompletion> waiters;
    {
        std::lock_guard lock(mutex_);
        if (unlocked) locked_ = false;
        // Swapping empties the list under the lock, so an unlock requested from a completion is
        // not mixed into this round.
        waiters.swap(pendingUnlocks_);
    }
    for (auto& done : waiters)
        mainQueue().async([done = std::move(done), unlocked] {
            if (done) done(unlocked);
        });
}

std::size_t MemorySecretStore::pendingUnlocks() const {
    std::lock_guard lock(mutex_);
    return pendingUnlocks_.size();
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

// The first unlocked item with a secret decides the result. A locked match followed by an unlocked
// one gives the unlocked secret; a locked match alone gives the locked result; no match gives not
// found.
SecretResult LibsecretSecretStore::get(const std::string& service, const std::string& account) {
    Search search;
    searchItems(search, service, account, true);
    if (search.failed) {
        VLOG_ERROR("SecretStore: reading " + service + "/" + account + " failed: " + search.error);
        return SecretResult::failure(search.error);
    }
    bool locked = false;
    for (GList* l = search.items; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value) continue;
        const gchar* text = secret_value_get_text(value);
        WipedString encoded{text ? text : ""};
        // The text belongs to the value, so it has to be copied before this unref.
        secret_value_unref(value);
        auto bytes = text::base64Decode(encoded.s);
        if (!bytes) {
            VLOG_ERROR("SecretStore: item " + service + "/" + account + " is not in the expected encoding");
            return SecretResult::failure("stored item is not in the expected encoding");
        }
        return SecretResult::found(std::move(*bytes));
    }
    if (locked) return SecretResult::lockedItem();
    return SecretResult::notFound();
}

SecretWriteResult LibsecretSecretStore::set(const std::string& service, const std::string& account,
                                            const SecretBytes& bytes) {
    // Storing into a locked or missing keyring would prompt right here.
    std::string stateError;
    switch (defaultKeyringState(stateError)) {
    case KeyringState::open: break;
    case KeyringState::locked:
    case KeyringState::missing:
        VLOG_WARNING("SecretStore: not storing " + service + "/" + account + " while the keyring is locked");
        return SecretWriteResult::lockedKeyring();
    case KeyringState::unavailable:
        VLOG_ERROR("SecretStore: storing " + service + "/" + account + " failed: " + stateError);
        return SecretWriteResult::failure(stateError);
    }
    // The password API carries NUL-terminated UTF-8 text; base64 lets any bytes
    // (zeros, invalid UTF-8) through unchanged.
    WipedString encoded{text::base64Encode(bytes)};
    // The label is for people browsing the keyring; lookups go by the service and account
    // attributes.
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
    // Clearing passes over locked items silently; one left behind must not look removed.
    Search search;
    searchItems(search, service, account, false);
    if (search.failed) {
        VLOG_ERROR("SecretStore: removing " + service + "/" + account + " failed: " + search.error);
        return SecretWriteResult::failure(search.error);
    }
    // Nothing to remove counts as success, so removal can be repeated.
    if (!search.items) return SecretWriteResult::success();
    // One locked match blocks the whole removal: with one locked and one unlocked item, neither is
    // cleared.
    if (anyLocked(search.items)) {
        VLOG_WARNING("SecretStore: not removing " + service + "/" + account + " while the keyring is locked");
        return SecretWriteResult::lockedKeyring();
    }
    GError* error = nullptr;
    // The return value is ignored because false without an error only means nothing was cleared,
    // for instance when the item vanished after the search.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) {
        std::string message = takeError(error);
        VLOG_ERROR("SecretStore: removing " + service + "/" + account + " failed: " + message);
        return SecretWriteResult::failure(message);
    }
    return SecretWriteResult::success();
}

void LibsecretSecretStore::unlock(UnlockCompletion done) {
    // The thread captures this handle instead of `this`, so it does not touch the store object
    // while the prompt is open.
    auto shared = unlockWaiters_;
    {
        std::lock_guard lock(shared->mutex);
        shared->waiting.push_back(std::move(done));
        // The first caller makes the size 1 and starts the thread; a second makes it 2 and
        // returns, so there is one prompt at a time.
        if (shared->waiting.size() > 1) return;  // the pending prompt answers this one too
    }
    // The prompt may wait on the user for minutes: its own thread, not a shared queue's.
    std::thread([shared] {
        const bool unlocked = unlockDefaultKeyring();
        std::vector<UnlockCompletion> waiters;
        {
            std::lock_guard lock(shared->mutex);
            // Emptying the list also ends this round: a call arriving before the swap shares this
            // answer, and one arriving after it finds size 1 and starts a new thread.
            waiters.swap(shared->waiting);
        }
        for (auto& waiter : waiters)
            mainQueue().async([waiter = std::move(waiter), unlocked] {
                if (waiter) waiter(unlocked);
            });
    }).detach();
}

}  // namespace foundation
