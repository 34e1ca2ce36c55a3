// A secret from standard input on Windows: at a console, typed without echo and read in
// UTF-16; the console's mode is put back also when Ctrl+C ends the program while it waits.
#include "platform/SecretInput.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE GInput = nullptr;
DWORD GSavedMode = 0;

BOOL WINAPI RestoreOnControl(DWORD) {
    SetConsoleMode(GInput, GSavedMode);
    // Not handled here: the program ends as it would have.
    return FALSE;
}

void WriteError(const std::wstring& AText) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, AText.c_str(), static_cast<DWORD>(AText.size()), &written, nullptr);
    } else {
        const std::string bytes = win32::Narrow(AText);
        WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

// The line typed, without echo (off before the prompt shows); false when nothing could be read.
bool ReadConsoleLine(HANDLE AInput, const std::string& APrompt, std::wstring& ALine) {
    GInput = AInput;
    SetConsoleCtrlHandler(RestoreOnControl, TRUE);
    SetConsoleMode(AInput, (GSavedMode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
    WriteError(win32::Widen(APrompt));
    wchar_t buffer[256];
    DWORD count = 0;
    bool any = false;
    while (ALine.find(L'\n') == std::wstring::npos && ReadConsoleW(AInput, buffer, 256, &count, nullptr) &&
           count > 0) {
        ALine.append(buffer, count);
        any = true;
    }
    SetConsoleMode(AInput, GSavedMode);
    SetConsoleCtrlHandler(RestoreOnControl, FALSE);
    WriteError(L"\r\n");
    ALine = ALine.substr(0, ALine.find_first_of(L"\r\n"));
    return any;
}

// The bytes up to the line break, which is not kept; false at the end of the input before any.
bool ReadFileLine(HANDLE AInput, std::string& ABytes) {
    bool any = false;
    char byte;
    DWORD count = 0;
    while (ReadFile(AInput, &byte, 1, &count, nullptr) && count == 1) {
        any = true;
        if (byte == '\n')
            break;
        ABytes += byte;
    }
    if (!ABytes.empty() && ABytes.back() == '\r')
        ABytes.pop_back();
    return any;
}

} // namespace

bool ReadSecretLine(const std::string& APrompt, std::string& ALine) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return false;
    if (GetConsoleMode(input, &GSavedMode)) {
        std::wstring line;
        const bool read = ReadConsoleLine(input, APrompt, line);
        ALine = win32::Narrow(line);
        return read;
    }
    std::string bytes;
    const bool read = ReadFileLine(input, bytes);
    ALine = SecretInputText(bytes);
    return read;
}

} // namespace platform
