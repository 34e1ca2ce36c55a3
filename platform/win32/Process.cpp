#include "platform/Process.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <map>

namespace platform {

namespace {

// The process's environment with AEnvironment's names set, as the sorted block CreateProcess
// takes (names compared without regard to case, as Windows does).
std::wstring EnvironmentBlock(const TEnvironmentAdditions& AEnvironment) {
    auto less = [](const std::wstring& A, const std::wstring& B) {
        return _wcsicmp(A.c_str(), B.c_str()) < 0;
    };
    std::map<std::wstring, std::wstring, decltype(less)> variables(less);
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            std::wstring text = entry;
            // Entries such as "=C:=C:\\" name a drive's folder; their name starts after the "=".
            std::size_t equals = text.find(L'=', 1);
            if (equals != std::wstring::npos)
                variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : AEnvironment)
        variables[win32::Widen(name)] = win32::Widen(value);
    std::wstring result;
    for (const auto& [name, value] : variables)
        result += name + L"=" + value + L'\0';
    return result + L'\0';
}

} // namespace

bool SystemStartProgram(const std::string& AFileName, const std::vector<std::string>& AArguments,
                        const TEnvironmentAdditions& AEnvironment) {
    std::wstring file = win32::Widen(AFileName);
    std::wstring commandLine = win32::Widen(WindowsCommandLine(AFileName, AArguments));
    std::wstring environment = EnvironmentBlock(AEnvironment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                        &process))
        return false;
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    return true;
}

bool WaitForProcessEnd(std::uint32_t AProcessId, std::uint32_t ATimeout) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, AProcessId);
    if (!process)
        // No such process any more (ERROR_INVALID_PARAMETER); any other refusal leaves it
        // unwatched, and the replace's retries take over.
        return GetLastError() == ERROR_INVALID_PARAMETER;
    const DWORD result = WaitForSingleObject(process, ATimeout);
    CloseHandle(process);
    return result == WAIT_OBJECT_0;
}

} // namespace platform
