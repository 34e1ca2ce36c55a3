#include "platform/Format.h"

#include "platform/Exception.h"

#include <cstdio>
#include <vector>

namespace platform {

namespace {

[[noreturn]] void Invalid(std::string_view AFormat) {
    throw EConvertError("Format '" + std::string(AFormat) + "' invalid or incompatible with argument");
}

std::string Pad(std::string AText, int AWidth, bool ALeft) {
    if (AWidth > 0 && static_cast<int>(AText.size()) < AWidth) {
        std::string blanks(static_cast<std::size_t>(AWidth) - AText.size(), ' ');
        AText = ALeft ? AText + blanks : blanks + AText;
    }
    return AText;
}

// Digits of an integer with the precision as the minimum digit count (as "%6.6d").
std::string Digits(std::uint64_t AMagnitude, int ABase, bool AUpper, int APrecision) {
    const char* table = AUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string reversed;
    do {
        reversed += table[AMagnitude % static_cast<unsigned>(ABase)];
        AMagnitude /= static_cast<unsigned>(ABase);
    } while (AMagnitude != 0);
    while (static_cast<int>(reversed.size()) < APrecision)
        reversed += '0';
    return std::string(reversed.rbegin(), reversed.rend());
}

} // namespace

std::string Format(std::string_view AFormat, std::initializer_list<FormatArg> AArgs) {
    std::vector<const FormatArg*> args;
    for (const auto& arg : AArgs)
        args.push_back(&arg);
    std::size_t next = 0;
    std::string out;
    std::size_t i = 0;
    while (i < AFormat.size()) {
        char c = AFormat[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i < AFormat.size() && AFormat[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        bool left = false;
        if (i < AFormat.size() && AFormat[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        while (i < AFormat.size() && AFormat[i] >= '0' && AFormat[i] <= '9')
            width = width * 10 + (AFormat[i++] - '0');
        int precision = -1;
        if (i < AFormat.size() && AFormat[i] == '.') {
            ++i;
            precision = 0;
            while (i < AFormat.size() && AFormat[i] >= '0' && AFormat[i] <= '9')
                precision = precision * 10 + (AFormat[i++] - '0');
        }
        if (i >= AFormat.size())
            Invalid(AFormat);
        char kind = AFormat[i++];
        if (next >= args.size())
            throw EConvertError("No argument for format '" + std::string(AFormat) + "'");
        const FormatArg::Value& value = args[next++]->Get();
        std::string text;
        switch (kind) {
        case 'd':
        case 'D': {
            if (auto s = std::get_if<std::int64_t>(&value)) {
                std::uint64_t magnitude =
                    *s < 0 ? static_cast<std::uint64_t>(-(*s + 1)) + 1 : static_cast<std::uint64_t>(*s);
                text = (*s < 0 ? "-" : "") + Digits(magnitude, 10, false, precision);
            } else if (auto u = std::get_if<std::uint64_t>(&value)) {
                text = Digits(*u, 10, false, precision);
            } else {
                Invalid(AFormat);
            }
            break;
        }
        case 'u':
        case 'U':
        case 'x':
        case 'X': {
            std::uint64_t magnitude;
            if (auto s = std::get_if<std::int64_t>(&value))
                magnitude = static_cast<std::uint64_t>(*s);
            else if (auto u = std::get_if<std::uint64_t>(&value))
                magnitude = *u;
            else
                Invalid(AFormat);
            bool hex = kind == 'x' || kind == 'X';
            // Hexadecimal digits are upper-case whichever letter asks for them.
            text = Digits(magnitude, hex ? 16 : 10, true, precision);
            break;
        }
        case 's':
        case 'S': {
            auto s = std::get_if<std::string>(&value);
            if (!s)
                Invalid(AFormat);
            text = precision >= 0 && static_cast<std::size_t>(precision) < s->size()
                       ? s->substr(0, static_cast<std::size_t>(precision))
                       : *s;
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            double number;
            if (auto d = std::get_if<double>(&value))
                number = *d;
            else if (auto s = std::get_if<std::int64_t>(&value))
                number = static_cast<double>(*s);
            else if (auto u = std::get_if<std::uint64_t>(&value))
                number = static_cast<double>(*u);
            else
                Invalid(AFormat);
            char spec[8] = {'%', '.', '*', static_cast<char>(kind == 'F' ? 'f' : kind), 0};
            char buffer[512];
            std::snprintf(buffer, sizeof buffer, spec,
                          precision < 0 ? (kind == 'g' || kind == 'G' ? 15 : 2) : precision, number);
            text = buffer;
            break;
        }
        default:
            Invalid(AFormat);
        }
        out += Pad(std::move(text), width, left);
    }
    return out;
}

} // namespace platform
