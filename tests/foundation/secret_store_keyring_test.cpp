// Runs against a real Secret Service: tests/support/with-keyring starts a private
// D-Bus session with an unlocked gnome-keyring.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/run_loop.h"
#include "foundation/secret_store.h"
#include "foundation/text.h"

using foundation::LibsecretSecretStore;
using foundation::SecretBytes;

namespace {

// Gives each test its own service name and clears the accounts the tests use. Removing an account
// that was never stored succeeds, so one clean-up serves all of them.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh UUID keeps items left by an interrupted run from being found here.
        service_ = "velliq-test-" + foundation::text::uuidV4();
    }
    void TearDown() override {
        store_.remove(service_, "alice@example.com");
        store_.remove(service_, "bob@example.com");
        store_.remove(service_, "binary");
    }
    LibsecretSecretStore store_;
    std::string service_;
};

}  // namespace

TEST_F(KeyringTest, SetGetOverwriteRemove) {
    auto missing = store_.get(service_, "alice@example.com");
    // A missing item is an ordinary answer, kept apart from an error.
    ASSERT_FALSE(missing.isError()) << missing.error;
    EXPECT_TRUE(missing.isNotFound());

    auto w = store_.set(service_, "alice@example.com", std::string("s3cret"));
    ASSERT_TRUE(w) << w.error;
    ASSERT_TRUE(store_.set(service_, "bob@example.com", std::string("other")));
    auto r = store_.get(service_, "alice@example.com");
    ASSERT_TRUE(r.isFound()) << r.error;
    EXPECT_EQ(r.text(), "s3cret");

    // Writing the same service and account again replaces the value, and the neighbouring account
    // keeps its own.
    ASSERT_TRUE(store_.set(service_, "alice@example.com", std::string("changed")));
    EXPECT_EQ(store_.get(service_, "alice@example.com").text(), "changed");
    EXPECT_EQ(store_.get(service_, "bob@example.com").text(), "other");

    auto removed = store_.remove(service_, "alice@example.com");
    ASSERT_TRUE(removed) << removed.error;
    EXPECT_TRUE(store_.get(service_, "alice@example.com").isNotFound());
    EXPECT_TRUE(store_.get(service_, "bob@example.com").isFound());
    EXPECT_TRUE(store_.remove(service_, "alice@example.com"));  // removing again is fine
}

TEST_F(KeyringTest, BinaryBytesWithZerosRoundTrip) {
    SecretBytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(std::uint8_t(i));
    // Makes 259 bytes: three zeros, then 0 to 255. Code that treated the value as a C string would
    // stop at the very first byte.
    bytes.insert(bytes.begin(), {0, 0, 0});
    ASSERT_TRUE(store_.set(service_, "binary", bytes));
    auto r = store_.get(service_, "binary");
    ASSERT_TRUE(r.isFound()) << r.error;
    EXPECT_EQ(r.bytes, bytes);
    // An empty value is stored as an item of its own, so reading it back gives "found" with no
    // bytes, not "not found".
    ASSERT_TRUE(store_.set(service_, "binary", SecretBytes{}));
    auto empty = store_.get(service_, "binary");
    ASSERT_TRUE(empty.isFound()) << empty.error;
    EXPECT_TRUE(empty.bytes.empty());
}

TEST_F(KeyringTest, ServicesAndAccountsAreSeparate) {
    ASSERT_TRUE(store_.set(service_, "alice@example.com", std::string("a")));
    EXPECT_TRUE(store_.get(service_ + "-other", "alice@example.com").isNotFound());
    // Account names are matched exactly, including upper and lower case.
    EXPECT_TRUE(store_.get(service_, "Alice@example.com").isNotFound());
}

