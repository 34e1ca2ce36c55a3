// This computer as the system sees it: the Windows folder, the computer's name, name
// resolution and the addresses of its network interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The Windows folder without a trailing separator. On POSIX: $WINDIR when set, else /etc.
std::string WindowsFolder();

// This computer's NetBIOS name (POSIX: the host name, cut to 15 characters); empty when
// the system does not tell.
std::string ComputerName();

enum class TAddressFamily : std::uint8_t { IPv4, IPv6 };

// One address of AHost in the given family as text. Raises EOSError when the name cannot
// be resolved to an address of that family.
std::string ResolveHostAddress(const std::string& AHost, TAddressFamily AFamily);

// The IP addresses (IPv4 and IPv6, as text, without a scope suffix) of this computer's
// network interfaces, loopback included.
std::vector<std::string> LocalAddresses();

} // namespace platform
