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

// The private namespace of the suite's locks, opened once and kept for the life of the
// process: its objects live while one of its handles does. Null where the system has none
// (Wine has no boundary descriptors); AError says why when the system has them and refused.
HANDLE PrivateNamespace(SECURITY_ATTRIBUTES& AAttributes, std::string& AError) {
    using TCreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
    using TAddSid = BOOL(WINAPI*)(HANDLE*, PSID);
    using TCreateNamespace = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
    using TOpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
    static HANDLE space = nullptr;
    static std::string error;
    static bool looked = false;
    static SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&lock);
    if (!looked) {
        looked = true;
        const auto createBoundary = Kernel32Function<TCreateBoundary>("CreateBoundaryDescriptorW");
        const auto addSid = Kernel32Function<TAddSid>("AddSIDToBoundaryDescriptor");
        const auto createNamespace = Kernel32Function<TCreateNamespace>("CreatePrivateNamespaceW");
        const auto openNamespace = Kernel32Function<TOpenNamespace>("OpenPrivateNamespaceW");
        HANDLE boundary = createBoundary && addSid && createNamespace && openNamespace
                              ? createBoundary(L"Vanteo", 0)
                              : nullptr;
        if (boundary) {
            // Every SID of a boundary must be in the creator's token: SYSTEM's and an elevated
            // administrator's both hold the Administrators group, no other account's does.
            BYTE administrators[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof administrators;
            if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
                addSid(&boundary, administrators)) {
                space = createNamespace(&AAttributes, boundary, L"Vanteo");
                if (!space && GetLastError() == ERROR_ALREADY_EXISTS)
                    space = openNamespace(boundary, L"Vanteo");
            }
            if (!space)
                error = "private namespace Vanteo: " + SysErrorMessage(GetLastError());
            // The namespace keeps what it needs of the descriptor.
            using TDeleteBoundary = VOID(WINAPI*)(HANDLE);
            if (const auto deleteBoundary = Kernel32Function<TDeleteBoundary>("DeleteBoundaryDescriptor"))
                deleteBoundary(boundary);
        }
    }
    HANDLE result = space;
    AError = error;
    ReleaseSRWLockExclusive(&lock);
    return result;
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
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(KDescriptor, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        AError = SysErrorMessage(GetLastError());
        return TResult::Unavailable;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    std::string refused;
    const bool privateSpace = PrivateNamespace(attributes, refused) != nullptr;
    const std::string name = (privateSpace ? "Vanteo\\" : "Global\\Vanteo.") + FName;
    TFacts facts;
    HANDLE mutex = refused.empty() ? CreateMutexW(&attributes, FALSE, win32::Widen(name).c_str()) : nullptr;
    const DWORD error = refused.empty() ? GetLastError() : ERROR_SUCCESS;
    LocalFree(descriptor);
    facts.Opened = mutex != nullptr;
    facts.Existed = error == ERROR_ALREADY_EXISTS;
    facts.Own = facts.Opened && (!facts.Existed || OwnedByAdministration(mutex));
    DWORD wait = WAIT_FAILED;
    if (facts.Opened && (!facts.Existed || facts.Own)) {
        wait = WaitForSingleObject(mutex, 0);
        // WAIT_ABANDONED: its holder ended without releasing it.
        facts.Held = wait == WAIT_TIMEOUT;
        facts.Opened = wait != WAIT_FAILED;
    }
    const TResult result = Judge(facts);
    if (result == TResult::Acquired) {
        FState->Mutex = mutex;
        return result;
    }
    if (result == TResult::Unavailable)
        AError = name + ": " +
                 (!refused.empty()                   ? refused
                  : !mutex                           ? SysErrorMessage(error)
                  : wait == WAIT_FAILED && facts.Own ? SysErrorMessage(GetLastError())
                                                     : std::string("the lock was made by another account"));
    if (mutex)
        CloseHandle(mutex);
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
