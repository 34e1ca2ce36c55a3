// Where the suite finds its files: the folder of its own executable and the point-of-sale
// product's installation (recorded in TKWin.ini in the Windows folder); the system
// queries about this computer; and the move that puts a staged executable in place.
// Every operation computes its answer anew.
#pragma once

#include <optional>
#include <string>

namespace Vanteo {

// Folders end with the path separator; file names are full paths.
std::string ExecutableFolder();
// AFolder expanded, with a trailing separator, then the file-name part of AName (any
// folder part of AName is ignored).
std::string CombinePath(const std::string& AFolder, const std::string& AName);
std::string PathInExecutableFolder(const std::string& AName);
std::string ConfigFolder();
// Vanteo.ini beside the executable.
std::string SuiteIniPath();

// The Windows folder without a trailing separator.
std::string GetWindowsFolder();
// Where the point-of-sale product is installed, as TKWin.ini in the Windows folder records it
// (Folder, with a trailing separator), or why that is not known (Problem: the file that is
// missing or cannot be read, or the key it lacks; a text for the log).
struct TPosInstallation {
    std::string Folder;
    std::string Problem;
};
TPosInstallation FindPosInstallation();
// The product's installation folder from TKWin.ini in the Windows folder; empty when unknown.
std::string PosInstallFolder();
// The product's own TKWin.ini (config folder); empty when the installation is unknown.
std::string PosIniPath();
std::string PosBinFolder();
// Not expanded: the bare file name when the installation is unknown.
std::string PathInPosBin(const std::string& AName);

// The parent of the executable's folder, and its download area.
std::string InstallationRoot();
std::string DownloadsFolder();
std::string DownloadsBinFolder();
std::string PathInDownloadsBin(const std::string& AName);

// The part of a path after its last separator (on Windows also after a drive colon).
std::string ExtractFileName(const std::string& APath);
std::string IncludeTrailingPathDelimiter(const std::string& APath);

std::string ComputerName();
// One address of AHost as text; the resolver's error (EOSError) passes on.
std::string ResolveHostIPv4(const std::string& AHost);
std::string ResolveHostIPv6(const std::string& AHost);
// Whether AText is one of this computer's interface addresses (A-Z compared without case).
bool IsLocalAddress(const std::string& AText);

// Puts ASource in the place of ADestination and removes ASource. ADestination is never
// missing or half-written: the source is copied beside it and then put in its place in
// one step. Raises platform::Exception with the message of the step that failed.
void MoveFileWithRetries(const std::string& ASource, const std::string& ADestination);

// Test seam: the Windows folder as the helpers see it; an empty optional restores the
// system's. (The executable's path has its seam in platform/System.h.)
void SetWindowsFolderOverride(std::optional<std::string> AFolder);

} // namespace Vanteo
