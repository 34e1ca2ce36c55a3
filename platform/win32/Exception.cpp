#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

std::string SysErrorMessage(std::uint32_t AErrorCode) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                  nullptr, AErrorCode, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return win32::Narrow(text);
}

void RaiseLastOSError(std::uint32_t AErrorCode) {
    throw EOSError(Format("System Error.  Code: %d.\r\n%s", {AErrorCode, SysErrorMessage(AErrorCode)}),
                   AErrorCode);
}

} // namespace platform
