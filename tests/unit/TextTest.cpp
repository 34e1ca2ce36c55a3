// Text at the boundaries: UTF-8 inside the program, Windows-1252 and UTF-16 outside.
#include "platform/Text.h"
#include "platform/Win1252.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, EveryWindows1252ByteSurvivesTheWayThroughUtf8) {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    EXPECT_EQ(platform::Utf8ToWin1252(platform::Win1252ToUtf8(bytes)), bytes);
    // The five unassigned bytes stand for the control characters of the same code.
    EXPECT_EQ(platform::Win1252ToUtf8("\x81\x9D"), "\xC2\x81\xC2\x9D");
}

TEST(TextTest, OverlongSequencesAreMalformedNotTheCharacterTheySpell) {
    struct TCase {
        const char* Name;
        std::string Utf8;
        std::string Win1252;  // "?" for each malformed byte and each character it cannot hold
        std::u16string Utf16; // one U+FFFD per malformed sequence
    };
    const TCase cases[] = {
        {"line feed in two bytes",
         "a\xC0\x8A"
         "b",
         "a??b", u"a\uFFFDb"},
        {"carriage return in three bytes", "a\xE0\x80\x8D", "a???", u"a\uFFFD"},
        {"slash in four bytes", "\xF0\x80\x80\xAF", "????", u"\uFFFD"},
        {"NUL in two bytes", "\xC0\x80", "??", u"\uFFFD"},
        {"the shortest forms stay", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", "???", u"\u0080\u0800\U00010000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(platform::Utf8ToWin1252(c.Utf8), c.Win1252);
        EXPECT_EQ(platform::Utf8ToUtf16(c.Utf8), c.Utf16);
    }
}

} // namespace
