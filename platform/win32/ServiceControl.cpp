// The Service Control Manager API of Windows (advapi32).
#include "platform/ServiceControl.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

SC_HANDLE Sc(TScHandle AHandle) {
    return reinterpret_cast<SC_HANDLE>(AHandle);
}

std::uint32_t LastError() {
    DWORD code = GetLastError();
    // A failed call that leaves no code behind still failed.
    return code ? code : ERROR_GEN_FAILURE;
}

TScStatus FromWin32(const SERVICE_STATUS& AStatus) {
    return TScStatus{AStatus.dwServiceType,
                     AStatus.dwCurrentState,
                     AStatus.dwControlsAccepted,
                     AStatus.dwWin32ExitCode,
                     AStatus.dwServiceSpecificExitCode,
                     AStatus.dwCheckPoint,
                     AStatus.dwWaitHint};
}

std::string Text(const wchar_t* AText) {
    return AText ? win32::Narrow(AText) : std::string();
}

// A buffer of the size asked for, aligned for the records the API writes into it.
struct TBuffer {
    explicit TBuffer(std::uint32_t ASize) : FWords((ASize + 7) / 8 + 1) {}
    template <typename T> T* As() { return reinterpret_cast<T*>(FWords.data()); }
    std::vector<std::uint64_t> FWords;
};

void Collect(const ENUM_SERVICE_STATUSW* AEntries, DWORD ACount, std::vector<TScEntry>& AResult) {
    for (DWORD i = 0; i < ACount; ++i)
        AResult.push_back(TScEntry{Text(AEntries[i].lpServiceName), Text(AEntries[i].lpDisplayName),
                                   FromWin32(AEntries[i].ServiceStatus)});
}

class TWin32ServiceControl : public TServiceControlApi {
public:
    std::uint32_t QueryPlatformId(std::uint32_t& APlatformId) override {
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (!GetVersionExW(&info))
            return LastError();
        APlatformId = info.dwPlatformId;
        return 0;
    }

    std::uint32_t OpenManager(const std::string& AMachineName, std::uint32_t ADesiredAccess,
                              TScHandle& AManager) override {
        std::wstring machine = win32::Widen(AMachineName);
        SC_HANDLE handle =
            OpenSCManagerW(machine.empty() ? nullptr : machine.c_str(), nullptr, ADesiredAccess);
        AManager = reinterpret_cast<TScHandle>(handle);
        return handle ? 0 : LastError();
    }

    std::uint32_t EnumerateServices(TScHandle AManager, std::uint32_t AServiceType,
                                    std::uint32_t AServiceState, std::uint32_t ABufferSize,
                                    std::uint32_t& ABytesNeeded, std::vector<TScEntry>& AEntries) override {
        AEntries.clear();
        TBuffer buffer(ABufferSize);
        DWORD needed = 0, returned = 0, resume = 0;
        BOOL ok = EnumServicesStatusW(Sc(AManager), AServiceType, AServiceState,
                                      ABufferSize ? buffer.As<ENUM_SERVICE_STATUSW>() : nullptr, ABufferSize,
                                      &needed, &returned, &resume);
        ABytesNeeded = needed;
        if (!ok)
            return LastError();
        Collect(buffer.As<ENUM_SERVICE_STATUSW>(), returned, AEntries);
        return 0;
    }

    std::uint32_t OpenServiceByName(TScHandle AManager, const std::string& AServiceName,
                                    std::uint32_t ADesiredAccess, TScHandle& AService) override {
        SC_HANDLE handle = OpenServiceW(Sc(AManager), win32::Widen(AServiceName).c_str(), ADesiredAccess);
        AService = reinterpret_cast<TScHandle>(handle);
        return handle ? 0 : LastError();
    }