namespace {

GDBusConnection* sessionBus() {
    // Opened on first use and kept for the life of the process, so callers must not release it.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

// Makes one blocking D-Bus call and takes over the floating arguments. An error is recorded as a
// test failure and gives null, so callers test the reply before using it and unref it afterwards.
GVariant* callSecrets(const char* path, const char* interface, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(sessionBus(), "org.freedesktop.secrets", path, interface, method,
                                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// Asks the service which collection the "default" alias stands for. Returns an empty string if the
// call failed.
std::string defaultCollectionPath() {
    GVariant* reply = callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                  g_variant_new("(s)", "default"));
    if (!reply) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // The "&o" format only borrows the text from the reply, so it is copied before the reply is
    // released.
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

// Locking needs no prompt.
void lockDefaultCollection() {
    const std::string collection = defaultCollectionPath();
    // The "^ao" format expects a null-terminated array of object paths.
    const gchar* objects[] = {collection.c_str(), nullptr};
    if (GVariant* reply = callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                      g_variant_new("(^ao)", objects)))
        g_variant_unref(reply);
}

// Back the way with-keyring left it, with its password instead of a prompt (there is
// no prompter in the test session).
void unlockWithPassword() {
    // A "plain" session passes secrets over the bus unencrypted and needs no key exchange, so the
    // input is just an empty string.
    GVariant* opened = callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    // The two results are owned differently: output is a new reference that must be released,
    // while session points into opened, which therefore has to live until the secret is built.
    g_variant_get(opened, "(v&o)", &output, &session);
    const std::string collection = defaultCollectionPath();
    // The Secret Service form of a secret: session path, parameters (empty for a plain session),
    // value and content type. The value's length is given as 2, which leaves out the terminating
    // zero.
    GVariant* secret = g_variant_new("(o@ay@ays)", session,
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "pw", 2, 1), "text/plain");
    // This interface belongs to gnome-keyring and is not part of the Secret Service standard, so
    // the helper works with that daemon only.
    if (GVariant* reply = callSecrets("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                      "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret)))
        g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
}

}  // namespace

// A locked keyring answers at once instead of prompting: the item is there but locked,
// and nothing is stored or removed behind the lock.
TEST_F(KeyringTest, LockedKeyringAnswersWithoutAPrompt) {
    ASSERT_TRUE(store_.set(service_, "alice@example.com", std::string("kept")));
    // From here to unlockWithPassword() results are only collected. Checking them after the unlock
    // means a failed check cannot leave the keyring locked for the tests that follow.
    lockDefaultCollection();
    const auto locked = store_.get(service_, "alice@example.com");
    const auto missing = store_.get(service_, "bob@example.com");
    const auto write = store_.set(service_, "bob@example.com", std::string("new"));
    const auto removal = store_.remove(service_, "alice@example.com");
    unlockWithPassword();

    EXPECT_TRUE(locked.isLocked()) << locked.error;
    // Even behind the lock, an item that does not exist is told apart from one that cannot be
    // read.
    EXPECT_TRUE(missing.isNotFound()) << missing.error;
    EXPECT_FALSE(write);
    // The flag separates a refusal caused by the lock from other failures.
    EXPECT_TRUE(write.locked);
    EXPECT_FALSE(removal);
    EXPECT_TRUE(removal.locked);
    // Read again after unlocking, to show that the refused removal and the refused write really
    // changed nothing.
    EXPECT_EQ(store_.get(service_, "alice@example.com").text(), "kept");
    EXPECT_TRUE(store_.get(service_, "bob@example.com").isNotFound());
}

// The unlock runs its prompt off the caller's thread and answers on the main queue.
// This session has no prompter, so the prompt cannot be shown: the answer is "still
// locked" rather than a wait.
TEST_F(KeyringTest, UnlockAnswersOnTheMainQueueWithoutBlockingTheCaller) {
    // With a display the prompter would show a real prompt and wait for a person.
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs a session without a display";
    ASSERT_TRUE(store_.set(service_, "alice@example.com", std::string("kept")));
    lockDefaultCollection();
    // Stays empty until the callback runs, so "no answer yet" differs from an answer of false.
    std::optional<bool> answer;
    store_.unlock([&](bool unlocked) { answer = unlocked; });
    EXPECT_FALSE(answer) << "answered on the main queue, not inside the call";
    // Serves the main loop so that the answer can arrive, and gives up after 120 seconds.
    foundation::RunLoop::main().runUntil([&] { return answer.has_value(); }, 120.0);
    // Read before the password unlock below, which would change the state the answer is compared
    // with.
    const bool stillLocked = store_.get(service_, "alice@example.com").isLocked();
    unlockWithPassword();
    // Checked only after the keyring is unlocked again, because a failed ASSERT leaves the test at
    // once.
    ASSERT_TRUE(answer);
    // The answer is compared with the state actually found, so the check holds whether or not the
    // unlock succeeded.
    EXPECT_EQ(*answer, !stillLocked);
}
