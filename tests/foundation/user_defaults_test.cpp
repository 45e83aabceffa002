/*
 * Checks a settings store that keeps typed values in a JSON file, through instances that share one
 * path in a temporary folder. Writes go to the file and reads see what other instances or the file
 * system did to it, so many tests write with one instance and read with another, or look at the
 * raw file. The rest covers conversion between types, fallback defaults, damaged files, refused
 * values and concurrent writers. Log output is captured by a sink that the fixture adds, and tests
 * flush the logger before they look into it.
 */
#include "foundation/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "foundation/logging.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

using foundation::Logger;
using foundation::MemorySink;
using foundation::UserDefaults;
using foundation::Value;

namespace fs = std::filesystem;

namespace {

// Gives each test a settings path of its own and a log sink. The "sub" folder does not exist at
// first, so the first successful write of a store also shows that it creates the parent folder.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = std::make_shared<MemorySink>();
        Logger::shared().addSink(sink_);
    }
    void TearDown() override {
        // Flushed while the sink is still attached, so that messages of this test are delivered
        // before it goes and do not carry over to the next one.
        Logger::shared().flush();
        Logger::shared().removeSink(sink_);
    }
    // Returns the raw text of the file; one that cannot be opened reads as an empty string.
    std::string read(const std::string& p) const {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& p, const std::string& text) const {
        fs::create_directories(fs::path(p).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a store opens it.
        std::ofstream(p) << text;
    }
    // Order matters: members are initialised as declared, so dir_ needs folder_ above it and path_
    // needs dir_.
    test_support::TempFolder folder_{"velliq-defaults"};
    std::string dir_ = folder_.path();
    std::string path_ = dir_ + "/sub/defaults.json";
    std::shared_ptr<MemorySink> sink_;
};

}  // namespace

TEST_F(UserDefaultsTest, AbsentKeysGiveTheNeutralValues) {
    UserDefaults d(path_);
    EXPECT_FALSE(d.object("missing"));
    EXPECT_FALSE(d.boolForKey("missing"));
    EXPECT_EQ(d.integerForKey("missing"), 0);
    EXPECT_EQ(d.doubleForKey("missing"), 0.0);
    EXPECT_FALSE(d.stringForKey("missing"));
    EXPECT_FALSE(d.dataForKey("missing"));
    EXPECT_FALSE(d.arrayForKey("missing"));
    EXPECT_FALSE(d.dictionaryForKey("missing"));
    EXPECT_FALSE(fs::exists(path_));  // reading creates nothing
}

