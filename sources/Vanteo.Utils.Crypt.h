// The scrambler of passwords stored in the suite's ini file: a keyed running-key
// transform over the low eight bits of each character, then hexadecimal text. It keeps
// a password from standing in the file as plain text; it is not encryption.
#pragma once

#include <cstdint>
#include <string>

namespace Vanteo {

// The three keys the build was made with (the same for scrambling and unscrambling).
std::uint16_t ScrambleStartKey();
std::uint16_t ScrambleMultiplier();
std::uint16_t ScrambleAddend();

std::string Scramble(const std::string& AText);
// Why AText would not come back from its scrambled form in Vanteo.ini (empty when it would): a
// character with a code above 255 loses its high bits, and a value is read back only up to
// the ini file's length limit, two digits a character.
std::string ScrambleProblem(const std::string& AText);
// Raises EConvertError when the text is not hexadecimal.
std::string Unscramble(const std::string& AText);

std::string EncryptText(const std::string& AText, std::uint16_t AStartKey, std::uint16_t AMultiplier,
                        std::uint16_t AAddend);
std::string DecryptText(const std::string& AText, std::uint16_t AStartKey, std::uint16_t AMultiplier,
                        std::uint16_t AAddend);

// Each byte as two upper-case hexadecimal digits.
std::string ToHexText(const std::string& AText);
// The inverse; a last odd digit is ignored, a pair that is not hexadecimal raises EConvertError.
std::string FromHexText(const std::string& AText);

} // namespace Vanteo
