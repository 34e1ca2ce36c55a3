#include "platform/ProcessLock.h"
#include "platform/Exception.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace platform {

namespace {

// Owned by the Administrators and open to SYSTEM and Administrators only.
constexpr wchar_t KDescriptor[] = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";

// Whether the object's owner is SYSTEM or the Administrators, which no other account can
// make itself.
bool OwnedByAdministration(HANDLE AObject) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(AObject, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool trusted = owner && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                                   IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    LocalFree(descriptor);
    return trusted;
}

template <typename T> T Kernel32Function(const char* AName) {
    return reinterpret_cast<T>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), AName)));
}

// Creates the private namespace of the suite's locks, or opens it when it exists. Null where the
// system has none (Wine has no boundary descriptors), and then AError is empty; else it says why.
HANDLE MakePrivateNamespace(SECURITY_ATTRIBUTES& AAttributes, std::string& AError) {
    using TCreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
    using TAddSid = BOOL(WINAPI*)(HANDLE*, PSID);
    using TDeleteBoundary = VOID(WINAPI*)(HANDLE);
    using TCreateNamespace = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
    using TOpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
    const auto createBoundary = Kernel32Function<TCreateBoundary>("CreateBoundaryDescriptorW");
    const auto addSid = Kernel32Function<TAddSid>("AddSIDToBoundaryDescriptor");
    const auto deleteBoundary = Kernel32Function<TDeleteBoundary>("DeleteBoundaryDescriptor");
    const auto createNamespace = Kernel32Function<TCreateNamespace>("CreatePrivateNamespaceW");
    const auto openNamespace = Kernel32Function<TOpenNamespace>("OpenPrivateNamespaceW");
    HANDLE boundary = createBoundary && addSid && deleteBoundary && createNamespace && openNamespace
                          ? createBoundary(L"Vanteo", 0)
                          : nullptr;
    if (!boundary)
        return nullptr;
    // Every SID of a boundary must be in the creator's token: SYSTEM's and an elevated
    // administrator's both hold the Administrators group, no other account's does.
    HANDLE space = nullptr;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
        addSid(&boundary, administrators)) {
        space = createNamespace(&AAttributes, boundary, L"Vanteo");
        if (!space && GetLastError() == ERROR_ALREADY_EXISTS)
            space = openNamespace(boundary, L"Vanteo");
    }
    if (!space)
        AError = "private namespace Vanteo: " + SysErrorMessage(GetLastError());
    deleteBoundary(boundary);
    return space;
}

// The private namespace, made once and kept for the life of the process: its objects live
// while one of its handles does.
HANDLE PrivateNamespace(SECURITY_ATTRIBUTES& AAttributes, std::string& AError) {
    static SRWLOCK lock = SRWLOCK_INIT;
    static bool made = false;
    static HANDLE space = nullptr;
    static std::string error;
    AcquireSRWLockExclusive(&lock);
    if (!made) {
        made = true;
        space = MakePrivateNamespace(AAttributes, error);
    }
    HANDLE result = space;
    AError = error;
    ReleaseSRWLockExclusive(&lock);
    return result;
}

// What a try of the lock AName found, with the mutex when one was opened.
struct TTry {
    HANDLE Mutex = nullptr;
    TProcessLock::TFacts Facts;
    std::string Name;
    std::string Error;
};

TTry TryLock(const std::string& AName) {
    TTry attempt;
    attempt.Name = AName;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(KDescriptor, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        attempt.Error = SysErrorMessage(GetLastError());
        return attempt;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const bool privateSpace =
        PrivateNamespace(attributes, attempt.Error) != nullptr || !attempt.Error.empty();
    attempt.Name = (privateSpace ? "Vanteo\\" : "Global\\Vanteo.") + AName;
    TProcessLock::TFacts& facts = attempt.Facts;
    if (attempt.Error.empty()) {
        attempt.Mutex = CreateMutexW(&attributes, FALSE, win32::Widen(attempt.Name).c_str());
        const DWORD error = GetLastError();
        facts.Opened = attempt.Mutex != nullptr;
        facts.Existed = error == ERROR_ALREADY_EXISTS;
        if (!facts.Opened)
            attempt.Error = SysErrorMessage(error);
    }
    LocalFree(descriptor);
    facts.Own = facts.Opened && (!facts.Existed || OwnedByAdministration(attempt.Mutex));
    if (facts.Own) {
        // WAIT_ABANDONED: its holder ended without releasing it.
        const DWORD wait = WaitForSingleObject(attempt.Mutex, 0);
        facts.Held = wait == WAIT_TIMEOUT;
        facts.Opened = wait != WAIT_FAILED;
        if (wait == WAIT_FAILED)
            attempt.Error = SysErrorMessage(GetLastError());
    }
    return attempt;
}

} // namespace

struct TProcessLock::TState {
    HANDLE Mutex = nullptr;
};

TProcessLock::TProcessLock(std::string AName) : FName(std::move(AName)), FState(std::make_unique<TState>()) {}

TProcessLock::~TProcessLock() {
    Release();
}

TProcessLock::TResult TProcessLock::TryAcquire(std::string& AError) {
    if (FState->Mutex)
        return TResult::Acquired;
    const TTry attempt = TryLock(FName);
    const TResult result = Judge(attempt.Facts);
    if (result == TResult::Acquired) {
        FState->Mutex = attempt.Mutex;
        return result;
    }
    if (result == TResult::Unavailable)
        AError =
            attempt.Name + ": " +
            (attempt.Error.empty() ? std::string("the lock was made by another account") : attempt.Error);
    if (attempt.Mutex)
        CloseHandle(attempt.Mutex);
    return result;
}

void TProcessLock::Release() {
    if (!FState->Mutex)
        return;
    ReleaseMutex(FState->Mutex);
    CloseHandle(FState->Mutex);
    FState->Mutex = nullptr;
}

std::shared_ptr<void> MakeLockAsAnotherAccount(const std::string& AName) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &descriptor, nullptr))
        return {};
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, FALSE, win32::Widen("Global\\Vanteo." + AName).c_str());
    LocalFree(descriptor);
    if (!mutex)
        return {};
    return std::shared_ptr<void>(mutex, [](void* AMutex) { CloseHandle(AMutex); });
}

} // namespace platform
