#include "Vanteo.Utils.Crypt.h"

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Profile.h"

#include <vector>

// The keys are a build setting (see the root CMakeLists), not part of the code.
#if !defined(VANTEO_SCRAMBLE_START_KEY) || !defined(VANTEO_SCRAMBLE_MULTIPLIER) ||                           \
    !defined(VANTEO_SCRAMBLE_ADDEND)
#error                                                                                                       \
    "The scrambler keys VANTEO_SCRAMBLE_START_KEY, VANTEO_SCRAMBLE_MULTIPLIER and VANTEO_SCRAMBLE_ADDEND are not set"
#endif

static_assert(VANTEO_SCRAMBLE_START_KEY >= 0 && VANTEO_SCRAMBLE_START_KEY <= 65535, "start key is 16 bits");
static_assert(VANTEO_SCRAMBLE_MULTIPLIER >= 0 && VANTEO_SCRAMBLE_MULTIPLIER <= 65535,
              "multiplier is 16 bits");
static_assert(VANTEO_SCRAMBLE_ADDEND >= 0 && VANTEO_SCRAMBLE_ADDEND <= 65535, "addend is 16 bits");

namespace Vanteo {

namespace {

std::uint16_t Advance(std::uint16_t AKey, unsigned char ACode, std::uint16_t AMultiplier,
                      std::uint16_t AAddend) {
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(AKey) + ACode) * AMultiplier + AAddend);
}

// Texts are UTF-8; the transform works on characters, so each character's code is
// taken (a byte that is not valid UTF-8 counts as the character of that code).
std::vector<std::uint32_t> CharacterCodes(const std::string& AText) {
    std::vector<std::uint32_t> codes;
    codes.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size();) {
        auto lead = static_cast<unsigned char>(AText[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        bool valid = length > 0 && i + length <= AText.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(AText[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            codes.push_back(lead);
            ++i;
            continue;
        }
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(AText[i + k]) & 0x3F);
        codes.push_back(code);
        i += length;
    }
    return codes;
}

// Characters of codes 0 to 255 as UTF-8 text.
std::string TextOfBytes(const std::vector<unsigned char>& ABytes) {
    std::string text;
    text.reserve(ABytes.size() * 2);
    for (unsigned char code : ABytes) {
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

int HexValue(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

} // namespace

std::uint16_t ScrambleStartKey() {
    return VANTEO_SCRAMBLE_START_KEY;
}
std::uint16_t ScrambleMultiplier() {
    return VANTEO_SCRAMBLE_MULTIPLIER;
}
std::uint16_t ScrambleAddend() {
    return VANTEO_SCRAMBLE_ADDEND;
}

std::string EncryptText(const std::string& AText, std::uint16_t AStartKey, std::uint16_t AMultiplier,
                        std::uint16_t AAddend) {
    std::vector<unsigned char> result;
    std::uint16_t key = AStartKey;
    for (std::uint32_t code : CharacterCodes(AText)) {
        auto out = static_cast<unsigned char>((code & 0xFF) ^ (key >> 8));
        result.push_back(out);
        key = Advance(key, out, AMultiplier, AAddend);
    }
    return TextOfBytes(result);
}

std::string DecryptText(const std::string& AText, std::uint16_t AStartKey, std::uint16_t AMultiplier,
                        std::uint16_t AAddend) {
    std::vector<unsigned char> result;
    std::uint16_t key = AStartKey;
    for (std::uint32_t code : CharacterCodes(AText)) {
        auto in = static_cast<unsigned char>(code & 0xFF);
        result.push_back(static_cast<unsigned char>(in ^ (key >> 8)));
        key = Advance(key, in, AMultiplier, AAddend);
    }
    return TextOfBytes(result);
}

std::string ToHexText(const std::string& AText) {
    static constexpr char KDigits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(AText.size() * 2);
    for (std::uint32_t character : CharacterCodes(AText)) {
        auto code = static_cast<unsigned char>(character & 0xFF);
        result += KDigits[code >> 4];
        result += KDigits[code & 0x0F];
    }
    return result;
}

std::string FromHexText(const std::string& AText) {
    std::vector<std::uint32_t> codes = CharacterCodes(AText);
    std::vector<unsigned char> result;
    result.reserve(codes.size() / 2);
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
        int high = codes[i] < 0x80 ? HexValue(static_cast<char>(codes[i])) : -1;
        int low = codes[i + 1] < 0x80 ? HexValue(static_cast<char>(codes[i + 1])) : -1;
        if (high < 0 || low < 0)
            throw platform::EConvertError("Not a hexadecimal text");
        result.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return TextOfBytes(result);
}

std::string Scramble(const std::string& AText) {
    return ToHexText(EncryptText(AText, ScrambleStartKey(), ScrambleMultiplier(), ScrambleAddend()));
}

std::string ScrambleProblem(const std::string& AText) {
    const std::vector<std::uint32_t> codes = CharacterCodes(AText);
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] > 0xFF)
            return platform::Format("character %d has the code U+%.4X, above 255: the scrambler keeps only "
                                    "codes 0 to 255",
                                    {static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(codes[i])});
    constexpr std::size_t KMaxCharacters = platform::TIniFile::KMaxValueLength / 2;
    if (codes.size() > KMaxCharacters)
        return platform::Format(
            "%d characters: at most %d are read back from the ini file",
            {static_cast<std::int64_t>(codes.size()), static_cast<std::int64_t>(KMaxCharacters)});
    return {};
}

std::string Unscramble(const std::string& AText) {
    return DecryptText(FromHexText(AText), ScrambleStartKey(), ScrambleMultiplier(), ScrambleAddend());
}

} // namespace Vanteo
