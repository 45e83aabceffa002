/*
 * Checks the process-wide logging service. Four threads ask for it at once and must get the same
 * instance; then lines logged through the macros must appear in its data and in a single file. The
 * test never hands those lines to the service itself, so finding them shows that the macros reach
 * it.
 */
#include "app/common/logging_service.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(LoggingServiceShared, IsOneInstanceThatWritesTheLoggerLinesToTheStateFolder) {
    LoggingService* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes to its own slot, so no lock is needed, and the joins make the writes
    // visible to the comparison.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &LoggingService::shared(); });
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);

    auto& service = LoggingService::shared();
    // XDG_STATE_HOME must be set, as a string can't be built from a null pointer.
    EXPECT_EQ(service.logsDirectory(), std::string(std::getenv("XDG_STATE_HOME")) + "/aurvane-velliq/logs");
    EXPECT_EQ(service.maxLogSize(), 4'194'304);

    VLOG_INFO("shared service marker");
    VLOG_ERROR("shared service error marker");
    auto data = service.logData();
    const std::string text(data.begin(), data.end());
    // The search text stops at the colon, because the line number after it changes when this
    // source is edited.
    EXPECT_NE(text.find("[INFO] [logging_service_shared_test.cpp:"), std::string::npos);
    EXPECT_NE(text.find("] shared service marker\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR] [logging_service_shared_test.cpp:"), std::string::npos);

    auto paths = service.logFilePaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(std::filesystem::path(paths.front()).filename().string().rfind("app_common_tests ", 0), 0u);
}

}  // namespace
}  // namespace app
