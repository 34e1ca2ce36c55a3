// A system library loaded for as long as an operation needs it, rather than imported.
//
// An idle service should hold only what every process holds; the libraries a task run needs
// (HTTP, sockets, version resources, signatures) are loaded when the run starts and freed when
// it ends. They are loaded from the system folder only, never found along a search path.
// A library or function that cannot be had is answered (a null handle, a null function and
// Error()), not raised: each caller fails the way its facility already reports failures.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

class TSystemLibrary {
public:
    // Loads AName (a bare file name such as L"version.dll") from the system folder.
    explicit TSystemLibrary(const wchar_t* AName);
    ~TSystemLibrary();
    TSystemLibrary(const TSystemLibrary&) = delete;
    TSystemLibrary& operator=(const TSystemLibrary&) = delete;

    explicit operator bool() const { return FModule != nullptr; }
    const std::wstring& Name() const { return FName; }
    // Why the load or the last lookup failed.
    DWORD Error() const { return FError; }

    // The exported function AName as type F (decltype(&::Function)); null when the library
    // was not loaded or lacks it.
    template <class F> F Function(const char* AName) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(Address(AName)));
    }

    // Leaves the library loaded for the rest of the process: for when code of it may still
    // run (a callback on one of its threads that was not seen to end).
    void Keep() { FModule = nullptr; }

private:
    FARPROC Address(const char* AName);

    std::wstring FName;
    HMODULE FModule = nullptr;
    DWORD FError = ERROR_SUCCESS;
};

} // namespace platform::win32
