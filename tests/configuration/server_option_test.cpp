/*
 * Tests the choice of server environment, which is kept as a raw number in the user defaults. The
 * tests write through ServerOption or straight into the defaults, then compare what current()
 * returns with what is stored, since a read may itself repair the entry. Others watch the change
 * notification, use a helper process to prove that the choice is shared, and redirect one
 * environment's URL. The fixture removes the entry before each test and the URL overrides after
 * it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/isolated_defaults.h"
#include <cctype>
#include "configuration/server_option.h"
#include "foundation/notification_center.h"
#include "foundation/user_defaults.h"

using configuration::ServerOption;
using foundation::UserDefaults;
using foundation::Value;

namespace {

class ServerOptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here leaves SetUp before the entry is removed, and the test body is
        // skipped, so no test changes defaults that are not isolated.
        ASSERT_TRUE(kIsolatedConfigHomeReady);
        defaults().removeObject(ServerOption::kDefaultsKey);
    }
    void TearDown() override {
        // Overrides are not part of the removed entry, so they are cleared here, which also
        // happens when a test fails halfway.
        for (auto option : ServerOption::enumerate()) ServerOption::setURLOverride(option, std::nullopt);
    }
    static UserDefaults& defaults() { return UserDefaults::standard(); }
    // Reads the entry without going through ServerOption, so looking at it cannot trigger the
    // rewrite that current() does.
    static std::optional<Value> stored() { return defaults().object(ServerOption::kDefaultsKey); }
};

// Returns the helper's standard output if it exits with 0, otherwise a text that no expected
// output matches. The number in it is the wait status from pclose, not the exit code: on Linux an
// exit code of 2 reads "exit 512".
std::string runHelper(const std::string& arguments) {
    const std::string command = std::string(SERVER_OPTION_PROCESS_HELPER) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string output;
    std::array<char, 64> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = pclose(pipe);
    return status == 0 ? output : "exit " + std::to_string(status);
}

}  // namespace

TEST_F(ServerOptionTest, RawValuesNameTheThreeEnvironments) {
    EXPECT_EQ(ServerOption::fromRawValue(0), ServerOption(ServerOption::production));
    EXPECT_EQ(ServerOption::fromRawValue(1), ServerOption(ServerOption::staging));
    EXPECT_EQ(ServerOption::fromRawValue(2), ServerOption(ServerOption::qa));
    // 3 is the first value past the last environment; unknown numbers give no option rather than a
    // default.
    EXPECT_EQ(ServerOption::fromRawValue(3), std::nullopt);
    EXPECT_EQ(ServerOption::fromRawValue(255), std::nullopt);
    for (auto option : ServerOption::enumerate()) {
        EXPECT_EQ(ServerOption::fromRawValue(option.rawValue()), option);
    }
}

TEST_F(ServerOptionTest, EnumerateListsProductionStagingQaWithTheirNames) {
    const auto all = ServerOption::enumerate();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], ServerOption::production);
    EXPECT_EQ(all[1], ServerOption::staging);
    EXPECT_EQ(all[2], ServerOption::qa);
    EXPECT_EQ(all[0].name(), "Production");
    EXPECT_EQ(all[1].name(), "Staging");
    EXPECT_EQ(all[2].name(), "QA");
    // Needs a hash for ServerOption that agrees with its equality; three entries show that no two
    // environments compare equal.
    std::unordered_set<ServerOption> set(all.begin(), all.end());
    EXPECT_EQ(set.size(), 3u);
}

TEST_F(ServerOptionTest, EachEnvironmentHasABaseURLAndClientCredentialsOfTheirForm) {
    for (auto option : ServerOption::enumerate()) {
        const std::string url = option.URL();
        EXPECT_TRUE(url.rfind("http", 0) == 0) << url;
        // Guards the next line: with a shorter string, size() - 3 would wrap around and substr
        // would throw.
        ASSERT_GE(url.size(), 3u);
        EXPECT_EQ(url.substr(url.size() - 3), "/v0") << url;
        EXPECT_EQ(option.kestroAppId().size(), 16u);
        EXPECT_EQ(option.kestroAppSecret().size(), 64u);
        // The cast matters because isalnum is undefined for negative char values.
        for (char c : option.kestroAppId() + option.kestroAppSecret()) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    }
}

TEST_F(ServerOptionTest, NoEntryReadsProductionAndStoresZero) {
    EXPECT_EQ(ServerOption::current(), ServerOption::production);
    // current() above must run first, as it is the read that creates the entry.
    ASSERT_TRUE(stored());
    ASSERT_TRUE(stored()->integerValue());
    EXPECT_EQ(*stored()->integerValue(), 0);
}

TEST_F(ServerOptionTest, StoredValuesAreReadByTheRulesOfTheEntry) {
    struct Case {
        const char* label;
        Value stored;
        ServerOption expected;
        bool rewritten;  // replaced by 0
    };
    // Only a whole number from 0 to 2 is taken, be it integer or double. 1.5 is not rounded, and
    // "1" and true are not converted to 1; these read as production and the entry becomes 0.
    const Case cases[] = {
        {"0", Value(0), ServerOption::production, false},
        {"1", Value(1), ServerOption::staging, false},
        {"2", Value(2), ServerOption::qa, false},
        {"whole double", Value(1.0), ServerOption::staging, false},
        {"3", Value(3), ServerOption::production, true},
        {"255", Value(255), ServerOption::production, true},
        {"negative", Value(-1), ServerOption::production, true},
        {"fraction", Value(1.5), ServerOption::production, true},
        {"string", Value("1"), ServerOption::production, true},
        {"boolean", Value(true), ServerOption::production, true},
        {"array", Value(Value::Array{Value(1)}), ServerOption::production, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(defaults().set(ServerOption::kDefaultsKey, c.stored));
        // This read does the rewriting, so the entry is examined only afterwards.
        EXPECT_EQ(ServerOption::current(), c.expected);
        ASSERT_TRUE(stored());
        if (c.rewritten) {
            ASSERT_TRUE(stored()->integerValue());
            EXPECT_EQ(*stored()->integerValue(), 0);
        } else {
            // Compares the whole Value, not just its number, with what the case put in.
            EXPECT_EQ(*stored(), c.stored);
        }
    }
}

TEST_F(ServerOptionTest, WritingStoresTheRawValueAndEveryReadGoesToTheDefaults) {
    ServerOption::setCurrent(ServerOption::staging);
    ASSERT_TRUE(stored() && stored()->integerValue());
    EXPECT_EQ(*stored()->integerValue(), 1);
    EXPECT_EQ(ServerOption::current(), ServerOption::staging);
    // Nothing cached: a write behind its back is seen at once.
    defaults().set(ServerOption::kDefaultsKey, Value(2));
    EXPECT_EQ(ServerOption::current(), ServerOption::qa);
    // The callback changes the option in place, and the result is then stored.
    ServerOption::modifyCurrent([](ServerOption& option) { option = ServerOption::production; });
    EXPECT_EQ(ServerOption::current(), ServerOption::production);
}

TEST_F(ServerOptionTest, OnlyARealChangePostsTheChangeNotificationWithOldAndNew) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> posted;
    auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
        ServerOption::kDidChangeNotification, [&](const foundation::Notification& n) {
            const auto* oldValue = n.info<std::uint64_t>("old");
            const auto* newValue = n.info<std::uint64_t>("new");
            // Inside the lambda a failed ASSERT leaves only the handler; the missing pair then
            // fails the comparison in the loop below.
            ASSERT_TRUE(oldValue && newValue);
            posted.emplace_back(*oldValue, *newValue);
        });
    using Changes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Step {
        std::function<void()> write;
        Changes expected;  // posted by this step alone
    };
    // The steps build on each other, so their order matters: the stored value goes 0, 1, 1, 2,
    // then 0 by the direct write, 0, 2. After that direct write, setting production posts nothing,
    // because the old value is read as 0 and not remembered as 2.
    const std::vector<Step> steps{
        {[] { ServerOption::setCurrent(ServerOption::production); }, {}},  // no entry reads production
        {[] { ServerOption::setCurrent(ServerOption::staging); }, {{0, 1}}},
        {[] { ServerOption::setCurrent(ServerOption::staging); }, {}},
        {[] { ServerOption::modifyCurrent([](ServerOption& o) { o = ServerOption::qa; }); }, {{1, 2}}},
        // Written behind its back: the value read before the write is what counts.
        {[] { defaults().set(ServerOption::kDefaultsKey, Value(0)); }, {}},
        {[] { ServerOption::setCurrent(ServerOption::production); }, {}},
        {[] { ServerOption::setCurrent(ServerOption::qa); }, {{0, 2}}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        posted.clear();
        steps[i].write();
        // Checked right after the write with no run loop in between, so the notification must be
        // delivered before the write returns.
        EXPECT_EQ(posted, steps[i].expected) << "step " << i;
    }
}

TEST_F(ServerOptionTest, AChoiceWrittenByOneProcessIsReadByAnother) {
    ServerOption::setCurrent(ServerOption::staging);
    EXPECT_EQ(runHelper("read"), "1\n");
    // Empty output means success here, since a failing helper would return an "exit" text.
    EXPECT_EQ(runHelper("write 2"), "");
    // This process wrote 1 itself, so reading 2 shows that it picks up the other process's write.
    EXPECT_EQ(ServerOption::current(), ServerOption::qa);
}

TEST_F(ServerOptionTest, URLOverridesPointOneEnvironmentElsewhere) {
    const std::string original = ServerOption(ServerOption::qa).URL();
    EXPECT_TRUE(ServerOption::setURLOverride(ServerOption::qa, "http://127.0.0.1:9/v0"));
    EXPECT_EQ(ServerOption(ServerOption::qa).URL(), "http://127.0.0.1:9/v0");
    EXPECT_FALSE(ServerOption::setURLOverride(ServerOption::qa, "not a url"));
    // A trailing slash is refused, which keeps to the rule that a base URL ends in "/v0".
    EXPECT_FALSE(ServerOption::setURLOverride(ServerOption::qa, "http://127.0.0.1:9/v0/"));
    // A refused override leaves the earlier one in force.
    EXPECT_EQ(ServerOption(ServerOption::qa).URL(), "http://127.0.0.1:9/v0");
    EXPECT_TRUE(ServerOption::setURLOverride(ServerOption::qa, std::nullopt));
    EXPECT_EQ(ServerOption(ServerOption::qa).URL(), original);
}
