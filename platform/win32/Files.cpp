#include "platform/Files.h"
#include "platform/System.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

class THandle {
public:
    explicit THandle(HANDLE AHandle) : FHandle(AHandle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return FHandle; }
    bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
    bool Close() {
        HANDLE handle = FHandle;
        FHandle = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
    }

private:
    HANDLE FHandle;
};

bool WriteAll(HANDLE AHandle, const char* AData, std::size_t ASize) {
    while (ASize > 0) {
        DWORD chunk = ASize > 0x100000 ? 0x100000 : static_cast<DWORD>(ASize);
        DWORD written = 0;
        if (!WriteFile(AHandle, AData, chunk, &written, nullptr) || written == 0)
            return false;
        AData += written;
        ASize -= written;
    }
    return true;
}

HANDLE CreateNew(const std::string& APath) {
    return CreateFileW(win32::Widen(APath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::string_view FileNameDelimiters() {
    return "\\:";
}

std::uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

TReadResult ReadWholeFile(const std::string& APath, std::string& AContent) {
    AContent.clear();
    if (APath.empty())
        return TReadResult::Missing;
    THandle file(CreateFileW(win32::Widen(APath).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? TReadResult::Missing
                                                                                : TReadResult::Unreadable;
    }
    char buffer[65536];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(file.Get(), buffer, sizeof buffer, &count, nullptr)) {
            AContent.clear();
            return TReadResult::Unreadable;
        }
        if (count == 0)
            return TReadResult::Ok;
        AContent.append(buffer, count);
    }
}

// Creates APath (which must not exist) with AContent, flushed to disk.
bool WriteNewFile(const std::string& APath, std::string_view AContent, const std::string&) {
    THandle file(CreateNew(APath));
    if (!file.Valid())
        return false;
    bool ok = WriteAll(file.Get(), AContent.data(), AContent.size()) && FlushFileBuffers(file.Get());
    ok = file.Close() && ok;
    if (!ok)
        DeleteFileW(win32::Widen(APath).c_str());
    return ok;
}

bool CopyToNewFile(const std::string& ASource, const std::string& ATarget) {
    // Our own copy rather than the system's: it must not carry the source's attributes
    // (a read-only staged file would give a read-only installed one).
    THandle source(CreateFileW(win32::Widen(ASource).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source.Valid())
        return false;
    THandle target(CreateNew(ATarget));
    if (!target.Valid())
        return false;
    bool ok = true;
    char buffer[65536];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(source.Get(), buffer, sizeof buffer, &count, nullptr)) {
            ok = false;
            break;
        }
        if (count == 0)
            break;
        if (!WriteAll(target.Get(), buffer, count)) {
            ok = false;
            break;
        }
    }
    ok = ok && FlushFileBuffers(target.Get());
    ok = target.Close() && ok;
    if (!ok)
        DeleteFileW(win32::Widen(ATarget).c_str());
    return ok;
}

bool RenameReplacing(const std::string& ASource, const std::string& ATarget) {
    return MoveFileExW(win32::Widen(ASource).c_str(), win32::Widen(ATarget).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

struct TFileHold::TState {
    std::wstring Path;
    HANDLE Handle = INVALID_HANDLE_VALUE;
    DWORD Attributes = INVALID_FILE_ATTRIBUTES;
    bool Marked = false;
};

TFileHold::TFileHold(const std::string& APath, TKind AKind) : FState(std::make_unique<TState>()) {
    FState->Path = win32::Widen(APath);
    if (AKind == TKind::Locked) {
        // As a running program holds its executable: others may read it, not delete it.
        FState->Handle = CreateFileW(FState->Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return;
    }
    FState->Attributes = GetFileAttributesW(FState->Path.c_str());
    if (FState->Attributes != INVALID_FILE_ATTRIBUTES)
        FState->Marked =
            SetFileAttributesW(FState->Path.c_str(), FState->Attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

TFileHold::~TFileHold() {
    if (FState->Handle != INVALID_HANDLE_VALUE)
        CloseHandle(FState->Handle);
    if (FState->Marked)
        SetFileAttributesW(FState->Path.c_str(), FState->Attributes);
}

bool TFileHold::Active() const {
    return FState->Handle != INVALID_HANDLE_VALUE || FState->Marked;
}

} // namespace platform
