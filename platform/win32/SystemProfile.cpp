#include "platform/SystemProfile.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

bool SystemProfileAvailable() {
    return true;
}

std::string SystemProfileString(const std::string& AFileName, const std::string& ASection,
                                const std::string& AKey, const std::string& ADefault) {
    wchar_t buffer[2048] = {};
    DWORD length = GetPrivateProfileStringW(win32::Widen(ASection).c_str(), win32::Widen(AKey).c_str(),
                                            win32::Widen(ADefault).c_str(), buffer, 2048,
                                            win32::Widen(AFileName).c_str());
    return win32::Narrow(std::wstring_view(buffer, length));
}

std::vector<std::string> SystemProfileKeys(const std::string& AFileName, const std::string& ASection) {
    std::wstring buffer(65536, L'\0');
    DWORD length =
        GetPrivateProfileStringW(win32::Widen(ASection).c_str(), nullptr, L"", buffer.data(),
                                 static_cast<DWORD>(buffer.size()), win32::Widen(AFileName).c_str());
    std::vector<std::string> keys;
    for (std::size_t start = 0; start < length;) {
        std::size_t end = buffer.find(L'\0', start);
        if (end == std::wstring::npos || end == start)
            break;
        keys.push_back(win32::Narrow(std::wstring_view(buffer.data() + start, end - start)));
        start = end + 1;
    }
    return keys;
}

} // namespace platform
