#include "app/common/string_extensions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct IntegerCase {
    std::string text;
    std::vector<std::int64_t> expected;
};

class IntegerComponentsTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerComponentsTest, FindsTheIntegers) {
    EXPECT_EQ(app::integerComponents(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerComponentsTest,
    testing::Values(
        IntegerCase{"", {}},
        IntegerCase{"no digits here", {}},
        IntegerCase{"compressors-compressor10-thresh3", {10, 3}},
        IntegerCase{"run007", {7}},
        IntegerCase{"-5", {5}},
        IntegerCase{"1.5", {1, 5}},
        // 20 digits do not fit 64 bits; the later run still counts.
        IntegerCase{"a12345678901234567890b7", {7}},
        IntegerCase{"9223372036854775807", {INT64_MAX}},
        IntegerCase{"9223372036854775808 1", {1}},
        // Leading zeros make a long run that still fits.
        IntegerCase{"0000000000000000000000042", {42}},
        IntegerCase{"42", {42}},
        // Arabic-Indic three: a digit, so it neither separates nor reads as a number.
        IntegerCase{"1\xD9\xA3" "2-8", {8}},
        IntegerCase{"x\xD9\xA3y4", {4}},
        // A malformed byte separates like any other non-digit.
        IntegerCase{"3\xFF" "4", {3, 4}},
        IntegerCase{"\xC3\xA9" "12\xC3\xA9", {12}}));

}  // namespace
