/*
 * Pins down how app::matches applies a Regex: it searches unanchored, counts characters, can
 * ignore case or take the pattern literally, and answers false when the pattern does not compile.
 */
#include "app/profiles/regex.h"

#include <gtest/gtest.h>

#include "foundation/logging.h"

namespace {

using app::Regex;

TEST(RegexTest, MatchesAnywhereInTheString) {
    EXPECT_TRUE(app::matches("xx gains-filterbank-freq3", Regex{"gains-filterbank-freq.*"}));
    EXPECT_TRUE(app::matches("leftchannel-gain-7-left-band-gain", Regex{"leftchannel-gain-.-left-band-gain"}));
    EXPECT_FALSE(app::matches("leftchannel-gain-10-left-band-gain", Regex{"leftchannel-gain-.-left-band-gain"}));
    EXPECT_FALSE(app::matches("", Regex{"a"}));
    EXPECT_TRUE(app::matches("", Regex{".*"}));
}

TEST(RegexTest, DotIsOneCharacterNotOneByte) {
    // The two escaped bytes are one UTF-8 character; a bytewise dot would cover only the first and
    // then miss the dash.
    EXPECT_TRUE(app::matches("gain-\xC3\xA9-end", Regex{"gain-.-end"}));
}

TEST(RegexTest, Options) {
    EXPECT_FALSE(app::matches("OUTPUTGAIN", Regex{"outputgain"}));
    EXPECT_TRUE(app::matches("OUTPUTGAIN", Regex{"outputgain", Regex::caseInsensitive}));
    // As a pattern, "a+" takes a run of a's and then needs b, so the plus sign in the text breaks
    // the match.
    EXPECT_FALSE(app::matches("a+b", Regex{"a+b"}));
    EXPECT_TRUE(app::matches("a+b", Regex{"a+b", Regex::ignoreMetacharacters}));
}

TEST(RegexTest, APatternThatDoesNotCompileMatchesNothingAndLogs) {
    auto sink = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(sink);
    EXPECT_FALSE(app::matches("(", Regex{"("}));
    foundation::Logger::shared().flush();
    EXPECT_TRUE(sink->contains("Invalid regular expression"));
    foundation::Logger::shared().removeSink(sink);
}

}  // namespace
