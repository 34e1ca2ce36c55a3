#include "platform/ProcessLock.h"
#include "platform/Exception.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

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
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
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

} // namespace platform
