#include "platform/Host.h"
#include "platform/Exception.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/Wide.h"

// winsock2.h must come before windows.h and iphlpapi.h.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <vector>

namespace platform {

namespace {

// Winsock, loaded and started for one operation and then cleaned up and freed.
class TWinsock {
public:
    TWinsock() {
        const auto startup = FLibrary.Function<decltype(&::WSAStartup)>("WSAStartup");
        FCleanup = FLibrary.Function<decltype(&::WSACleanup)>("WSACleanup");
        WSADATA data;
        FStarted = startup && FCleanup && startup(MAKEWORD(2, 2), &data) == 0;
        if (FStarted) {
            Resolve = FLibrary.Function<decltype(&::GetAddrInfoW)>("GetAddrInfoW");
            FreeResolved = FLibrary.Function<decltype(&::FreeAddrInfoW)>("FreeAddrInfoW");
            AddressToText = FLibrary.Function<decltype(&::InetNtopW)>("InetNtopW");
        }
    }
    ~TWinsock() {
        if (FStarted)
            FCleanup();
    }
    TWinsock(const TWinsock&) = delete;
    TWinsock& operator=(const TWinsock&) = delete;

    bool Complete() const { return Resolve && FreeResolved && AddressToText; }
    // Why it is not complete.
    DWORD Error() const { return FLibrary.Error() ? FLibrary.Error() : static_cast<DWORD>(WSASYSNOTREADY); }

    decltype(&::GetAddrInfoW) Resolve = nullptr;
    decltype(&::FreeAddrInfoW) FreeResolved = nullptr;
    decltype(&::InetNtopW) AddressToText = nullptr;

private:
    win32::TSystemLibrary FLibrary{L"ws2_32.dll"};
    decltype(&::WSACleanup) FCleanup = nullptr;
    bool FStarted = false;
};

std::string AddressText(const TWinsock& AWinsock, const sockaddr* AAddress) {
    wchar_t text[INET6_ADDRSTRLEN] = {};
    if (AAddress->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(AAddress);
        if (AWinsock.AddressToText(AF_INET, &v4->sin_addr, text, INET6_ADDRSTRLEN))
            return win32::Narrow(text);
    } else if (AAddress->sa_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(AAddress);
        if (AWinsock.AddressToText(AF_INET6, &v6->sin6_addr, text, INET6_ADDRSTRLEN))
            return win32::Narrow(text);
    }
    return {};
}

} // namespace

std::string WindowsFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    UINT length = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return {};
    std::string result = win32::Narrow(std::wstring_view(buffer, length));
    if (result.size() > 3 && result.back() == '\\')
        result.pop_back();
    return result;
}

std::string ComputerName() {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size))
        return {};
    return win32::Narrow(std::wstring_view(buffer, size));
}

std::string ResolveHostAddress(const std::string& AHost, TAddressFamily AFamily) {
    TWinsock winsock;
    if (!winsock.Complete())
        throw EOSError("Host not found: " + AHost + " (" + SysErrorMessage(winsock.Error()) + ")",
                       winsock.Error());
    ADDRINFOW hints{};
    hints.ai_family = AFamily == TAddressFamily::IPv4 ? AF_INET : AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    int status = winsock.Resolve(win32::Widen(AHost).c_str(), nullptr, &hints, &list);
    std::string result;
    if (status == 0) {
        for (ADDRINFOW* item = list; item && result.empty(); item = item->ai_next)
            result = AddressText(winsock, item->ai_addr);
        winsock.FreeResolved(list);
    }
    if (result.empty()) {
        DWORD code = status ? static_cast<DWORD>(status) : static_cast<DWORD>(WSAHOST_NOT_FOUND);
        throw EOSError("Host not found: " + AHost + " (" + SysErrorMessage(code) + ")", code);
    }
    return result;
}

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> result;
    win32::TSystemLibrary iphlpapi(L"iphlpapi.dll");
    const auto adapters = iphlpapi.Function<decltype(&::GetAdaptersAddresses)>("GetAdaptersAddresses");
    TWinsock winsock;
    if (!adapters || !winsock.Complete())
        return result;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        status = adapters(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != NO_ERROR)
        return result;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next)
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            std::string text = AddressText(winsock, unicast->Address.lpSockaddr);
            if (!text.empty())
                result.push_back(text);
        }
    return result;
}

} // namespace platform
