#include "foundation/secret_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/run_loop.h"

using foundation::MemorySecretStore;
using foundation::SecretBytes;
using foundation::SecretStore;

TEST(MemorySecretStoreTest, StoresOverwritesAndRemovesPerServiceAndAccount) {
    MemorySecretStore store;
    EXPECT_TRUE(store.get("svc", "alice").isNotFound());
    ASSERT_TRUE(store.set("svc", "alice", std::string("one")));
    ASSERT_TRUE(store.set("svc", "bob", std::string("two")));
    ASSERT_TRUE(store.set("other", "alice", std::string("three")));
    ASSERT_TRUE(store.set("svc", "alice", std::string("four")));
    EXPECT_EQ(store.get("svc", "alice").text(), "four");
    EXPECT_EQ(store.get("svc", "bob").text(), "two");
    EXPECT_EQ(store.get("other", "alice").text(), "three");
    EXPECT_TRUE(store.remove("svc", "alice"));
    EXPECT_TRUE(store.get("svc", "alice").isNotFound());
    EXPECT_TRUE(store.remove("svc", "alice"));  // already gone: still fine
    // Left are svc/bob and other/alice: the overwrite of svc/alice added no second item, and the
    // second remove took nothing.
    EXPECT_EQ(store.count(), 2u);
}

TEST(MemorySecretStoreTest, InjectedErrorsAreDistinctFromMissingItems) {
    MemorySecretStore store;
    // Zero bytes at both ends show that a secret is kept by length, not cut at a terminator.
    ASSERT_TRUE(store.set("svc", "a", SecretBytes{0, 1, 0}));
    store.setFailReads(true);
    auto r = store.get("svc", "a");
    EXPECT_TRUE(r.isError());
    EXPECT_FALSE(r.isNotFound());
    EXPECT_FALSE(r.error.empty());
    // With reads failing, even an absent item is an error, because a caller told "not found" might
    // take the secret as gone.
    EXPECT_TRUE(store.get("svc", "missing").isError());
    store.setFailReads(false);
    store.setFailWrites(true);
    auto w = store.set("svc", "a", SecretBytes{9});
    EXPECT_FALSE(w);
    EXPECT_FALSE(w.error.empty());
    EXPECT_FALSE(store.remove("svc", "a"));
    store.setFailWrites(false);
    // The refused set and remove must leave the earlier bytes as they were.
    EXPECT_EQ(store.get("svc", "a").bytes, (SecretBytes{0, 1, 0}));
}

// A locked store tells which items it holds but gives none out, takes nothing, and
// answers unlock calls only once the "prompt" is answered.
TEST(MemorySecretStoreTest, LockedStoreRefusesUntilAnUnlockIsAnswered) {
    MemorySecretStore store;
    ASSERT_TRUE(store.set("svc", "kept", std::string("v")));
    store.setLocked(true);
    EXPECT_TRUE(store.get("svc", "kept").isLocked());
    EXPECT_TRUE(store.get("svc", "kept").isError()) << "a locked read is a failed one to older callers";
    EXPECT_TRUE(store.get("svc", "missing").isNotFound());
    EXPECT_TRUE(store.set("svc", "new", std::string("n")).locked);
    EXPECT_TRUE(store.remove("svc", "kept").locked);
    // Nothing has to be deleted here, so the lock does not turn this remove into a failure.
    EXPECT_TRUE(store.remove("svc", "missing"));

    std::vector<bool> answers;
    store.unlock([&](bool unlocked) { answers.push_back(unlocked); });
    store.unlock([&](bool unlocked) { answers.push_back(unlocked); });
    EXPECT_EQ(store.pendingUnlocks(), 2u);
    // One answer settles both waiting calls, so each callback adds its own false.
    store.completeUnlock(false);
    foundation::RunLoop::main().runUntil([&] { return answers.size() == 2; }, 5.0);
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_TRUE(store.isLocked());

    store.unlock([&](bool unlocked) { answers.push_back(unlocked); });
    store.completeUnlock(true);
    foundation::RunLoop::main().runUntil([&] { return answers.size() == 3; }, 5.0);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers.back());
    EXPECT_EQ(store.get("svc", "kept").text(), "v");
}

TEST(SecretStoreSharedTest, TestsCanReplaceTheProcessWideStore) {
    auto memory = std::make_shared<MemorySecretStore>();
    SecretStore::setShared(memory);
    EXPECT_EQ(SecretStore::shared(), memory);
    ASSERT_TRUE(SecretStore::shared()->set("svc", "acct", std::string("x")));
    EXPECT_EQ(memory->get("svc", "acct").text(), "x");
    // Setting null drops the replacement, so the next shared() gives a libsecret store again.
    SecretStore::setShared(nullptr);
    auto restored = SecretStore::shared();
    EXPECT_NE(restored, memory);
    EXPECT_NE(dynamic_cast<foundation::LibsecretSecretStore*>(restored.get()), nullptr);
}
