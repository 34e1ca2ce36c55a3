#include "platform/Text.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

bool SameText(std::string_view A, std::string_view B) {
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

std::string UpperCase(std::string_view AText) {
    std::string result(AText);
    std::transform(result.begin(), result.end(), result.begin(), Upper);
    return result;
}

std::string LowerCase(std::string_view AText) {
    std::string result(AText);
    std::transform(result.begin(), result.end(), result.begin(), Lower);
    return result;
}

std::string ReplaceTextAll(std::string_view AText, std::string_view AOld, std::string_view ANew) {
    if (AOld.empty())
        return std::string(AText);
    std::string upperText = UpperCase(AText);
    std::string upperOld = UpperCase(AOld);
    std::string result;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = upperText.find(upperOld, from);
        if (at == std::string::npos)
            break;
        result.append(AText.substr(from, at - from));
        result.append(ANew);
        from = at + AOld.size();
    }
    result.append(AText.substr(from));
    return result;
}

} // namespace platform
