// The scrambler of stored passwords.
#include "Vanteo.Utils.Crypt.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vanteo;

namespace {

TEST(CryptTest, HexTextRoundTrips) {
    EXPECT_EQ(ToHexText("abc"), "616263");
    EXPECT_EQ(ToHexText(std::string("\x00\xFF", 2)), "00FF");
    EXPECT_EQ(FromHexText("616263"), "abc");
    EXPECT_EQ(FromHexText("6162636"), "abc"); // a last odd digit is ignored
    EXPECT_EQ(FromHexText("4a4B"), "JK");
    EXPECT_EQ(FromHexText(""), "");
    // Characters of codes 128 to 255 are one character each.
    EXPECT_EQ(ToHexText("ç"), "E7");
    EXPECT_EQ(FromHexText("E7"), "ç");
    for (const char* bad : {"6G", "0x", "6 ", "XYZ"})
        EXPECT_THROW(FromHexText(bad), platform::EConvertError) << bad;
}

TEST(CryptTest, ScramblesDeterministicallyAndBack) {
    EXPECT_EQ(Scramble(""), "");
    EXPECT_EQ(Unscramble(""), "");
    for (const std::string& password : {std::string("s"), std::string("senha123"),
                                        std::string("p@ss wörd ção"), std::string("\x01\x7F", 2)}) {
        SCOPED_TRACE(password);
        std::string scrambled = Scramble(password);
        EXPECT_EQ(scrambled, Scramble(password));
        EXPECT_NE(scrambled, ToHexText(password)) << "the text must not stand in the file as it is";
        EXPECT_EQ(scrambled.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(Unscramble(scrambled), password);
    }
    // n characters give 2n digits, whatever their UTF-8 length.
    EXPECT_EQ(Scramble("ção").size(), 6u);
}

TEST(CryptTest, RunningKeyFollowsTheScrambledCharacter) {
    // Worked by hand with start 0x0100, multiplier 2, addend 1:
    // 'a' (0x61) ^ 0x01 = 0x60, key = (0x100 + 0x60) * 2 + 1 = 0x2C1;
    // 'b' (0x62) ^ 0x02 = 0x60.
    EXPECT_EQ(ToHexText(EncryptText("ab", 0x0100, 2, 1)), "6060");
    EXPECT_EQ(DecryptText(FromHexText("6060"), 0x0100, 2, 1), "ab");
    // The key wraps at 16 bits.
    std::string scrambled = EncryptText("wrap around", 0xFFFF, 0xFFFF, 0xFFFF);
    EXPECT_EQ(DecryptText(scrambled, 0xFFFF, 0xFFFF, 0xFFFF), "wrap around");
}

TEST(CryptTest, CharactersAbove255LoseTheirHighBits) {
    // U+20AC keeps only its low byte 0xAC, which reads back as U+00AC.
    EXPECT_EQ(Unscramble(Scramble("€")), "\xC2\xAC");
}

// What the scrambler or the ini file would not give back is named, so that the scrambling tool
// refuses it instead of writing a password that no longer signs in.
TEST(CryptTest, ScrambleProblemNamesWhatWouldNotComeBack) {
    const std::string longest(1023, 'a');
    struct Case {
        std::string Text;
        const char* Problem; // "" when the text comes back
    } cases[] = {
        {"senha", ""},
        {"p@ss wörd ção", ""},
        {longest, ""},
        {longest + "b", "1024 characters: at most 1023"},
        {std::string(1023, 'a') + "ç", "1024 characters"},
        {"ab€", "character 3 has the code U+20AC, above 255"},
        {"\xF0\x9F\x94\x91", "character 1 has the code U+1F511"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text.substr(0, 20));
        const std::string problem = ScrambleProblem(c.Text);
        if (*c.Problem == 0) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(Unscramble(Scramble(c.Text)), c.Text);
        } else {
            EXPECT_NE(problem.find(c.Problem), std::string::npos) << problem;
        }
    }
}

} // namespace
