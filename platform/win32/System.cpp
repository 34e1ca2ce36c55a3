#include "platform/System.h"
#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <psapi.h>

namespace platform {

const char PathDelim = '\\';

std::vector<std::string>& ArgumentStore();

namespace {

TDateTime FromSystemTime(const SYSTEMTIME& ATime) {
    return TDateTime{ATime.wYear,   ATime.wMonth,  ATime.wDay,         ATime.wHour,
                     ATime.wMinute, ATime.wSecond, ATime.wMilliseconds};
}

SYSTEMTIME ToSystemTime(const TDateTime& ATime) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(ATime.Year);
    st.wMonth = static_cast<WORD>(ATime.Month);
    st.wDay = static_cast<WORD>(ATime.Day);
    st.wHour = static_cast<WORD>(ATime.Hour);
    st.wMinute = static_cast<WORD>(ATime.Minute);
    st.wSecond = static_cast<WORD>(ATime.Second);
    st.wMilliseconds = static_cast<WORD>(ATime.Millisecond);
    return st;
}

std::string LocaleText(LCTYPE AType, const char* ADefault) {
    wchar_t buffer[8];
    int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, AType, buffer, 8);
    return length > 1 ? win32::Narrow(std::wstring_view(buffer, static_cast<std::size_t>(length - 1)))
                      : ADefault;
}

} // namespace

TDateTime SystemNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FromSystemTime(st);
}

TDateTime SystemUtcNow() {
    SYSTEMTIME st;
    GetSystemTime(&st);
    return FromSystemTime(st);
}

std::int64_t SystemUnixMilliseconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return ticks / 10000 - 11644473600000LL;
}

namespace {

SYSTEMTIME UniversalSystemTimeAt(std::int64_t AUnixMilliseconds) {
    // FILETIME counts 100 ns from 1601-01-01; 11644473600 s lie between the two epochs.
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(AUnixMilliseconds + 11644473600000LL) * 10000u;
    FILETIME file{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&file, &st);
    return st;
}

} // namespace

TDateTime LocalTimeAt(std::int64_t AUnixMilliseconds) {
    SYSTEMTIME utc = UniversalSystemTimeAt(AUnixMilliseconds);
    SYSTEMTIME local{};
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return FromSystemTime(utc);
    return FromSystemTime(local);
}

TDateTime UniversalTimeAt(std::int64_t AUnixMilliseconds) {
    return FromSystemTime(UniversalSystemTimeAt(AUnixMilliseconds));
}

TDateTime LocalToUniversal(const TDateTime& ALocal) {
    SYSTEMTIME local = ToSystemTime(ALocal);
    SYSTEMTIME utc{};
    // The time-zone rules of that date decide, daylight saving included.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc))
        return ALocal;
    return FromSystemTime(utc);
}

bool SetTimeZoneRule(const std::string&) {
    return false;
}

std::string DateSeparator() {
    return LocaleText(LOCALE_SDATE, "/");
}
std::string TimeSeparator() {
    return LocaleText(LOCALE_STIME, ":");
}

std::string SystemExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return win32::Narrow(std::wstring_view(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t CurrentThreadId() {
    return GetCurrentThreadId();
}

std::uint32_t SystemTickCount() {
    return GetTickCount();
}

void SystemSleep(std::uint32_t AMilliseconds) {
    ::Sleep(AMilliseconds);
}

std::uint64_t PeakMemoryUse() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize;
}

bool FileExists(const std::string& APath) {
    DWORD attributes = GetFileAttributesW(win32::Widen(APath).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& APath) {
    DWORD attributes = GetFileAttributesW(win32::Widen(APath).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::string& APath) {
    if (APath.empty())
        return false;
    std::string path = APath;
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    if (DirectoryExists(path))
        return true;
    std::size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' && !ForceDirectories(path.substr(0, cut)))
        return false;
    if (cut != std::string::npos && cut > 0 && path[cut - 1] == ':' &&
        !DirectoryExists(path.substr(0, cut + 1)))
        return false;
    return CreateDirectoryW(win32::Widen(path).c_str(), nullptr) || DirectoryExists(path);
}

bool RemoveFile(const std::string& APath) {
    return DeleteFileW(win32::Widen(APath).c_str()) != 0;
}

std::string ExpandFileName(const std::string& APath) {
    std::wstring wide = win32::Widen(APath);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return APath;
    std::wstring buffer(size, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
    return win32::Narrow(std::wstring_view(buffer.data(), length));
}

void SetCommandLineArguments(int, char**) {
    // The wide command line keeps every character; main's narrow argv would not.
    auto& store = ArgumentStore();
    store.clear();
    const std::vector<std::wstring> arguments = SplitWindowsCommandLine(GetCommandLineW());
    for (std::size_t i = 1; i < arguments.size(); ++i)
        store.push_back(win32::Narrow(arguments[i]));
}

} // namespace platform
