// Reports to the Windows event log under the registered event source, as the insert of the
// programs' one message (cmake/EventMessages.mc), and the source's registration.
#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

// The identifier of the message "%1" in the programs' message table.
constexpr DWORD KTextMessageId = 1;
const std::wstring KApplicationLog = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

WORD EventTypeOf(TEventType AType) {
    switch (AType) {
    case TEventType::Error:
        return EVENTLOG_ERROR_TYPE;
    case TEventType::Warning:
        return EVENTLOG_WARNING_TYPE;
    case TEventType::Information:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

class TRegistryKey {
public:
    TRegistryKey() = default;
    ~TRegistryKey() {
        if (FKey)
            RegCloseKey(FKey);
    }
    TRegistryKey(const TRegistryKey&) = delete;
    TRegistryKey& operator=(const TRegistryKey&) = delete;
    // Where a function that opens the key stores it.
    HKEY* Receive() { return &FKey; }
    HKEY Get() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

void Check(LSTATUS AStatus) {
    if (AStatus != ERROR_SUCCESS)
        RaiseLastOSError(static_cast<std::uint32_t>(AStatus));
}

} // namespace

void SystemReportEvent(TEventType AType, const std::string& AText) noexcept {
    try {
        HANDLE source = RegisterEventSourceW(nullptr, win32::Widen(EventSource()).c_str());
        if (!source)
            return;
        std::wstring text = win32::Widen(AText);
        LPCWSTR strings[1] = {text.c_str()};
        ReportEventW(source, EventTypeOf(AType), 0, KTextMessageId, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    } catch (...) {
    }
}

void InstallEventSource(const std::string& ASource, const std::string& AMessageFile) {
    TRegistryKey key;
    Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (KApplicationLog + win32::Widen(ASource)).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.Receive(), nullptr));
    const std::wstring file = win32::Widen(AMessageFile);
    Check(RegSetValueExW(key.Get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                         reinterpret_cast<const BYTE*>(file.c_str()),
                         static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t))));
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    Check(RegSetValueExW(key.Get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                         sizeof types));
}

void UninstallEventSource(const std::string& ASource) {
    const LSTATUS status =
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (KApplicationLog + win32::Widen(ASource)).c_str());
    if (status != ERROR_FILE_NOT_FOUND)
        Check(status);
}

} // namespace platform
