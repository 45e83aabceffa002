/*
 * Pins the texts of the synchronizer's errors and shows that an error's kind, not its text, tells
 * a cancellation from another failure.
 */
#include "app/profiles/dsp_parameters_synchronizer_error.h"

#include <gtest/gtest.h>

namespace {

using app::DspParametersSynchronizerError;
using Kind = DspParametersSynchronizerError::Kind;

TEST(DspParametersSynchronizerErrorTest, Descriptions) {
    // unknown() takes its text from the caller and hands it back unchanged, even when empty. The
    // other factories have fixed texts.
    const std::pair<DspParametersSynchronizerError, const char*> cases[] = {
        {DspParametersSynchronizerError::unknown("Server unreachable"), "Server unreachable"},
        {DspParametersSynchronizerError::unknown(""), ""},
        {DspParametersSynchronizerError::operationCancelled(), "Operation cancelled."},
        {DspParametersSynchronizerError::wrongResponse(), "Wrong response from server."},
        {DspParametersSynchronizerError::wrongUserId(), "Wrong User ID."},
        {DspParametersSynchronizerError::conversionFailed(), "Conversion failed."},
        {DspParametersSynchronizerError::cannotDeleteDefaultParameters(), "Cannot delete default parameters set."},
        {DspParametersSynchronizerError::defaultParametersNotFound(), "Default Parameters set was not found."},
    };
    for (const auto& [error, text] : cases) {
        // An empty message still counts as a description: the optional is filled and holds "".
        ASSERT_TRUE(error.errorDescription().has_value());
        EXPECT_EQ(*error.errorDescription(), text);
        EXPECT_EQ(error.localizedDescription(), text);
        EXPECT_FALSE(error.failureReason().has_value());
        EXPECT_FALSE(error.recoverySuggestion().has_value());
        EXPECT_FALSE(error.helpAnchor().has_value());
    }
}

// Code that wants to treat cancellation apart must look at kind(). A message that happens to read
// the same stays Kind::unknown, although both errors show the user identical text.
TEST(DspParametersSynchronizerErrorTest, AWrappedCancellationIsStillUnknown) {
    const auto wrapped = DspParametersSynchronizerError::unknown("Operation cancelled.");
    const auto cancelled = DspParametersSynchronizerError::operationCancelled();
    EXPECT_EQ(wrapped.localizedDescription(), cancelled.localizedDescription());
    EXPECT_EQ(wrapped.kind(), Kind::unknown);
    EXPECT_EQ(cancelled.kind(), Kind::operationCancelled);
    EXPECT_EQ(wrapped.message(), "Operation cancelled.");
}

}  // namespace
