// The text form of a database location, "host:path" as the point-of-sale product writes it.
#pragma once

#include <string>
#include <utility>

namespace Vanteo {

// Longest path part a location keeps.
inline constexpr std::size_t KMaxDatabasePathLength = 9999;

// Host and path of a location. A text without a colon, or whose first colon is a drive
// letter's (followed by "\"), is a path on this computer: host "LOCALHOST".
void SplitDatabaseLocation(const std::string& ALocation, std::string& AHost, std::string& APath);
// "host:path", each part trimmed of blanks and control characters.
std::string FormatDatabaseLocation(const std::string& AHost, const std::string& APath);
std::string DatabaseHostOf(const std::string& ALocation);
std::string DatabasePathOf(const std::string& ALocation);

// Leading and trailing blanks and control characters (codes up to 32) removed.
std::string Trim(const std::string& AText);

} // namespace Vanteo
