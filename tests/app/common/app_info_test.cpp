/*
 * Checks that the version, build number and hardware model helpers return usable text, both for
 * the real machine and for a file whose content the test controls. The fixture gives a test its
 * own temporary directory, write() puts raw bytes into a file there, and hardwareModel() is then
 * pointed at the returned path. The cases pin down the fallback text and the exact length at which
 * it takes over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/app_info.h"

namespace {

class HardwareModelFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("velliq-hw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& content) {
        const auto path = dir_ / "product_name";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST(AppInfoTest, VersionAndBuildNumberComeFromTheProject) {
    const auto version = app::appVersion();
    EXPECT_FALSE(version.empty());
    // Two dots mean three parts, as in 1.2.3.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_FALSE(app::appBuildNumber().empty());
}

TEST(AppInfoTest, HardwareModelOfThisMachineIsClean) {
    const auto model = app::hardwareModel();
    EXPECT_FALSE(model.empty());
    EXPECT_EQ(model.find('\0'), std::string::npos);
    EXPECT_NE(model.back(), '\n');
}

TEST_F(HardwareModelFileTest, ReadsTheProductNameWithoutItsLineBreak) {
    EXPECT_EQ(app::hardwareModel(write("ThinkPad X1 Carbon\n")), "ThinkPad X1 Carbon");
}

TEST_F(HardwareModelFileTest, FallsBackWhenUnreadableEmptyOrTooLong) {
    EXPECT_EQ(app::hardwareModel((dir_ / "missing").string()), app::kUnrecognizedHardwareModel);
    EXPECT_EQ(app::hardwareModel(write("\n")), "Unrecognized Model");
    // These two lengths fix the limit: 128 characters fall back, 127 come back whole.
    EXPECT_EQ(app::hardwareModel(write(std::string(128, 'x'))), "Unrecognized Model");
    EXPECT_EQ(app::hardwareModel(write(std::string(127, 'x'))), std::string(127, 'x'));
}

}  // namespace
