/*
 * Checks how log files are named, rolled over, listed, joined and deleted, with a LoggingService
 * that writes to a temporary folder. The service reads the time from now_ through a callback, so a
 * test moves now_ and then calls log() to make a file age. File names carry the creation time, and
 * nameAt() asks the service's own file manager for the name that belongs to a given moment. Other
 * tests place files in the folder by hand to control their names, sizes and content.
 */
#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/brenn_log_file_manager.h"
#include "app/common/file_logger.h"
#include "app/common/logging_service.h"
#include "support/shell_test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using foundation::LogLevel;

constexpr const char* kName = "velliq-test";
constexpr std::int64_t kDay = 86400;
// 2024-03-05 07:08:09 UTC
const Clock::time_point kStart = Clock::from_time_t(1709622489);

// A file that can't be opened reads as an empty string, so a comparison with expected text also
// proves that the file still exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream does not create folders, so tests that place files by
// hand create dir_ first.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
    return out;
}

class LogFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path of the logs folder is formed here. It lies one level below the temporary
        // directory, which is why TearDown() removes the parent path.
        dir_ = shell_test::makeTempDirectory() + "/logs";
        service_ = std::make_unique<LoggingService>(LoggingService::Options{
            dir_, std::string(kName), [this] { return now_; }, /*installFileLogger=*/false});
    }
    void TearDown() override {
        // The service goes first, so that it no longer exists when its folder is removed.
        service_.reset();
        shell_test::removeDirectory(fs::path(dir_).parent_path().string());
    }

    void log(const std::string& text) {
        // Hands the message straight to the file logger and takes its time from now_, so the stamp
        // in the line and the age of the file follow the same clock.
        service_->fileLogger()->write(foundation::LogMessage{LogLevel::Info, "/x/log_files_test.cpp", "log", 7, text,
                                                             std::chrono::duration<double>(now_.time_since_epoch()).count()});
    }
    std::string logDataText() const {
        auto data = service_->logData();
        return std::string(data.begin(), data.end());
    }
    std::string nameAt(std::int64_t secondsAfterStart) const {
        return service_->fileLogger()->logFileManager().newLogFileName(kStart + std::chrono::seconds(secondsAfterStart));
    }

    // Set up with the fixture, before SetUp() creates the service, because names and stamps are in
    // local time.
    shell_test::ScopedTimeZone tz_{"UTC0"};
    std::string dir_;
    Clock::time_point now_ = kStart;
    std::unique_ptr<LoggingService> service_;
};