    std::uint32_t QueryStatus(TScHandle AService, TScStatus& AStatus) override {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(Sc(AService), &status))
            return LastError();
        AStatus = FromWin32(status);
        return 0;
    }

    std::uint32_t QueryProcessId(TScHandle AService, std::uint32_t& AProcessId) override {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(Sc(AService), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                  sizeof status, &needed))
            return LastError();
        AProcessId = status.dwProcessId;
        return 0;
    }

    std::uint32_t QueryConfiguration(TScHandle AService, std::uint32_t ABufferSize,
                                     std::uint32_t& ABytesNeeded, TScConfig& AConfig) override {
        TBuffer buffer(ABufferSize);
        DWORD needed = 0;
        QUERY_SERVICE_CONFIGW* config = buffer.As<QUERY_SERVICE_CONFIGW>();
        BOOL ok = QueryServiceConfigW(Sc(AService), ABufferSize ? config : nullptr, ABufferSize, &needed);
        ABytesNeeded = needed;
        if (!ok)
            return LastError();
        AConfig = TScConfig{};
        AConfig.ServiceType = config->dwServiceType;
        AConfig.StartType = config->dwStartType;
        AConfig.ErrorControl = config->dwErrorControl;
        AConfig.BinaryPath = Text(config->lpBinaryPathName);
        AConfig.LoadOrderGroup = Text(config->lpLoadOrderGroup);
        AConfig.TagId = config->dwTagId;
        // A list of names, each ending in a null, the list ending in an empty name.
        for (const wchar_t* name = config->lpDependencies; name && *name; name += wcslen(name) + 1)
            AConfig.Dependencies.push_back(Text(name));
        AConfig.StartName = Text(config->lpServiceStartName);
        AConfig.DisplayName = Text(config->lpDisplayName);
        return 0;
    }

    std::uint32_t StartWithoutArguments(TScHandle AService) override {
        return StartServiceW(Sc(AService), 0, nullptr) ? 0 : LastError();
    }

    std::uint32_t SendControl(TScHandle AService, std::uint32_t AControl) override {
        SERVICE_STATUS status{};
        return ControlService(Sc(AService), AControl, &status) ? 0 : LastError();
    }

    std::uint32_t ChangeStartType(TScHandle AService, std::uint32_t AStartType) override {
        return ChangeServiceConfigW(Sc(AService), SERVICE_NO_CHANGE, AStartType, SERVICE_NO_CHANGE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                   ? 0
                   : LastError();
    }

    std::uint32_t LockDatabase(TScHandle AManager, TScHandle& ALock) override {
        SC_LOCK lock = LockServiceDatabase(Sc(AManager));
        ALock = reinterpret_cast<TScHandle>(lock);
        return lock ? 0 : LastError();
    }

    std::uint32_t UnlockDatabase(TScHandle ALock) override {
        return UnlockServiceDatabase(reinterpret_cast<SC_LOCK>(ALock)) ? 0 : LastError();
    }

    std::uint32_t EnumerateDependents(TScHandle AService, std::uint32_t AServiceState,
                                      std::uint32_t ABufferSize, std::uint32_t& ABytesNeeded,
                                      std::vector<TScEntry>& AEntries) override {
        AEntries.clear();
        TBuffer buffer(ABufferSize);
        DWORD needed = 0, returned = 0;
        BOOL ok = EnumDependentServicesW(Sc(AService), AServiceState,
                                         ABufferSize ? buffer.As<ENUM_SERVICE_STATUSW>() : nullptr,
                                         ABufferSize, &needed, &returned);
        ABytesNeeded = needed;
        if (!ok)
            return LastError();
        Collect(buffer.As<ENUM_SERVICE_STATUSW>(), returned, AEntries);
        return 0;
    }

    std::uint32_t CloseScHandle(TScHandle AHandle) override {
        return CloseServiceHandle(Sc(AHandle)) ? 0 : LastError();
    }
};

} // namespace

std::shared_ptr<TServiceControlApi> SystemServiceControl() {
    static const std::shared_ptr<TServiceControlApi> api = std::make_shared<TWin32ServiceControl>();
    return api;
}

} // namespace platform
