/*
 * Exercises a typed wrapper around one key of a key-value store: reads return the given default
 * while the key is absent or holds an unsuitable kind, and writes reach the store. The fixture
 * gives each test a store on its own JSON file, removed before and after, so values don't carry
 * over. The last test passes no store and works on the shared standard defaults, so it has to
 * remove its own key.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/common/user_default.h"
#include "foundation/user_defaults.h"
#include "support/isolated_defaults.h"

namespace {

class UserDefaultTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = std::filesystem::path(isolatedConfigHome()) /
                (std::string("user-default-") + testing::UnitTest::GetInstance()->current_test_info()->name() +
                 ".json");
        // A file left by an aborted run would make the first read find a stored value. Removing a
        // missing file is not an error.
        std::filesystem::remove(path_);
        store_ = std::make_unique<foundation::UserDefaults>(path_.string());
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::filesystem::path path_;
    std::unique_ptr<foundation::UserDefaults> store_;
};

TEST_F(UserDefaultTest, ReadsTheDefaultUntilWritten) {
    app::UserDefault<std::int64_t> counter("InHouseTracking_EventId", 0, store_.get());
    EXPECT_EQ(counter.value(), 0);
    EXPECT_TRUE(counter.setValue(5));
    EXPECT_EQ(counter.value(), 5);
    // Stored as a plain integer, and another store on the same file sees it.
    foundation::UserDefaults again(path_.string());
    ASSERT_TRUE(again.object("InHouseTracking_EventId"));
    EXPECT_EQ(*again.object("InHouseTracking_EventId"), foundation::Value(5));
}

TEST_F(UserDefaultTest, AMistypedValueReadsTheDefault) {
    store_->set("key", "five");
    EXPECT_EQ((app::UserDefault<std::int64_t>("key", 7, store_.get()).value()), 7);
    store_->set("key", 2.5);
    // A fraction disqualifies 2.5 as an integer, so 7 comes back, while the whole 3.0 below reads
    // as 3.
    EXPECT_EQ((app::UserDefault<std::int64_t>("key", 7, store_.get()).value()), 7);
    store_->set("key", 3.0);
    EXPECT_EQ((app::UserDefault<std::int64_t>("key", 7, store_.get()).value()), 3);
    store_->set("key", 42);
    EXPECT_EQ((app::UserDefault<std::string>("key", "none", store_.get()).value()), "none");
    EXPECT_EQ((app::UserDefault<double>("key", 0.5, store_.get()).value()), 42.0);
    EXPECT_EQ((app::UserDefault<bool>("key", true, store_.get()).value()), true);
}

TEST_F(UserDefaultTest, UsesTheStandardDefaultsWithoutAStore) {
    app::UserDefault<std::string> name("user-default-test-name", "unset");
    EXPECT_EQ(name.value(), "unset");
    name.setValue("set");
    EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("user-default-test-name"), "set");
    // TearDown deletes only the fixture's file, so this key would otherwise stay in the standard
    // defaults.
    foundation::UserDefaults::standard().removeObject("user-default-test-name");
}

}  // namespace
