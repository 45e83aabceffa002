/*
 * Checks which addresses count as internal, by running one parameterised test over a table of
 * addresses and expected answers. The rows describe a match on the word between the first '@' and
 * the next dot or the end of the text. Letter case matters, and the part before the '@' may be
 * empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/common/string_extensions.h"

namespace {

struct EmailCase {
    std::string address;
    bool internal;
};

class InternalEmailTest : public testing::TestWithParam<EmailCase> {};

TEST_P(InternalEmailTest, JudgesTheDomainWord) {
    EXPECT_EQ(app::isInternalEmail(GetParam().address), GetParam().internal) << GetParam().address;
}

// A subdomain changes the word: after "jane@" the word in the "mail." row is "mail", so the answer
// is false. With two '@' signs the first one decides. An address with no '@', or with nothing
// after it, is not internal.
INSTANTIATE_TEST_SUITE_P(Table, InternalEmailTest,
                         testing::Values(EmailCase{"jane@aurvane.com", true},
                                         EmailCase{"jane@aurvane", true},
                                         EmailCase{"jane@vqlt", true},
                                         EmailCase{"jane@vqlt.io", true},
                                         EmailCase{"test_user@tfbnw.net", true},
                                         EmailCase{"jane@AURVANE.com", false},
                                         EmailCase{"jane@Aurvane.com", false},
                                         EmailCase{"jane@mail.aurvane.com", false},
                                         EmailCase{"jane@aurvane.com@example.org", true},
                                         EmailCase{"jane@example.org@aurvane.com", false},
                                         EmailCase{"jane.aurvane.com", false},
                                         EmailCase{"@aurvane.com", true},
                                         EmailCase{"@example.com", false},
                                         EmailCase{"jane@", false},
                                         EmailCase{"", false}));

}  // namespace