TEST_F(UserDefaultsTest, EveryTypeSurvivesAFreshInstanceWithItsTypeKept) {
    const Value::Data bytes{0, 1, 2, 0, 255};
    const Value nested = Value::Dictionary{{"list", Value::Array{1, 2.5, "x", true, Value()}},
                                           {"blob", bytes},
                                           {"inner", Value::Dictionary{{"k", "v"}}}};
    {
        // The writer is gone at the end of this block, so what is read below can come only from
        // the file.
        UserDefaults d(path_);
        ASSERT_TRUE(d.set("b", true));
        ASSERT_TRUE(d.set("i", 1));
        // This value has 63 significant bits and a double holds 53, so a detour through double on
        // the way in or out would change it.
        ASSERT_TRUE(d.set("big", std::numeric_limits<std::int64_t>::max()));
        // A whole number stored as a double must not come back as an integer; the type() check
        // below is there for that.
        ASSERT_TRUE(d.set("d", 1.0));
        ASSERT_TRUE(d.set("s", "héllo"));
        ASSERT_TRUE(d.set("data", bytes));
        ASSERT_TRUE(d.set("nested", nested));
        // Dictionaries shaped like the file's own encodings stay dictionaries.
        ASSERT_TRUE(d.set("lookalike", Value::Dictionary{{"$data", "AAAA"}}));
    }
    UserDefaults d(path_);
    EXPECT_EQ(d.object("b"), Value(true));
    EXPECT_EQ(d.object("i"), Value(1));
    EXPECT_EQ(d.object("big"), Value(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(d.object("d"), Value(1.0));
    EXPECT_EQ(d.object("d")->type(), Value::Type::Double);
    EXPECT_EQ(d.stringForKey("s"), "héllo");
    EXPECT_EQ(d.dataForKey("data"), bytes);
    EXPECT_EQ(d.object("nested"), nested);
    EXPECT_EQ(d.object("lookalike"), Value(Value::Dictionary{{"$data", "AAAA"}}));
    // The five bytes 0, 1, 2, 0, 255 become AAEC for the first three and AP8= for the other two,
    // stored under the "$data" key.
    EXPECT_NE(read(path_).find("\"$data\": \"AAECAP8=\""), std::string::npos);
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeThePlatform) {
    UserDefaults d(path_);
    struct Case {
        Value value;
        bool b;
        std::int64_t i;
        double dbl;
        std::optional<std::string> s;
    };
    // Numbers are cut towards zero as integers (-3.75 gives -3), yet 0.25 is still true, so the
    // bool is not taken from the cut integer. Strings give a number from their leading part after
    // spaces (" 12.5" gives 12) and 0 if there is none, while "YES", "true" and "1" are true. Data
    // and arrays convert to nothing and have no string form.
    const Case cases[] = {
        {true, true, 1, 1.0, "1"},
        {false, false, 0, 0.0, "0"},
        {42, true, 42, 42.0, "42"},
        {0, false, 0, 0.0, "0"},
        {3.75, true, 3, 3.75, "3.75"},
        {-3.75, true, -3, -3.75, "-3.75"},
        {0.25, true, 0, 0.25, "0.25"},
        {"YES", true, 0, 0.0, "YES"},
        {"true", true, 0, 0.0, "true"},
        {"1", true, 1, 1.0, "1"},
        {" 12.5", true, 12, 12.5, " 12.5"},
        {"NO", false, 0, 0.0, "NO"},
        {"false", false, 0, 0.0, "false"},
        {"0", false, 0, 0.0, "0"},
        {"abc", false, 0, 0.0, "abc"},
        {Value::Data{1}, false, 0, 0.0, std::nullopt},
        {Value::Array{1}, false, 0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(d.set("k", c.value));
        EXPECT_EQ(d.boolForKey("k"), c.b) << d.stringForKey("k").value_or("?");
        EXPECT_EQ(d.integerForKey("k"), c.i) << d.stringForKey("k").value_or("?");
        EXPECT_EQ(d.doubleForKey("k"), c.dbl) << d.stringForKey("k").value_or("?");
        EXPECT_EQ(d.stringForKey("k"), c.s);
    }
    // A number is not wrapped into data, an array or a dictionary; these getters need a value of
    // their own type.
    ASSERT_TRUE(d.set("k", 5));
    EXPECT_FALSE(d.dataForKey("k"));
    EXPECT_FALSE(d.arrayForKey("k"));
    EXPECT_FALSE(d.dictionaryForKey("k"));
}

TEST_F(UserDefaultsTest, RegistrationDomainIsAFallbackThatIsNeverWritten) {
    UserDefaults d(path_);
    d.registerDefaults({{"volume", 0.5}, {"auto", true}});
    EXPECT_EQ(d.doubleForKey("volume"), 0.5);
    ASSERT_TRUE(d.set("volume", 0.8));
    EXPECT_EQ(d.doubleForKey("volume"), 0.8);
    // Removing takes away the stored 0.8 only, so the registered 0.5 shows through again.
    ASSERT_TRUE(d.removeObject("volume"));
    EXPECT_EQ(d.doubleForKey("volume"), 0.5);
    EXPECT_TRUE(d.boolForKey("auto"));
    // Looks at the raw file because a getter could not tell a stored value from a registered one.
    EXPECT_EQ(read(path_).find("auto"), std::string::npos);
    UserDefaults other(path_);
    EXPECT_FALSE(other.object("auto"));
}

TEST_F(UserDefaultsTest, KeysAreCaseSensitiveAndNullRemoves) {
    UserDefaults d(path_);
    ASSERT_TRUE(d.set("Key", 1));
    ASSERT_TRUE(d.set("key", 2));
    EXPECT_EQ(d.integerForKey("Key"), 1);
    EXPECT_EQ(d.integerForKey("key"), 2);
    EXPECT_FALSE(d.object("KEY"));
    // A null value is accepted, and acts as a removal of exactly this key: "key" keeps its 2.
    ASSERT_TRUE(d.set("Key", Value()));
    EXPECT_FALSE(d.object("Key"));
    EXPECT_EQ(d.integerForKey("key"), 2);
}

TEST_F(UserDefaultsTest, ReadsSeeWritesOfAnotherInstanceAndMergeTheirKeys) {
    UserDefaults a(path_);
    UserDefaults b(path_);
    ASSERT_TRUE(a.set("x", 1));
    EXPECT_EQ(b.integerForKey("x"), 1);
    // Instance b has to start from the file as it is now; writing out only what it holds itself
    // would lose "x".
    ASSERT_TRUE(b.set("y", 2));  // must not drop a's key
    EXPECT_EQ(a.integerForKey("y"), 2);
    EXPECT_EQ(a.integerForKey("x"), 1);
    ASSERT_TRUE(a.set("x", 3));
    EXPECT_EQ(b.integerForKey("x"), 3);
    ASSERT_TRUE(a.removeObject("x"));
    EXPECT_FALSE(b.object("x"));
    // A file deleted from outside counts as a change too, so the value a knew before must not be
    // served from memory.
    fs::remove(path_);
    EXPECT_FALSE(a.object("y"));
}

TEST_F(UserDefaultsTest, WritesReplaceTheFileAtomicallyAndLeaveNoTemporaries) {
    UserDefaults d(path_);
    ASSERT_TRUE(d.set("a", 1));
    // The inode is compared across two writes: writing in place would keep it, while a new file
    // made beside the old one must have another.
    struct stat before;
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    ASSERT_TRUE(d.set("a", 2));
    struct stat after;
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file was renamed over the old one
    // Readable and writable by the owner and closed to everyone else, whatever the umask of the
    // test run is.
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    // The lock file may stay behind; anything else in the folder would be a temporary that a write
    // forgot.
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) {
        auto name = e.path().filename().string();
        EXPECT_TRUE(name == "defaults.json" || name == "defaults.json.lock") << name;
    }
    EXPECT_TRUE(d.synchronize());
}

TEST_F(UserDefaultsTest, MalformedFileIsLoggedKeptAndCopiedAsideOnTheFirstWrite) {
    const std::string broken = "{\"a\": 1,,}";
    write(path_, broken);
    UserDefaults d(path_);
    EXPECT_FALSE(d.object("a"));
    Logger::shared().flush();
    EXPECT_TRUE(sink_->contains("malformed settings file"));
    EXPECT_EQ(read(path_), broken);  // reading never overwrites it
    // The first write replaces the damaged file, so its text has to be in the ".corrupt" copy by
    // then.
    ASSERT_TRUE(d.set("b", 2));
    EXPECT_EQ(read(path_ + ".corrupt"), broken);
    UserDefaults fresh(path_);
    EXPECT_EQ(fresh.integerForKey("b"), 2);
}

TEST_F(UserDefaultsTest, NonObjectFileIsMalformedToo) {
    // This is valid JSON, so the parser accepts it; the refusal comes from the check that settings
    // need an object at the top.
    write(path_, "[1, 2]");
    UserDefaults d(path_);
    EXPECT_FALSE(d.object("0"));
    Logger::shared().flush();
    EXPECT_TRUE(sink_->contains("top level is not an object"));
}

TEST_F(UserDefaultsTest, UndecodableDataIsKeptRatherThanLost) {
    write(path_, "{\"blob\": {\"$data\": \"not base64!\"}, \"n\": 1}");
    UserDefaults d(path_);
    EXPECT_EQ(d.integerForKey("n"), 1);
    EXPECT_FALSE(d.dataForKey("blob"));
    // Writing another key rewrites the whole file, so the entry that could not be decoded must be
    // carried along as it was read.
    ASSERT_TRUE(d.set("n", 2));
    EXPECT_NE(read(path_).find("not base64!"), std::string::npos);
}

TEST_F(UserDefaultsTest, RefusesValuesJsonCannotHold) {
    UserDefaults d(path_);
    EXPECT_FALSE(d.set("nan", std::nan("")));
    // The infinity sits inside an array, so the check has to descend into containers.
    EXPECT_FALSE(d.set("inf", Value::Array{std::numeric_limits<double>::infinity()}));
    EXPECT_FALSE(d.set("utf8", std::string("\xff\xfe")));
    // A refused value must not remain in memory either, or reads would differ from the file.
    EXPECT_FALSE(d.object("nan"));
    EXPECT_FALSE(d.object("utf8"));
}

TEST_F(UserDefaultsTest, StandardPathFollowsXdgConfigHome) {
    test_support::ScopedEnvironment configHome("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(UserDefaults::standardPath(), "/somewhere/config/aurvane-velliq/defaults.json");
    // Without the variable the path falls back to .config below the home folder.
    configHome.set(nullptr);
    EXPECT_EQ(UserDefaults::standardPath(), std::string(std::getenv("HOME")) + "/.config/aurvane-velliq/defaults.json");
}

TEST_F(UserDefaultsTest, ConcurrentWritersFromThreadsLoseNoKeys) {
    UserDefaults a(path_);
    UserDefaults b(path_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 1 and 3 share a, threads 0 and 2 share b. That puts both kinds of contention
            // in one test: threads on one instance, and two instances on one file.
            UserDefaults& d = t % 2 ? a : b;
            for (int i = 0; i < 10; ++i) d.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
            for (int i = 0; i < 10; ++i) d.integerForKey("k0_0");
        });
    }
    for (auto& th : threads) th.join();
    UserDefaults fresh(path_);
    // Four threads with ten keys each make 40; a write based on an outdated copy of the file would
    // drop some.
    EXPECT_EQ(fresh.dictionaryRepresentation().size(), 40u);
}
