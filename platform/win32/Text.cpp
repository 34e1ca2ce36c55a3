#include "platform/Text.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace win32 {

std::wstring Widen(std::string_view AText) {
    if (AText.empty())
        return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), result.data(), size);
    return result;
}

std::string Narrow(std::wstring_view AText) {
    if (AText.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

} // namespace win32

std::string Utf8ToAnsi(std::string_view AText) {
    std::wstring wide = win32::Widen(AText);
    if (wide.empty())
        return {};
    int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::string AnsiToUtf8(std::string_view AText) {
    if (AText.empty())
        return {};
    int size = MultiByteToWideChar(CP_ACP, 0, AText.data(), static_cast<int>(AText.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, AText.data(), static_cast<int>(AText.size()), wide.data(), size);
    return win32::Narrow(wide);
}

} // namespace platform
