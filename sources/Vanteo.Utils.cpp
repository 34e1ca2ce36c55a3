#include "Vanteo.Utils.h"

#include "Vanteo.Utils.Database.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Host.h"
#include "platform/Profile.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <mutex>

namespace Vanteo {

namespace {

// Each step of the move is tried this many times before it is given up.
constexpr int KMoveAttempts = 4;

std::mutex GOverridesLock;
std::optional<std::string> GWindowsFolder;

bool EndsWithDelimiter(const std::string& APath) {
    return !APath.empty() && APath.back() == platform::PathDelim;
}

// The folder part of a path, up to and including its last separator.
std::string ExtractFilePath(const std::string& APath) {
    std::size_t cut = APath.find_last_of(platform::FileNameDelimiters());
    return cut == std::string::npos ? std::string() : APath.substr(0, cut + 1);
}

} // namespace

void SetWindowsFolderOverride(std::optional<std::string> AFolder) {
    std::lock_guard lock(GOverridesLock);
    GWindowsFolder = std::move(AFolder);
}

std::string ExtractFileName(const std::string& APath) {
    std::size_t cut = APath.find_last_of(platform::FileNameDelimiters());
    return cut == std::string::npos ? APath : APath.substr(cut + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& APath) {
    return EndsWithDelimiter(APath) ? APath : APath + platform::PathDelim;
}

std::string ExecutableFolder() {
    return IncludeTrailingPathDelimiter(ExtractFilePath(platform::ExecutablePath()));
}

std::string CombinePath(const std::string& AFolder, const std::string& AName) {
    return IncludeTrailingPathDelimiter(platform::ExpandFileName(AFolder)) + ExtractFileName(AName);
}

std::string PathInExecutableFolder(const std::string& AName) {
    return CombinePath(ExecutableFolder(), AName);
}

std::string ConfigFolder() {
    return ExecutableFolder();
}

std::string SuiteIniPath() {
    return CombinePath(ConfigFolder(), "Vanteo.ini");
}

std::string GetWindowsFolder() {
    {
        std::lock_guard lock(GOverridesLock);
        if (GWindowsFolder)
            return *GWindowsFolder;
    }
    return platform::WindowsFolder();
}

TPosInstallation FindPosInstallation() {
    const std::string iniFile = IncludeTrailingPathDelimiter(GetWindowsFolder()) + "TKWin.ini";
    if (!platform::FileExists(iniFile))
        return {"", platform::Format("o arquivo %s não foi encontrado", {iniFile})};
    std::string folder;
    try {
        platform::TIniFile ini(iniFile);
        folder = Trim(ini.ReadString("Instalacao", "Diretorio", ""));
    } catch (const platform::Exception& E) {
        return {"", platform::Format("o arquivo %s não pôde ser lido: %s: %s",
                                     {iniFile, E.ClassName(), E.Message()})};
    }
    if (folder.empty())
        return {"", platform::Format("o arquivo %s não tem a chave Diretorio preenchida na seção Instalacao",
                                     {iniFile})};
    return {IncludeTrailingPathDelimiter(folder), ""};
}

std::string PosInstallFolder() {
    // An unknown installation is an empty folder here; callers that must say why ask
    // FindPosInstallation.
    return FindPosInstallation().Folder;
}

std::string PosIniPath() {
    std::string folder = PosInstallFolder();
    return folder.empty() ? std::string() : folder + "config" + platform::PathDelim + "TKWin.ini";
}

std::string PosBinFolder() {
    std::string folder = PosInstallFolder();
    return folder.empty() ? std::string() : folder + "bin" + platform::PathDelim;
}

std::string PathInPosBin(const std::string& AName) {
    return PosBinFolder() + ExtractFileName(AName);
}

std::string InstallationRoot() {
    return IncludeTrailingPathDelimiter(platform::ExpandFileName(ExecutableFolder() + ".."));
}

std::string DownloadsFolder() {
    return InstallationRoot() + "downloads" + platform::PathDelim;
}

std::string DownloadsBinFolder() {
    return DownloadsFolder() + "bin" + platform::PathDelim;
}

std::string PathInDownloadsBin(const std::string& AName) {
    return CombinePath(DownloadsBinFolder(), AName);
}

std::string ComputerName() {
    return platform::ComputerName();
}

std::string ResolveHostIPv4(const std::string& AHost) {
    return platform::ResolveHostAddress(AHost, platform::TAddressFamily::IPv4);
}

std::string ResolveHostIPv6(const std::string& AHost) {
    return platform::ResolveHostAddress(AHost, platform::TAddressFamily::IPv6);
}

bool IsLocalAddress(const std::string& AText) {
    for (const std::string& address : platform::LocalAddresses())
        if (platform::SameText(address, AText))
            return true;
    return false;
}

void MoveFileWithRetries(const std::string& ASource, const std::string& ADestination) {
    if (!platform::FileExists(ASource))
        throw platform::Exception(
            platform::Format("Erro na cópia - o arquivo origem %s não existe.", {ASource}));

    // Copy beside the destination first, so that the installed file is replaced only by a
    // complete copy and never goes missing.
    std::string copy;
    for (int attempt = 0; attempt < KMoveAttempts && copy.empty(); ++attempt) {
        std::string candidate = platform::TemporaryNameBeside(ADestination);
        if (platform::CopyToNewFile(ASource, candidate))
            copy = candidate;
    }
    if (copy.empty())
        throw platform::Exception(
            platform::Format("Erro na cópia - não foi possível copiar %s para %s.", {ASource, ADestination}));

    bool replaced = false;
    for (int attempt = 0; attempt < KMoveAttempts && !replaced; ++attempt)
        replaced = platform::RenameReplacing(copy, ADestination);
    if (!replaced) {
        platform::RemoveFile(copy);
        throw platform::Exception(
            platform::Format("Erro na cópia - o arquivo destino %s não pode ser deletado.", {ADestination}));
    }

    for (int attempt = 0; attempt < KMoveAttempts && platform::FileExists(ASource); ++attempt)
        platform::RemoveFile(ASource);
    if (platform::FileExists(ASource))
        throw platform::Exception(
            platform::Format("Erro na cópia - o arquivo origem %s não pode ser deletado.", {ASource}));
}

} // namespace Vanteo
