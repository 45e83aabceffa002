// Runs against a real Secret Service: tests/support/with-keyring starts a private
// D-Bus session with an unlocked gnome-keyring.
#include <gtest/gtest.h>

#include <string>

#include "foundation/secret_store.h"
#include "foundation/text.h"

using foundation::LibsecretSecretStore;
using foundation::SecretBytes;

namespace {

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    ASSERT_FALSE(missing.isError()) << missing.error;
    EXPECT_TRUE(missing.isNotFound());

    auto w = store_.set(service_, "alice@example.com", std::string("s3cret"));
    ASSERT_TRUE(w) << w.error;
    ASSERT_TRUE(store_.set(service_, "bob@example.com", std::string("other")));
    auto r = store_.get(service_, "alice@example.com");
    ASSERT_TRUE(r.isFound()) << r.error;
    EXPECT_EQ(r.text(), "s3cret");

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
    bytes.insert(bytes.begin(), {0, 0, 0});
    ASSERT_TRUE(store_.set(service_, "binary", bytes));
    auto r = store_.get(service_, "binary");
    ASSERT_TRUE(r.isFound()) << r.error;
    EXPECT_EQ(r.bytes, bytes);
    ASSERT_TRUE(store_.set(service_, "binary", SecretBytes{}));
    auto empty = store_.get(service_, "binary");
    ASSERT_TRUE(empty.isFound()) << empty.error;
    EXPECT_TRUE(empty.bytes.empty());
}

TEST_F(KeyringTest, ServicesAndAccountsAreSeparate) {
    ASSERT_TRUE(store_.set(service_, "alice@example.com", std::string("a")));
    EXPECT_TRUE(store_.get(service_ + "-other", "alice@example.com").isNotFound());
    EXPECT_TRUE(store_.get(service_, "Alice@example.com").isNotFound());
}
