/*
 * Checks that error codes and their integers convert both ways, that an integer without a code
 * yields none, and that an error built without a message still describes itself by its number.
 */
#include <gtest/gtest.h>

#include "kestro_client/error.h"

using kestro::KestroErrorCode;

TEST(KestroErrorTest, CodesRoundTripThroughTheirRawValues) {
    const std::pair<int, KestroErrorCode> known[] = {
        {0, KestroErrorCode::unknownError},       {1, KestroErrorCode::userNotAuthorised},
        {400, KestroErrorCode::invalidRequest},   {401, KestroErrorCode::invalidCredentials},
        {403, KestroErrorCode::forbidden},        {404, KestroErrorCode::notFound},
        {409, KestroErrorCode::conflict},
    };
    for (const auto& [raw, code] : known) {
        EXPECT_EQ(kestro::kestroErrorCodeFromRawValue(raw), code);
        EXPECT_EQ(kestro::rawValue(code), raw);
    }
    // 402 lies between known codes and 500 above the last, so a lookup by range instead of exact
    // value would fail here.
    EXPECT_EQ(kestro::kestroErrorCodeFromRawValue(402), std::nullopt);
    EXPECT_EQ(kestro::kestroErrorCodeFromRawValue(500), std::nullopt);
}

TEST(KestroErrorTest, ErrorsCarryTheirDescriptionOnlyWhenGiven) {
    const auto withMessage = kestro::makeKestroError(404, "unknown");
    EXPECT_EQ(std::string(withMessage.domain), "KestroClientError");
    EXPECT_EQ(withMessage.code, 404);
    EXPECT_EQ(withMessage.localizedDescription(), "unknown");
    const auto bare = kestro::makeKestroError(401);
    EXPECT_TRUE(bare.userInfo.empty());
    // Only the presence of the number is checked, so the wording around it may change.
    EXPECT_NE(bare.localizedDescription().find("401"), std::string::npos);
}
