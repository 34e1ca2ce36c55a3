// The console of a Windows process. A real console is written in UTF-16, which shows every
// character whatever the console's code page; a stream redirected to a file or a pipe gets
// the UTF-8 bytes, one encoding for everything the program writes there.
#include "platform/Console.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

void SystemWriteConsoleLine(TConsoleStream AStream, const std::string& ALine) noexcept {
    try {
        HANDLE handle = GetStdHandle(AStream == TConsoleStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return;
        const std::string line = ALine + "\r\n";
        DWORD mode = 0, written = 0;
        if (GetConsoleMode(handle, &mode)) {
            const std::wstring wide = win32::Widen(line);
            WriteConsoleW(handle, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
        } else {
            WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        }
    } catch (...) {
    }
}

} // namespace platform
