// The operating system's own profile API, for tests that hold our profile reader to it.
// Only the Windows build has one; on POSIX the functions raise ENotImplemented.
#pragma once

#include <string>
#include <vector>

namespace platform {

bool SystemProfileAvailable();
// GetPrivateProfileString with a buffer of 2048 characters.
std::string SystemProfileString(const std::string& AFileName, const std::string& ASection,
                                const std::string& AKey, const std::string& ADefault);
// The key names of a section (GetPrivateProfileString without a key name).
std::vector<std::string> SystemProfileKeys(const std::string& AFileName, const std::string& ASection);

} // namespace platform
