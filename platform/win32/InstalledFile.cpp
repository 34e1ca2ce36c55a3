#include "platform/InstalledFile.h"
#include "platform/BoundedRead.h"
#include "platform/Exception.h"
#include "platform/System.h"
#include "platform/win32/ReadChunk.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <aclapi.h>

namespace platform {

struct TInstalledFile::TState {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    TStatus Status = TStatus::Failed;
    std::string ErrorText;

    ~TState() {
        if (Handle != INVALID_HANDLE_VALUE)
            CloseHandle(Handle);
    }
    bool Fail(DWORD AError) {
        ErrorText = SysErrorMessage(AError);
        return false;
    }
};

TInstalledFile::TInstalledFile(std::unique_ptr<TState> AState) : FState(std::move(AState)) {}
TInstalledFile::TInstalledFile(TInstalledFile&&) noexcept = default;
TInstalledFile& TInstalledFile::operator=(TInstalledFile&&) noexcept = default;
TInstalledFile::~TInstalledFile() = default;

TInstalledFile TInstalledFile::Open(const std::string& APath) {
    auto state = std::make_unique<TState>();
    // Shared for reading only: the loader and readers may open it, nobody may change it. A
    // folder opens too (backup semantics), to be told apart from a file that cannot be read.
    state->Handle = CreateFileW(win32::Widen(APath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD error = GetLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (state->Handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(state->Handle, &info))
        state->Status = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TStatus::Missing : TStatus::Held;
    else if (state->Handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_NOT_FOUND)
        state->Status = TStatus::Missing;
    else
        state->Fail(state->Handle == INVALID_HANDLE_VALUE ? error : GetLastError());
    return TInstalledFile(std::move(state));
}

TInstalledFile::TStatus TInstalledFile::Status() const {
    return FState->Status;
}

const std::string& TInstalledFile::ErrorText() const {
    return FState->ErrorText;
}

bool TInstalledFile::ReadAll(std::string& AContent, std::uint64_t AMaxBytes) {
    AContent.clear();
    TState& state = *FState;
    if (state.Status != TStatus::Held)
        return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(state.Handle, start, nullptr, FILE_BEGIN))
        return state.Fail(GetLastError());
    return ReadWhole(ReadChunkOf(state.Handle), AContent, AMaxBytes, state.ErrorText,
                     [&] { return state.Fail(GetLastError()); });
}

void TInstalledFile::Release() {
    FState = std::make_unique<TState>();
}

bool GiveFolderSecurity(const THeldFile& AFile, std::string& AError) {
    // The held file shares nothing, but the right to change its DACL is not subject to
    // sharing: it is opened again through the held handle, never by its name.
    const auto held = reinterpret_cast<HANDLE>(AFile.NativeHandle());
    HANDLE file = ReOpenFile(held, READ_CONTROL | WRITE_DAC, 0, 0);
    if (file == INVALID_HANDLE_VALUE) {
        AError = SysErrorMessage(GetLastError());
        return false;
    }
    // An empty DACL that is not protected: the ACEs the folder passes on, and nothing else.
    ACL empty;
    DWORD result = InitializeAcl(&empty, sizeof empty, ACL_REVISION) ? ERROR_SUCCESS : GetLastError();
    if (result == ERROR_SUCCESS)
        result = SetSecurityInfo(file, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &empty, nullptr);
    CloseHandle(file);
    if (result != ERROR_SUCCESS)
        AError = SysErrorMessage(result);
    return result == ERROR_SUCCESS;
}

namespace {

// The long form of a path (short 8.3 names made long) where the file exists, else the path.
std::wstring LongPath(const std::string& APath) {
    const std::wstring path = win32::Widen(ExpandFileName(APath));
    const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (size == 0)
        return path;
    std::wstring buffer(size, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), size);
    return length == 0 || length >= size ? path : buffer.substr(0, length);
}

} // namespace

bool SameFilePath(const std::string& A, const std::string& B) {
    const std::wstring a = LongPath(A), b = LongPath(B);
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

} // namespace platform
