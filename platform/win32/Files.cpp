#include "platform/Files.h"
#include "platform/BoundedRead.h"
#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/RetryDeadline.h"
#include "platform/System.h"
#include "platform/win32/ReadChunk.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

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

TReadResult ReadWholeFile(const std::string& APath, std::string& AContent, std::uint64_t AMaxBytes) {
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
        if (AContent.size() > AMaxBytes) {
            AContent.clear();
            return TReadResult::TooLarge;
        }
    }
}

namespace {

// The attributes that belong to the file rather than to one copy of its bytes. Read-only is
// not among them: a read-only file is not replaced at all.
constexpr DWORD KKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Who may use a file and how it shows: what a replacement must keep.
struct TFileAccess {
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    PSID Owner = nullptr;
    PSID Group = nullptr;
    PACL Dacl = nullptr;
    bool Protected = false;
    DWORD Attributes = 0;
    TFileAccess() = default;
    TFileAccess(const TFileAccess&) = delete;
    TFileAccess& operator=(const TFileAccess&) = delete;
    ~TFileAccess() {
        if (Descriptor)
            LocalFree(Descriptor);
    }
};

enum class TModel : std::uint8_t { None, Read, Unreadable };

TModel ReadFileAccess(const std::string& APath, TFileAccess& AAccess) {
    const std::wstring path = win32::Widen(APath);
    AAccess.Attributes = GetFileAttributesW(path.c_str());
    if (AAccess.Attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND
                   ? TModel::None
                   : TModel::Unreadable;
    THandle file(CreateFileW(path.c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid() ||
        GetSecurityInfo(file.Get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &AAccess.Owner, &AAccess.Group, &AAccess.Dacl, nullptr,
                        &AAccess.Descriptor) != ERROR_SUCCESS)
        return TModel::Unreadable;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(AAccess.Descriptor, &control, &revision))
        return TModel::Unreadable;
    AAccess.Protected = (control & SE_DACL_PROTECTED) != 0;
    return TModel::Read;
}

// The DACL must be given: a file of secrets must not become readable to more people.
bool GiveDacl(HANDLE AFile, const TFileAccess& AAccess) {
    const SECURITY_INFORMATION dacl =
        DACL_SECURITY_INFORMATION |
        (AAccess.Protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return SetSecurityInfo(AFile, SE_FILE_OBJECT, dacl, nullptr, nullptr, AAccess.Dacl, nullptr) ==
           ERROR_SUCCESS;
}

// Owner and group only where this process may set them: that takes a privilege unless the
// process is to be the owner, and the file is this process's own either way.
void GiveOwner(const std::wstring& APath, const TFileAccess& AAccess) {
    THandle file(
        CreateFileW(APath.c_str(), WRITE_OWNER, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Valid())
        SetSecurityInfo(file.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                        AAccess.Owner, AAccess.Group, nullptr, nullptr);
}

// Through the handle: the DACL just given may not let this process open the file again.
bool GiveAttributes(HANDLE AFile, DWORD AAttributes) {
    FILE_BASIC_INFO info{};
    info.FileAttributes = AAttributes & KKeptAttributes;
    return info.FileAttributes == 0 ||
           SetFileInformationByHandle(AFile, FileBasicInfo, &info, sizeof info) != 0;
}

} // namespace

// Creates APath (which must not exist) with AContent, flushed to disk, with the access rights
// and attributes of AModelPath when that exists (given before the content is written).
bool WriteNewFile(const std::string& APath, std::string_view AContent, const std::string& AModelPath) {
    TFileAccess access;
    const TModel model = ReadFileAccess(AModelPath, access);
    if (model == TModel::Unreadable)
        return false;
    const std::wstring path = win32::Widen(APath);
    THandle file(CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return false;
    const bool modelled = model == TModel::Read;
    bool ok = (!modelled || GiveDacl(file.Get(), access)) &&
              WriteAll(file.Get(), AContent.data(), AContent.size()) && FlushFileBuffers(file.Get()) &&
              (!modelled || GiveAttributes(file.Get(), access.Attributes));
    ok = file.Close() && ok;
    if (ok && modelled)
        GiveOwner(path, access);
    if (!ok)
        DeleteFileW(path.c_str());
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

// Write-through, as the rename is: the new content was flushed already, and the flag asks the
// same of what the system carries over. Merge errors are not ignored: a replacement that
// cannot keep what belongs to the file fails, and the rename takes over.
bool SystemReplaceFile(const std::string& ATarget, const std::string& AReplacement) {
    return ReplaceFileW(win32::Widen(ATarget).c_str(), win32::Widen(AReplacement).c_str(), nullptr,
                        REPLACEFILE_WRITE_THROUGH, nullptr, nullptr) != 0;
}

bool RenameReplacing(const std::string& ASource, const std::string& ATarget) {
    return MoveFileExW(win32::Widen(ASource).c_str(), win32::Widen(ATarget).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {

// Holds the lock every writer of a log file takes around its append and its undo, so that an
// undo cuts exactly what its own write added. The locked byte lies far beyond any real end of
// the file: Windows' locks are mandatory, and readers of the log must not be kept out. Asked
// for without waiting, again and again until the deadline: a writer that hangs with the lock
// must not hang this one.
class TAppendLock {
public:
    TAppendLock(HANDLE AHandle, const TRetryDeadline& ADeadline) : FHandle(AHandle) {
        FOverlapped.OffsetHigh = KLockOffsetHigh;
        do
            FLocked = LockFileEx(FHandle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                                 &FOverlapped) != 0;
        while (!FLocked && GetLastError() == ERROR_LOCK_VIOLATION && ADeadline.Pause());
    }
    ~TAppendLock() {
        if (FLocked)
            UnlockFileEx(FHandle, 0, 1, 0, &FOverlapped);
    }
    TAppendLock(const TAppendLock&) = delete;
    TAppendLock& operator=(const TAppendLock&) = delete;
    bool Locked() const { return FLocked; }

private:
    static constexpr DWORD KLockOffsetHigh = 0x7FFFFFFF;
    HANDLE FHandle;
    OVERLAPPED FOverlapped{};
    bool FLocked = false;
};

// Appends under the lock, at the end as it is then, and cuts back to that end when the write
// fails.
TAppendResult AppendLocked(HANDLE AFile, std::string_view AContent, const TRetryDeadline& ADeadline) {
    TAppendLock lock(AFile, ADeadline);
    if (!lock.Locked())
        return TAppendResult::Busy;
    LARGE_INTEGER end{};
    if (!GetFileSizeEx(AFile, &end) || !SetFilePointerEx(AFile, end, nullptr, FILE_BEGIN))
        return TAppendResult::CannotWrite;
    if (WriteAll(AFile, AContent.data(), AContent.size()))
        return TAppendResult::Ok;
    // A full disk can take part of the content: nothing of it stays, or the cut line would
    // run into the next writer's.
    if (SetFilePointerEx(AFile, end, nullptr, FILE_BEGIN))
        SetEndOfFile(AFile);
    return TAppendResult::CannotWrite;
}

// Opens a log file for an append. Other writers, readers and a retention sweep share it. A
// sharing violation is waited out until the deadline: the process that has just moved a new
// day's file into place still holds it with delete access for a moment, and scanners open new
// files too. AError is the last failure's code.
HANDLE OpenForAppend(const std::wstring& APath, const TRetryDeadline& ADeadline, DWORD& AError) {
    for (;;) {
        HANDLE file =
            CreateFileW(APath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        AError = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (file != INVALID_HANDLE_VALUE || AError != ERROR_SHARING_VIOLATION || !ADeadline.Pause())
            return file;
    }
}

} // namespace

TAppendResult AppendToExistingFile(const std::string& APath, std::string_view AContent,
                                   std::uint32_t AWaitMilliseconds) {
    const TRetryDeadline deadline(AWaitMilliseconds);
    DWORD error = ERROR_SUCCESS;
    THandle file(OpenForAppend(win32::Widen(APath), deadline, error));
    if (!file.Valid()) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return TAppendResult::Missing;
        return error == ERROR_SHARING_VIOLATION ? TAppendResult::Busy : TAppendResult::CannotOpen;
    }
    const TAppendResult result = AppendLocked(file.Get(), AContent, deadline);
    const bool closed = file.Close();
    return result == TAppendResult::Ok && !closed ? TAppendResult::CannotWrite : result;
}

TAppendResult AppendToNewFile(const std::string& APath, std::string_view AContent) {
    // Written whole beside the file and only then given its name, by a move that never
    // replaces: whoever opens the file finds its first line (the header) already there.
    const std::string temporary = TemporaryNameBeside(APath);
    const std::wstring path = win32::Widen(temporary);
    THandle file(CreateNew(temporary));
    if (!file.Valid()) {
        DWORD error = GetLastError();
        return error == ERROR_PATH_NOT_FOUND ? TAppendResult::Missing : TAppendResult::CannotOpen;
    }
    const bool written = WriteAll(file.Get(), AContent.data(), AContent.size());
    TAppendResult result = TAppendResult::CannotWrite;
    if (file.Close() && written) {
        if (MoveFileExW(path.c_str(), win32::Widen(APath).c_str(), 0))
            return TAppendResult::Ok;
        const DWORD error = GetLastError();
        result = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? TAppendResult::Exists
                                                                             : TAppendResult::CannotOpen;
    }
    DeleteFileW(path.c_str());
    return result;
}

struct TAppendLockHold::TState {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    std::unique_ptr<TAppendLock> Lock;
};

TAppendLockHold::TAppendLockHold(const std::string& APath) : FState(std::make_unique<TState>()) {
    const TRetryDeadline now(0);
    DWORD error = ERROR_SUCCESS;
    FState->Handle = OpenForAppend(win32::Widen(APath), now, error);
    if (FState->Handle != INVALID_HANDLE_VALUE)
        FState->Lock = std::make_unique<TAppendLock>(FState->Handle, now);
}

TAppendLockHold::~TAppendLockHold() {
    FState->Lock.reset();
    if (FState->Handle != INVALID_HANDLE_VALUE)
        CloseHandle(FState->Handle);
}

bool TAppendLockHold::Active() const {
    return FState->Lock && FState->Lock->Locked();
}

// ---------------------------------------------------------------------------------------
// THeldFile

void WalkStep(const std::string& AReached);
bool PlainStepName(const std::string& AName);

namespace {

// The native calls a walk needs: Win32 opens no name relative to a folder's handle, and Wine
// refuses its rename relative to one. Looked up in ntdll, which every process has loaded.
struct TNative {
    using TCreate = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*,
                                  ULONG, ULONG, ULONG, ULONG, void*, ULONG);
    using TSetInformation = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
    using TToError = ULONG(WINAPI*)(LONG);
    TCreate Create = nullptr;
    TSetInformation SetInformation = nullptr;
    TToError ToError = nullptr;
};

template <typename T> T NativeFunction(const char* AName) {
    return reinterpret_cast<T>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), AName)));
}

const TNative& Native() {
    static const TNative native = [] {
        TNative result;
        result.Create = NativeFunction<TNative::TCreate>("NtCreateFile");
        result.SetInformation = NativeFunction<TNative::TSetInformation>("NtSetInformationFile");
        result.ToError = NativeFunction<TNative::TToError>("RtlNtStatusToDosError");
        return result;
    }();
    return native;
}

constexpr LONG KStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG KStatusReparsePointEncountered = static_cast<LONG>(0xC000050B);
// ERROR_REPARSE_POINT_ENCOUNTERED, which the cross compiler's headers lack.
constexpr DWORD KReparsePointEncountered = 4395;

ULONG ErrorOf(LONG AStatus) {
    return Native().ToError ? Native().ToError(AStatus) : ERROR_INVALID_FUNCTION;
}

// Opens AName of the folder AFolder relative to its handle, never following a reparse point:
// the last name's is opened itself, and where the system has OBJ_DONT_REPARSE any other
// reparse on the way is refused. Systems before Windows 10
// 1709 refuse the flag as an invalid parameter; they are asked without it from then on.
HANDLE OpenRelative(HANDLE AFolder, const std::wstring& AName, DWORD AAccess, DWORD ASharing, DWORD& AError) {
    static std::atomic<bool> dontReparse{true};
    const TNative& native = Native();
    if (!native.Create) {
        AError = ERROR_PROC_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING name{static_cast<USHORT>(AName.size() * sizeof(wchar_t)),
                        static_cast<USHORT>(AName.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(AName.c_str())};
    for (;;) {
        const bool strict = dontReparse;
        OBJECT_ATTRIBUTES attributes{};
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | (strict ? OBJ_DONT_REPARSE : 0),
                                   AFolder, nullptr);
        IO_STATUS_BLOCK io{};
        HANDLE handle = nullptr;
        const LONG status =
            native.Create(&handle, AAccess | SYNCHRONIZE, &attributes, &io, nullptr, 0, ASharing, FILE_OPEN,
                          FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        if (status >= 0)
            return handle;
        if (strict && status == KStatusInvalidParameter) {
            dontReparse = false;
            continue;
        }
        AError = status == KStatusReparsePointEncountered ? KReparsePointEncountered : ErrorOf(status);
        return INVALID_HANDLE_VALUE;
    }
}

// Renames the file of AHandle to AName in the folder of AFolder's handle, replacing a file of
// that name; no name is resolved from the root.
bool RenameRelative(HANDLE AHandle, HANDLE AFolder, const std::wstring& AName, DWORD& AError) {
    const TNative& native = Native();
    if (!native.SetInformation) {
        AError = ERROR_PROC_NOT_FOUND;
        return false;
    }
    const std::size_t bytes = AName.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = AFolder;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, AName.data(), bytes);
    IO_STATUS_BLOCK io{};
    const LONG status =
        native.SetInformation(AHandle, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
    if (status < 0)
        AError = ErrorOf(status);
    return status >= 0;
}

std::int64_t UnixMillisecondsOf(const LARGE_INTEGER& ATime) {
    return ATime.QuadPart == 0 ? 0 : ATime.QuadPart / 10000 - 11644473600000LL;
}

// When the entry of AHandle last changed; 0 when unknown.
std::int64_t LastChangeOf(HANDLE AHandle) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(AHandle, FileBasicInfo, &basic, sizeof basic))
        return 0;
    return UnixMillisecondsOf(basic.LastWriteTime);
}

} // namespace

struct THeldFile::TState {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    // The folder the entry was found in, and its name there (taken files).
    HANDLE Folder = INVALID_HANDLE_VALUE;
    std::wstring Name;
    std::string Path;
    TStatus Status = TStatus::Failed;
    TFound Found = TFound::Nothing;
    std::string ErrorText;
    DWORD Error = 0;
    bool Created = false;
    bool Renamed = false;
    bool Proved = false;
    std::uint32_t Links = 1;
    std::int64_t LastChange = 0;

    ~TState() {
        if (Handle != INVALID_HANDLE_VALUE) {
            if (Created && !Renamed)
                MarkForDeletion();
            CloseHandle(Handle);
        }
        if (Folder != INVALID_HANDLE_VALUE)
            CloseHandle(Folder);
    }

    bool Fail() { return Fail(GetLastError()); }
    bool Fail(DWORD AError) {
        Error = AError;
        ErrorText = SysErrorMessage(AError);
        return false;
    }

    bool Refuse(TFound AFound) {
        Status = TStatus::Refused;
        Found = AFound;
        return false;
    }

    bool NotProved() {
        ErrorText = "the entry is not a regular file of its folder: it is left where it is";
        return false;
    }

    // Deleted when the handle is closed, whatever name the file has by then. A read-only
    // file (a downloader's or an operator's doing) gives way first, unless it has other names:
    // they share the attribute.
    bool MarkForDeletion() {
        FILE_BASIC_INFO basic{};
        if (Links == 1 && GetFileInformationByHandleEx(Handle, FileBasicInfo, &basic, sizeof basic) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
            basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            if (basic.FileAttributes == 0)
                basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(Handle, FileBasicInfo, &basic, sizeof basic);
        }
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        return SetFileInformationByHandle(Handle, FileDispositionInfo, &disposition, sizeof disposition) !=
                   0 ||
               Fail();
    }

    // Lets the handle of an entry that is not to be kept go.
    void Drop(HANDLE& AHandle) {
        CloseHandle(AHandle);
        AHandle = INVALID_HANDLE_VALUE;
    }
};

namespace {

// Shared for reading only: nobody else can write, rename or delete the file while it is held.
constexpr DWORD KHeldSharing = FILE_SHARE_READ;

// A change less than the settle time ago, or in the future by as much (a clock that was
// set back), means a writer may still be at work.
bool Settled(std::int64_t ALastChange) {
    const std::int64_t age = UnixMilliseconds() - ALastChange;
    const std::int64_t settle = THeldFile::KSettleSeconds * 1000LL;
    return ALastChange == 0 || age >= settle || age <= -settle;
}

bool MissingError(DWORD AError) {
    return AError == ERROR_FILE_NOT_FOUND || AError == ERROR_PATH_NOT_FOUND;
}

// The final path of what a handle leads to, as the system resolves it.
std::wstring FinalPath(HANDLE AHandle) {
    std::vector<wchar_t> buffer(1024);
    for (;;) {
        const DWORD size =
            GetFinalPathNameByHandleW(AHandle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0)
            return {};
        if (size < buffer.size())
            return std::wstring(buffer.data(), size);
        buffer.resize(size + 1);
    }
}

bool SamePath(const std::wstring& A, const std::wstring& B) {
    return !A.empty() && CompareStringOrdinal(A.c_str(), static_cast<int>(A.size()), B.c_str(),
                                              static_cast<int>(B.size()), TRUE) == CSTR_EQUAL;
}

// Judges what AHandle, opened as AName of the held folder without following it, leads to:
// first where it lies (Wine shows a link of the Linux file system as what it leads to), then
// what it is. False, with the state refused or failed, when it is not what the step wants.
bool Examine(THeldFile::TState& AState, HANDLE AHandle, const std::wstring& AName, bool AFolder) {
    if (!SamePath(FinalPath(AHandle), FinalPath(AState.Folder) + L"\\" + AName))
        return AState.Refuse(THeldFile::TFound::Outside);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(AHandle, &info))
        return AState.Fail();
    THeldFile::TEntryFacts facts;
    facts.Link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.Folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.OnDisk = GetFileType(AHandle) == FILE_TYPE_DISK;
    facts.Links = info.nNumberOfLinks;
    AState.Links = info.nNumberOfLinks;
    const THeldFile::TFound found = THeldFile::Judge(facts, AFolder);
    return found == THeldFile::TFound::Nothing || AState.Refuse(found);
}

// Opens the entry AName of the held folder relative to its handle. An entry another process
// holds is Busy, and when it last changed is read all the same (attribute access alone is
// not subject to sharing).
HANDLE OpenStep(THeldFile::TState& AState, const std::wstring& AName, DWORD AAccess, DWORD ASharing) {
    DWORD error = 0;
    HANDLE handle = OpenRelative(AState.Folder, AName, AAccess, ASharing, error);
    if (handle != INVALID_HANDLE_VALUE)
        return handle;
    AState.Fail(error);
    if (MissingError(error)) {
        AState.Status = THeldFile::TStatus::Missing;
    } else if (error == KReparsePointEncountered) {
        AState.Refuse(THeldFile::TFound::Link);
    } else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        AState.Status = THeldFile::TStatus::Busy;
        HANDLE attributes = OpenRelative(AState.Folder, AName, FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, error);
        if (attributes != INVALID_HANDLE_VALUE) {
            AState.LastChange = LastChangeOf(attributes);
            CloseHandle(attributes);
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Without the right to delete: a folder some process works in (its current folder) would
// refuse it, and the folder is never removed through this handle.
constexpr DWORD KFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Enters the folder AName of the held folder. What is not a plain folder lying there is
// closed and left as it is.
bool EnterFolder(THeldFile::TState& AState, const std::wstring& AName) {
    HANDLE next = OpenStep(AState, AName, KFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (next == INVALID_HANDLE_VALUE)
        return false;
    if (!Examine(AState, next, AName, true)) {
        AState.Drop(next);
        return false;
    }
    AState.Drop(AState.Folder);
    AState.Folder = next;
    return true;
}

// Opens the file AName of the held folder. Only a regular file that lies there is kept (one
// with a second name is refused, but may be set aside within the folder); anything else is
// closed and left as it is.
void OpenFile(THeldFile::TState& AState, const std::wstring& AName, THeldFile::TPurpose APurpose) {
    AState.Name = AName;
    const DWORD access = APurpose == THeldFile::TPurpose::Install
                             ? GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES
                             : GENERIC_READ;
    AState.Handle = OpenStep(AState, AName, access, KHeldSharing);
    if (AState.Handle == INVALID_HANDLE_VALUE)
        return;
    const bool examined = Examine(AState, AState.Handle, AName, false);
    if (!examined && AState.Found != THeldFile::TFound::HardLinked) {
        AState.Drop(AState.Handle);
        return;
    }
    AState.Proved = true;
    AState.LastChange = LastChangeOf(AState.Handle);
    if (examined)
        AState.Status = Settled(AState.LastChange) ? THeldFile::TStatus::Held : THeldFile::TStatus::Busy;
}

} // namespace

THeldFile::THeldFile(std::unique_ptr<TState> AState) : FState(std::move(AState)) {}
THeldFile::THeldFile(THeldFile&&) noexcept = default;
THeldFile& THeldFile::operator=(THeldFile&&) noexcept = default;
THeldFile::~THeldFile() = default;

THeldFile THeldFile::Take(const std::string& ARoot, const std::vector<std::string>& ASteps,
                          TPurpose APurpose) {
    auto state = std::make_unique<TState>();
    TState& s = *state;
    // The path names the entry reached so far: what is refused is named as found.
    s.Path = ARoot;
    const auto reach = [&s](const std::string& AStep) {
        s.Path += (s.Path.empty() || s.Path.back() == '\\' ? "" : "\\") + AStep;
    };
    if (ASteps.empty() || !std::all_of(ASteps.begin(), ASteps.end(), PlainStepName)) {
        s.ErrorText = "the path to walk is not a list of plain names";
        return THeldFile(std::move(state));
    }
    // The trusted folder is the one name resolved from the root.
    std::wstring root = win32::Widen(ARoot);
    while (root.size() > 3 && root.back() == L'\\')
        root.pop_back();
    s.Folder =
        CreateFileW(root.c_str(), KFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (s.Folder == INVALID_HANDLE_VALUE) {
        s.Fail();
        s.Status = MissingError(s.Error) ? TStatus::Missing : TStatus::Failed;
        return THeldFile(std::move(state));
    }
    WalkStep(s.Path);
    for (std::size_t i = 0; i + 1 < ASteps.size(); ++i) {
        reach(ASteps[i]);
        if (!EnterFolder(s, win32::Widen(ASteps[i])))
            return THeldFile(std::move(state));
        WalkStep(s.Path);
    }
    reach(ASteps.back());
    OpenFile(s, win32::Widen(ASteps.back()), APurpose);
    return THeldFile(std::move(state));
}

THeldFile THeldFile::CreateBeside(const std::string& ATarget) {
    auto state = std::make_unique<TState>();
    state->Path = TemporaryNameBeside(ATarget);
    // SYSTEM and Administrators only, nothing inherited from the folder: the bytes of an
    // update nobody has checked yet are nobody else's business.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        state->Fail();
        return THeldFile(std::move(state));
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    state->Handle = CreateFileW(win32::Widen(state->Path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (state->Handle == INVALID_HANDLE_VALUE) {
        SetLastError(error);
        state->Fail();
        return THeldFile(std::move(state));
    }
    state->Created = true;
    state->Proved = true;
    state->Status = TStatus::Held;
    return THeldFile(std::move(state));
}

THeldFile::TStatus THeldFile::Status() const {
    return FState->Status;
}

THeldFile::TFound THeldFile::Found() const {
    return FState->Found;
}

const std::string& THeldFile::ErrorText() const {
    return FState->ErrorText;
}

bool THeldFile::TransientFailure() const {
    const DWORD error = FState->Error;
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE;
}

bool THeldFile::Proved() const {
    return FState->Proved;
}

std::int64_t THeldFile::LastChange() const {
    return FState->LastChange;
}

const std::string& THeldFile::Path() const {
    return FState->Path;
}

std::uint64_t THeldFile::Size() const {
    LARGE_INTEGER size{};
    if (FState->Status != TStatus::Held || !GetFileSizeEx(FState->Handle, &size))
        return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::intptr_t THeldFile::NativeHandle() const {
    return reinterpret_cast<std::intptr_t>(FState->Handle);
}

bool THeldFile::Write(std::string_view AContent) {
    TState& state = *FState;
    if (state.Status != TStatus::Held || !state.Created)
        return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(state.Handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(state.Handle) ||
        !WriteAll(state.Handle, AContent.data(), AContent.size()) || !FlushFileBuffers(state.Handle))
        return state.Fail();
    return true;
}

bool THeldFile::ReadAll(std::string& AContent, std::uint64_t AMaxBytes) {
    AContent.clear();
    TState& state = *FState;
    if (state.Status != TStatus::Held)
        return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(state.Handle, start, nullptr, FILE_BEGIN))
        return state.Fail();
    return ReadWhole(ReadChunkOf(state.Handle), AContent, AMaxBytes, state.ErrorText,
                     [&] { return state.Fail(); });
}

namespace {

// Renames the file of AHandle to the full path ATarget.
bool RenameByHandle(HANDLE AHandle, const std::wstring& ATarget) {
    const std::size_t bytes = ATarget.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, ATarget.data(), bytes);
    return SetFileInformationByHandle(AHandle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) !=
           0;
}

} // namespace

bool THeldFile::RenameTo(const std::string& ATarget) {
    TState& state = *FState;
    if (state.Status != TStatus::Held)
        return false;
    // Through the handle: a rename by name would be refused by our own sharing, and could
    // reach another file.
    const std::wstring target = win32::Widen(ATarget);
    if (!FlushFileBuffers(state.Handle) && state.Created)
        return state.Fail();
    // A read-only file in the way (an operator's copy) would refuse every replace.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (!RenameByHandle(state.Handle, target))
        return state.Fail();
    state.Path = ATarget;
    state.Renamed = true;
    return true;
}

bool THeldFile::RenameInFolder(const std::string& ANewName) {
    TState& state = *FState;
    if (!state.Proved || state.Handle == INVALID_HANDLE_VALUE || state.Folder == INVALID_HANDLE_VALUE ||
        !PlainStepName(ANewName))
        return state.NotProved();
    // Relative to the held folder: where the system refuses that, the entry stays.
    DWORD error = 0;
    if (!RenameRelative(state.Handle, state.Folder, win32::Widen(ANewName), error))
        return state.Fail(error);
    const std::size_t nameLength = win32::Narrow(state.Name).size();
    state.Path = state.Path.substr(0, state.Path.size() - nameLength) + ANewName;
    state.Name.clear();
    state.Drop(state.Handle);
    state.Status = TStatus::Failed;
    state.Proved = false;
    return true;
}

bool THeldFile::Remove() {
    TState& state = *FState;
    if (!state.Proved || state.Handle == INVALID_HANDLE_VALUE)
        return state.NotProved();
    const bool removed = state.MarkForDeletion();
    state.Drop(state.Handle);
    state.Status = TStatus::Failed;
    state.Proved = false;
    return removed;
}

void THeldFile::Release() {
    auto released = std::make_unique<TState>();
    released->Path = FState->Path;
    FState = std::move(released);
}

bool LimitFileSizesOfThisProcess(std::uint64_t) {
    return false;
}

namespace {

// Wine's translation of a path between its Windows and its Linux form; empty outside Wine.
std::string WineUnixPath(const std::string& APath) {
    using TUnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<TUnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(win32::Widen(APath).c_str()) : nullptr;
    if (!name)
        return {};
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::wstring WineDosPath(const char* AUnixPath) {
    using TDosName = WCHAR*(CDECL*)(LPCSTR);
    const auto dosName = reinterpret_cast<TDosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    WCHAR* name = dosName ? dosName(AUnixPath) : nullptr;
    if (!name)
        return {};
    std::wstring result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs Linux's mv and ln through Wine, which starts a Linux program as it is; Wine's sharing
// rules do not reach them, as they do not reach a user who turns a held folder into a mount
// point.
bool LinkUnderWine(const std::string& ALink, const std::string& ATarget) {
    const std::string link = WineUnixPath(ALink), target = WineUnixPath(ATarget);
    const std::wstring shell = WineDosPath("/bin/sh");
    if (link.empty() || target.empty() || shell.empty())
        return false;
    const std::string script =
        "if [ -e \"$1\" ] || [ -L \"$1\" ]; then mv \"$1\" \"$1.moved\" || exit 1; fi; ln -s \"$2\" \"$1\"";
    std::wstring command =
        win32::Widen(WindowsCommandLine(win32::Narrow(shell), {"-c", script, "sh", link, target}));
    const auto present = [](const std::string& APath) {
        return GetFileAttributesW(win32::Widen(APath).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    const bool existed = present(ALink);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Wine neither waits for a Linux program nor reports its exit code: its work is looked for.
    for (int waited = 0; waited < 10000; waited += 20) {
        if ((!existed || present(ALink + ".moved")) && present(ALink))
            return true;
        ::Sleep(20);
    }
    return false;
}

} // namespace

bool MakeFolderLink(const std::string& ALink, const std::string& ATarget) {
    // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (Windows 10 1703, developer mode).
    constexpr DWORD KUnprivilegedLink = 0x2;
    if (!WineUnixPath(ATarget).empty())
        return LinkUnderWine(ALink, ATarget);
    const std::wstring link = win32::Widen(ALink);
    if (!MoveFileExW(link.c_str(), (link + L".moved").c_str(), 0) && !MissingError(GetLastError()))
        return false;
    return CreateSymbolicLinkW(win32::Widen(ALink).c_str(), win32::Widen(ATarget).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | KUnprivilegedLink) != 0;
}

bool SetUnusualFileAccess(const std::string& APath) {
    static constexpr wchar_t KDacl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    const std::wstring path = win32::Widen(APath);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(KDacl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const bool set = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    // Wine keeps no DACL as set: it maps it to the Unix mode and renders that back.
    return set && SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0 &&
           FileAccessText(APath).find(win32::Narrow(KDacl)) != std::string::npos;
}

std::string FileAccessText(const std::string& APath) {
    TFileAccess access;
    if (ReadFileAccess(APath, access) != TModel::Read)
        return {};
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            access.Descriptor, SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
            nullptr))
        return {};
    std::string result = win32::Narrow(text);
    LocalFree(text);
    char attributes[16];
    std::snprintf(attributes, sizeof attributes, " %08lx",
                  static_cast<unsigned long>(access.Attributes & KKeptAttributes));
    return result + attributes;
}

// ---------------------------------------------------------------------------------------
// TFileHold

struct TFileHold::TState {
    std::wstring Path;
    HANDLE Handle = INVALID_HANDLE_VALUE;
    DWORD Attributes = INVALID_FILE_ATTRIBUTES;
    bool Marked = false;
};

TFileHold::TFileHold(const std::string& APath, TKind AKind) : FState(std::make_unique<TState>()) {
    FState->Path = win32::Widen(APath);
    if (AKind == TKind::Writing) {
        FState->Handle = CreateFileW(FState->Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return;
    }
    if (AKind == TKind::Exclusive) {
        FState->Handle = CreateFileW(FState->Path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return;
    }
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
