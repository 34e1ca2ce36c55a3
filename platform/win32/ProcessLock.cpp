#include "platform/ProcessLock.h"
#include "platform/Exception.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace platform {

namespace {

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
    const std::wstring name = win32::Widen("Global\\Vanteo." + FName);
    // Owned by the Administrators and open to SYSTEM and Administrators only: no other
    // account can create it first and hold it against every run.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        AError = SysErrorMessage(GetLastError());
        return TResult::Unavailable;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
    const DWORD created = GetLastError();
    LocalFree(descriptor);
    if (mutex && created == ERROR_ALREADY_EXISTS && !OwnedByAdministration(mutex)) {
        CloseHandle(mutex);
        AError = "the lock object was created by another account";
        return TResult::Unavailable;
    }
    if (!mutex) {
        DWORD error = GetLastError();
        // It exists, and belongs to a process with more rights: the service itself.
        if (error == ERROR_ACCESS_DENIED)
            return TResult::Busy;
        AError = SysErrorMessage(error);
        return TResult::Unavailable;
    }
    switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its holder ended without releasing it
        FState->Mutex = mutex;
        return TResult::Acquired;
    case WAIT_TIMEOUT:
        CloseHandle(mutex);
        return TResult::Busy;
    default:
        AError = SysErrorMessage(GetLastError());
        CloseHandle(mutex);
        return TResult::Unavailable;
    }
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
