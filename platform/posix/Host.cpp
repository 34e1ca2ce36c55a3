#include "platform/Host.h"
#include "platform/Exception.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

std::string AddressText(const sockaddr* AAddress) {
    char text[INET6_ADDRSTRLEN] = {};
    if (AAddress->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(AAddress);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
            return text;
    } else if (AAddress->sa_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(AAddress);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text))
            return text;
    }
    return {};
}

} // namespace

std::string WindowsFolder() {
    const char* folder = std::getenv("WINDIR");
    std::string result = folder && *folder ? folder : "/etc";
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string ComputerName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string result(name);
    // The NetBIOS name is the first label, at most 15 characters, in upper case.
    result = result.substr(0, result.find('.')).substr(0, 15);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string ResolveHostAddress(const std::string& AHost, TAddressFamily AFamily) {
    addrinfo hints{};
    hints.ai_family = AFamily == TAddressFamily::IPv4 ? AF_INET : AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int status = ::getaddrinfo(AHost.c_str(), nullptr, &hints, &list);
    std::string result;
    if (status == 0) {
        for (addrinfo* item = list; item && result.empty(); item = item->ai_next)
            result = AddressText(item->ai_addr);
        ::freeaddrinfo(list);
    }
    if (result.empty()) {
        // 11001 is WSAHOST_NOT_FOUND, the code the Windows build reports.
        throw EOSError("Host not found: " + AHost +
                           (status ? std::string(" (") + gai_strerror(status) + ")" : ""),
                       11001);
    }
    return result;
}

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (ifaddrs* item = list; item; item = item->ifa_next) {
        if (!item->ifa_addr)
            continue;
        std::string text = AddressText(item->ifa_addr);
        if (!text.empty())
            result.push_back(text);
    }
    ::freeifaddrs(list);
    return result;
}

} // namespace platform