TEST_F(LogFilesTest, NamesFilesByExecutableAndCreationTime) {
    EXPECT_EQ(nameAt(0), "velliq-test 2024-03-05 07-08-09.log");
    log("first");
    EXPECT_EQ(names(service_->logFilePaths()), std::vector<std::string>{"velliq-test 2024-03-05 07-08-09.log"});
    EXPECT_EQ(readFile(service_->logFilePaths().front()),
              "2024-03-05 07:08:09:000+0000 [INFO] [log_files_test.cpp:7] first\n");
    // The owner has full access, the group and others none (mode 0700).
    EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LogFilesTest, RecognisesOnlyItsOwnNameForm) {
    const auto& manager = service_->fileLogger()->logFileManager();
    struct Case {
        const char* name;
        bool isLog;
    };
    // A name needs an accepted prefix, one space, and a real date and time in zero-padded ASCII
    // digits. The date is checked against the calendar: 29 February passes in 2024, a leap year,
    // and fails in 2023.
    const Case cases[] = {
        {"velliq-test 2024-03-05 07-08-09.log", true},
        {"Aurvane Velliq 2024-03-05 07-08-09.log", true},
        {"velliq-test 2024-02-29 23-59-59.log", true},
        {"velliq-test 2024-03-05 07-08-09.txt", false},
        {"velliq-test 2024-03-05 07-08-09.log.1", false},
        {"other 2024-03-05 07-08-09.log", false},
        {"velliq-test2024-03-05 07-08-09.log", false},
        {"velliq-test 2024-03-05 07:08:09.log", false},
        {"velliq-test 2023-02-29 07-08-09.log", false},
        {"velliq-test 2024-03-05 24-00-00.log", false},
        {"velliq-test 2024-3-5 7-8-9.log", false},
        {"velliq-test \xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-03-05 07-08-09.log", false},
        {".log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(manager.isLogFile(c.name), c.isLog) << c.name;
}

TEST_F(LogFilesTest, NamesDoNotDependOnTheUserLocaleOrZone) {
    // A name written in one zone and locale is still a log file in another.
    const std::string written = nameAt(0);
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // A later setlocale() call may overwrite the text behind the returned pointer, so the name is
    // copied before the locale changes.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "");  // whatever the environment offers
    {
        shell_test::ScopedTimeZone other("IST-5:30");
        EXPECT_TRUE(service_->fileLogger()->logFileManager().isLogFile(written));
        // The same instant in a zone 5:30 ahead: 07:08:09 becomes 12:38:09.
        EXPECT_EQ(nameAt(0), "velliq-test 2024-03-05 12-38-09.log");
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(LogFilesTest, ThreeDaysComeBackOldestFirstInDataAndNewestFirstInPaths) {
    for (int day = 0; day < 3; ++day) {
        now_ = kStart + std::chrono::seconds(day * kDay);
        log("day " + std::to_string(day));
    }
    EXPECT_EQ(names(service_->logFilePaths()), (std::vector<std::string>{nameAt(2 * kDay), nameAt(kDay), nameAt(0)}));
    const std::string data = logDataText();
    const auto d0 = data.find("day 0"), d1 = data.find("day 1"), d2 = data.find("day 2");
    ASSERT_NE(d0, std::string::npos);
    EXPECT_LT(d0, d1);
    EXPECT_LT(d1, d2);
    // npos is the largest possible position, so a missing "day 2" would still pass the order
    // checks above. This check rules that out.
    EXPECT_NE(d2, std::string::npos);
}

TEST_F(LogFilesTest, RollsAfterTheFrequencyAndContinuesAYoungFile) {
    log("one");
    now_ += std::chrono::seconds(kDay - 1);
    log("two");
    EXPECT_EQ(service_->logFilePaths().size(), 1u);

    // A new logger on the same folder (next launch) continues the young file.
    service_ = std::make_unique<LoggingService>(
        LoggingService::Options{dir_, std::string(kName), [this] { return now_; }, false});
    log("three");
    ASSERT_EQ(service_->logFilePaths().size(), 1u);
    EXPECT_NE(readFile(service_->logFilePaths().front()).find("three"), std::string::npos);

    now_ += std::chrono::seconds(1);  // exactly one day after the file began
    log("four");
    // The limit is inclusive: at exactly 86400 seconds a new file begins. The restart in between
    // did not reset the age, which counts from the file's creation.
    EXPECT_EQ(names(service_->logFilePaths()), (std::vector<std::string>{nameAt(kDay), nameAt(0)}));
}

TEST_F(LogFilesTest, RotationKeepsTheTenNewestFiles) {
    for (int day = 0; day < 12; ++day) {
        now_ = kStart + std::chrono::seconds(day * kDay);
        log("day " + std::to_string(day));
    }
    std::vector<std::string> expected;
    // Twelve days make twelve files, 0 to 11. Days 0 and 1 are removed, which leaves 11 down to 2.
    for (int day = 11; day >= 2; --day) expected.push_back(nameAt(day * kDay));
    EXPECT_EQ(names(service_->logFilePaths()), expected);
}

TEST_F(LogFilesTest, ForeignFilesAreNeitherListedJoinedContinuedNorRemoved) {
    fs::create_directories(dir_);
    // The last two names come close to the accepted form: one has the right prefix but the wrong
    // extension, the other the right extension but an unknown prefix.
    const std::vector<std::string> foreign = {
        "notes.txt",
        "velliq-test 2024-03-05 07-08-10.txt",
        "someone 2024-03-05 07-08-10.log",
    };
    for (const auto& f : foreign) writeFile(dir_ + "/" + f, "FOREIGN\n");
    for (int day = 0; day < 12; ++day) {
        now_ = kStart + std::chrono::seconds(day * kDay);
        log("day " + std::to_string(day));
    }
    // Ten of the logger's own files remain, so the three foreign ones don't use up places in the
    // rotation.
    EXPECT_EQ(service_->logFilePaths().size(), 10u);
    EXPECT_EQ(logDataText().find("FOREIGN"), std::string::npos);
    service_->deleteLogFiles();
    EXPECT_TRUE(service_->logFilePaths().empty());
    for (const auto& f : foreign) EXPECT_EQ(readFile(dir_ + "/" + f), "FOREIGN\n") << f;

    log("after delete");  // begins a new file
    ASSERT_EQ(service_->logFilePaths().size(), 1u);
    EXPECT_NE(logDataText().find("after delete"), std::string::npos);
}

TEST_F(LogFilesTest, LogDataCutsToTheLastFourMebibytes) {
    fs::create_directories(dir_);
    const std::int64_t max = LoggingService::kMaxLogSize;
    const std::string older = dir_ + "/" + nameAt(0);
    const std::string newer = dir_ + "/" + nameAt(kDay);
    // Together the files hold exactly the limit of 4 MiB: 'X' and the 'a' bytes fill 3 MiB, the
    // 'b' bytes the remaining 1 MiB. The 'X' marks the very first byte.
    writeFile(older, "X" + std::string(static_cast<std::size_t>(max * 3 / 4 - 1), 'a'));
    writeFile(newer, std::string(static_cast<std::size_t>(max / 4), 'b'));

    auto exact = service_->logData();
    ASSERT_EQ(static_cast<std::int64_t>(exact.size()), max);
    EXPECT_EQ(exact.front(), 'X');
    EXPECT_EQ(exact.back(), 'b');

    // One byte over the limit. The cut has to come from the front of the joined data, so 'X' is
    // lost while the newer file stays whole.
    std::ofstream(newer, std::ios::binary | std::ios::app) << 'Z';
    auto over = service_->logData();
    ASSERT_EQ(static_cast<std::int64_t>(over.size()), max);
    EXPECT_EQ(over.front(), 'a');  // the oldest file's first byte is dropped
    EXPECT_EQ(over.back(), 'Z');
    EXPECT_EQ(std::count(over.begin(), over.end(), 'b'), max / 4);
}

TEST_F(LogFilesTest, LogDataSkipsEmptyFilesAndIsEmptyWithoutFiles) {
    EXPECT_TRUE(service_->logData().empty());
    fs::create_directories(dir_);
    writeFile(dir_ + "/" + nameAt(0), "");
    writeFile(dir_ + "/" + nameAt(kDay), "line\n");
    EXPECT_EQ(logDataText(), "line\n");
}

TEST_F(LogFilesTest, FilesAreCappedInSizeAsWellAsByDay) {
    EXPECT_EQ(service_->fileLogger()->maximumFileSize(), 20 * 1024 * 1024);
    // A line here takes 96 bytes with its line break, so at most two fit into 200 bytes (192) and
    // a third needs a new file. Even one line per file would make ten files, which rotation still
    // keeps, so no line may be lost.
    service_->fileLogger()->setMaximumFileSize(200);
    for (int i = 0; i < 10; ++i) {
        // Names are exact only to the second, so time moves on before each line; files begun
        // within the same second would otherwise want the same name.
        now_ += std::chrono::seconds(1);
        log("line number " + std::to_string(i) + " with some padding text");
    }
    auto paths = service_->logFilePaths();
    EXPECT_GT(paths.size(), 1u);
    for (const auto& p : paths) EXPECT_LE(fs::file_size(p), 200u) << p;
    const std::string data = logDataText();
    for (int i = 0; i < 10; ++i) EXPECT_NE(data.find("line number " + std::to_string(i) + " "), std::string::npos);
}

}  // namespace
}  // namespace app
