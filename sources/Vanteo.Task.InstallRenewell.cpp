#include "Vanteo.Task.InstallRenewell.h"

#include "Logger.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "platform/TestBuild.h"
#include "platform/Text.h"
#include "platform/VersionResourceImage.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include <vector>

namespace Vanteo {

using namespace Logger;
using platform::THeldFile;
using platform::TInstalledFile;

namespace {

constexpr int KSafetyCount = 10;
constexpr std::uint32_t KSafetyPause = 1000;
// One safety pause. A test build may shorten it (VANTEO_SAFETY_PAUSE, in milliseconds, at most
// the real one), so that end-to-end tests that are not about the pauses need not wait them out.
std::uint32_t SafetyPause() {
    const std::string setting = platform::TestSetting("VANTEO_SAFETY_PAUSE");
    if (setting.empty() || setting.size() > 5 || setting.find_first_not_of("0123456789") != std::string::npos)
        return KSafetyPause;
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::stoul(setting)), KSafetyPause);
}

// A service process that reported stopped may take a moment to end and to let go of its
// executable; a scanner or a backup program may hold the file for a moment too.
constexpr std::uint32_t KProcessEndWait = 30000;
constexpr int KReplaceAttempts = 10;
constexpr std::uint32_t KReplacePause = 1000;
// A staged file in use by another process for longer than this is no download in progress.
constexpr std::int64_t KLongestWrite = 60 * 60 * 1000;
// Start refusals that are the manager's own doing, not the executable's. An access refusal
// (5) is not among them: it is the executable's file or account.
constexpr std::uint32_t KManagerRefusals[] = {1055, 1056, 1058, 1068, 1069, 1072};
// VS_FIXEDFILEINFO: its signature, and its size up to the file type and subtype.
constexpr std::uint32_t KFixedInfoSignature = 0xFEEF04BD;
constexpr std::size_t KFixedInfoBytes = 52;

std::string FoundText(platform::THeldFile::TFound AFound) {
    switch (AFound) {
    case platform::THeldFile::TFound::Link:
        return "é um link simbólico, ponto de junção ou ponto de montagem";
    case platform::THeldFile::TFound::HardLinked:
        return "tem mais de um link físico";
    case platform::THeldFile::TFound::Outside:
        return "leva a um lugar fora da pasta de downloads";
    default:
        return "não é um arquivo comum";
    }
}

bool RunsOrPaused(TServiceState AState) {
    return AState == TServiceState::Running || AState == TServiceState::Paused;
}

bool Pending(TServiceState AState) {
    return AState == TServiceState::StartPending || AState == TServiceState::StopPending ||
           AState == TServiceState::ContinuePending || AState == TServiceState::PausePending;
}

// The service name of a record, without asking the service manager.
std::string NameOf(const std::string& AID) {
    TServiceController& controller = ServiceController();
    const int index = controller.IndexOf(AID);
    return index < 0 ? AID : controller.Services[static_cast<std::size_t>(index)]->Name;
}

// A private file beside ATarget holding ABytes, to be put in place or renamed to ATarget.
THeldFile PrivateCopy(const std::string& ASource, const std::string& ABytes, const std::string& ATarget) {
    THeldFile copy = THeldFile::CreateBeside(ATarget);
    if (copy.Status() != THeldFile::TStatus::Held || !copy.Write(ABytes))
        throw platform::EInOutError(platform::Format("Não foi possível copiar %s para %s: %s",
                                                     {ASource, copy.Path(), copy.ErrorText()}));
    return copy;
}

} // namespace

std::string RefusedFileName(const std::string& AStaged) {
    return AStaged + ".recusado";
}

std::string BackupFileName(const std::string& ATarget) {
    return ATarget + ".anterior";
}

std::string DiscardMarkName(const std::string& ABackup) {
    return ABackup + ".descartar";
}

bool ReadStagedProgram(const std::vector<std::uint8_t>& AResource, TStagedProgram& AProgram) {
    namespace image = platform::image;
    image::TValue fixed;
    // VS_FIXEDFILEINFO: signature, structure version, the file version's two words at 8 and
    // 12, ..., the file type at 36.
    if (!image::QueryValue(AResource, "\\", fixed) || fixed.Bytes < KFixedInfoBytes ||
        image::DWordAt(AResource, fixed.Offset) != KFixedInfoSignature)
        return false;
    AProgram.FileVersion = (static_cast<std::uint64_t>(image::DWordAt(AResource, fixed.Offset + 8)) << 32) |
                           image::DWordAt(AResource, fixed.Offset + 12);
    AProgram.FileType = image::DWordAt(AResource, fixed.Offset + 36);
    // Every string table, not only the first translation's: any of them is what some
    // system shows as the program's name.
    for (const image::TStringTable& table : image::StringTables(AResource))
        for (const auto& [key, text] : table.Strings) {
            if (platform::SameText(key, "OriginalFilename"))
                AProgram.OriginalFilenames.push_back(text);
            else if (platform::SameText(key, "InternalName"))
                AProgram.InternalNames.push_back(text);
        }
    return true;
}

bool ReadImageVersion(const std::string& ABytes, std::uint64_t& AVersion) {
    std::vector<std::uint8_t> resource;
    TStagedProgram program;
    if (!platform::image::ReadVersionResourceOfImage(ABytes, resource) ||
        !ReadStagedProgram(resource, program))
        return false;
    AVersion = program.FileVersion;
    return true;
}

namespace {

std::string Lower(std::string AText) {
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char AChar) { return static_cast<char>(std::tolower(AChar)); });
    return AText;
}

// Whether a name of the version resource names the program (with or without ".exe").
bool NamesProgram(const std::string& AName, const std::string& AExeFileName) {
    const std::string name = Lower(AName), exe = Lower(AExeFileName);
    const std::string stem = exe.ends_with(".exe") ? exe.substr(0, exe.size() - 4) : exe;
    return name.empty() || name == exe || name == stem;
}

std::string FileTypeText(std::uint32_t AFileType) {
    switch (AFileType) {
    case 2:
        return "DLL";
    case 3:
        return "driver";
    case 4:
        return "fonte";
    case 5:
        return "dispositivo virtual";
    case 7:
        return "biblioteca estática";
    default:
        return platform::Format("tipo %d", {AFileType});
    }
}

// Why the names of a version resource do not make the program AExeFileName; empty when
// they do.
std::string NameRefusal(const TStagedProgram& AProgram, const std::string& AExeFileName) {
    for (const auto* names : {&AProgram.OriginalFilenames, &AProgram.InternalNames})
        for (const std::string& name : *names)
            if (!NamesProgram(name, AExeFileName))
                return platform::Format("é o programa \"%s\", e não %s", {OutsideText(name), AExeFileName});
    const auto& original = AProgram.OriginalFilenames;
    if (std::none_of(original.begin(), original.end(),
                     [&](const std::string& AName) { return Lower(AName) == Lower(AExeFileName); }))
        return platform::Format("não tem %s como OriginalFilename no recurso de versão", {AExeFileName});
    return {};
}

} // namespace

std::string ProgramRefusal(const TStagedProgram& AProgram, std::uint64_t AInstalledVersion,
                           const std::string& AExeFileName) {
    if (AProgram.FileType != KApplicationFileType)
        return platform::Format("não é um aplicativo (o recurso de versão diz: %s)",
                                {FileTypeText(AProgram.FileType)});
    if (std::string refusal = NameRefusal(AProgram, AExeFileName); !refusal.empty())
        return refusal;
    if (AProgram.FileVersion < AInstalledVersion)
        return platform::Format("é a versão %s, anterior à versão instalada %s",
                                {FormatVersion(AProgram.FileVersion), FormatVersion(AInstalledVersion)});
    return {};
}

std::string ContentRefusal(const std::string& ABytes, std::uint64_t AInstalledVersion,
                           const std::string& AExeFileName) {
    std::vector<std::uint8_t> resource;
    TStagedProgram program;
    if (!platform::image::ReadVersionResourceOfImage(ABytes, resource) ||
        !ReadStagedProgram(resource, program))
        return "não é um executável do Windows com recurso de versão";
    return ProgramRefusal(program, AInstalledVersion, AExeFileName);
}

namespace {

// The file named on the command line, held as a run would hold a staged file, for reading
// only: its own name is not followed when it is a link (the folder is the support person's
// choice).
THeldFile TakeNamedFile(const std::string& AFile) {
    const std::string path = platform::ExpandFileName(AFile);
    const std::string name = ExtractFileName(path);
    // Read access alone: read-only media, a share, a program that runs the file.
    return THeldFile::Take(path.substr(0, path.size() - name.size()), {name}, THeldFile::TPurpose::Inspect);
}

int Verdict(std::ostream& AOut, int ACode, const std::string& AText) {
    AOut << AText << "\n";
    return ACode;
}

// The version of the installed file, read through its hold; empty when it could be read
// (0 when there is none), else why not.
std::string InstalledVersion(TInstalledFile& AInstalled, std::string& ABytes, std::uint64_t& AVersion) {
    AVersion = 0;
    ABytes.clear();
    if (AInstalled.Status() == TInstalledFile::TStatus::Missing)
        return {};
    if (AInstalled.Status() != TInstalledFile::TStatus::Held || !AInstalled.ReadAll(ABytes, KMaxStagedBytes))
        return AInstalled.ErrorText();
    return ReadImageVersion(ABytes, AVersion) ? std::string() : "não tem recurso de versão";
}

// The text of a refusal of the installed version.
std::string UnreadableInstalled(const std::string& ATarget, const std::string& AWhy) {
    return platform::Format("A versão do Renewell instalado (%s) não pôde ser lida: %s", {ATarget, AWhy});
}

} // namespace

int VerifyStagedFile(const std::string& AFile, std::ostream& AOut) {
    if (AFile.empty())
        return Verdict(AOut, 2, "Uso: Renewguard /VERIFY <arquivo>");
    try {
        THeldFile file = TakeNamedFile(AFile);
        const std::string path = file.Path();
        switch (file.Status()) {
        case THeldFile::TStatus::Held:
            break;
        case THeldFile::TStatus::Refused:
            return Verdict(AOut, 1,
                           platform::Format("Não seria instalado: %s %s", {path, FoundText(file.Found())}));
        case THeldFile::TStatus::Busy:
            return Verdict(AOut, 2, platform::Format("%s está sendo gravado por outro processo", {path}));
        case THeldFile::TStatus::Missing:
            return Verdict(AOut, 2, platform::Format("O arquivo %s não existe", {path}));
        default:
            return Verdict(AOut, 2,
                           platform::Format("Não foi possível ler %s: %s", {path, file.ErrorText()}));
        }
        if (file.Size() > KMaxStagedBytes)
            return Verdict(
                AOut, 1,
                platform::Format("Não seria instalado: %s tem %s bytes, mais que o limite de %s bytes",
                                 {path, std::to_string(file.Size()), std::to_string(KMaxStagedBytes)}));
        std::string bytes;
        if (!file.ReadAll(bytes, KMaxStagedBytes))
            return Verdict(AOut, 2,
                           platform::Format("Não foi possível ler %s: %s", {path, file.ErrorText()}));
        const std::string target = PathInExecutableFolder("Renewell.exe");
        TInstalledFile installed = TInstalledFile::Open(target);
        std::string installedBytes;
        std::uint64_t installedVersion = 0;
        if (const std::string why = InstalledVersion(installed, installedBytes, installedVersion);
            !why.empty())
            return Verdict(AOut, 2, UnreadableInstalled(target, why));
        std::string reason = ContentRefusal(bytes, installedVersion, ExtractFileName(target));
        if (!reason.empty())
            return Verdict(AOut, 1, platform::Format("Não seria instalado: %s %s", {path, reason}));
        const platform::TCodeSignature own = platform::VerifyCodeSignature(platform::ExecutablePath());
        if (!own.Verified)
            return Verdict(
                AOut, 2,
                platform::Format("A assinatura digital do próprio Renewguard (%s) não pôde ser verificada "
                                 "(0x%.8X %s): não há com que comparar",
                                 {platform::ExecutablePath(), own.ErrorCode, own.ErrorText}));
        const platform::TCodeSignature signature = platform::VerifyCodeSignature(file);
        reason = SignatureRefusal(signature, own);
        if (!reason.empty())
            return Verdict(AOut, 1, platform::Format("Não seria instalado: %s %s", {path, reason}));
        if (!signature.RevocationChecked)
            AOut << RevocationUnknown(path, signature) << "\n";
        return Verdict(
            AOut, 0,
            platform::Format("Seria instalado: %s, assinado por \"%s\", substituindo a versão %s de %s",
                             {path, OutsideText(own.Signer), FormatVersion(installedVersion), target}));
    } catch (const std::exception& E) {
        return Verdict(AOut, 2, E.what());
    }
}

std::string SignatureRefusal(const platform::TCodeSignature& AStaged, const platform::TCodeSignature& AOwn) {
    if (!AStaged.Verified)
        return platform::Format("não tem assinatura digital válida (0x%.8X%s%s)",
                                {AStaged.ErrorCode, AStaged.ErrorText.empty() ? "" : " ", AStaged.ErrorText});
    if (!AOwn.Verified)
        return "a assinatura digital do Renewguard não pôde ser verificada para comparação";
    // Whole distinguished names: values that merely read alike under other attribute types,
    // or the same subject certified by another issuer, are another publisher.
    if (AStaged.Signer != AOwn.Signer)
        return platform::Format("foi assinado por \"%s\", e não por \"%s\"",
                                {OutsideText(AStaged.Signer), OutsideText(AOwn.Signer)});
    if (AStaged.Issuer != AOwn.Issuer)
        return platform::Format("foi assinado com um certificado emitido por \"%s\", e não por \"%s\"",
                                {OutsideText(AStaged.Issuer), OutsideText(AOwn.Issuer)});
    return {};
}

std::string RevocationUnknown(const std::string& AFile, const platform::TCodeSignature& ASignature) {
    return platform::Format("Não foi possível verificar se o certificado que assinou %s foi revogado (%s): o "
                            "arquivo é aceito mesmo assim",
                            {AFile, OutsideText(ASignature.RevocationText)});
}

TInstallRenewellTask::TInstallRenewellTask(std::uint32_t AIntervalValue, bool AExecuteOnStart,
                                           bool AAllowUnsigned, bool ATestBuild)
    : TCustomTask(AIntervalValue, AExecuteOnStart), FAllowUnsigned(AAllowUnsigned), FTestBuild(ATestBuild) {}

void TInstallRenewellTask::Initialize() {
    SetName("Tarefa de instalar o Renewell");
}

bool TInstallRenewellTask::DoExecute() {
    Initialize();
    try {
        TServiceEntity& renewell = RenewellEntity();
        TPaths paths;
        paths.Staged = PathInDownloadsBin(renewell.ExeFileName);
        paths.Target = PathInExecutableFolder(renewell.ExeFileName);
        paths.Backup = BackupFileName(paths.Target);
        paths.Discard = DiscardMarkName(paths.Backup);
        // Runs never overlap: a private copy beside the target, the backup or its mark is one
        // a run that was cut off left behind.
        for (const std::string& beside : {paths.Target, paths.Backup, paths.Discard})
            for (const std::string& left : platform::RemoveTemporariesLeftBeside(beside))
                LogWarning(this, "DoExecute",
                           "A cópia %s, deixada por uma execução interrompida, foi removida",
                           {OutsideText(left)});
        return InstallStaged(paths);
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", E);
        return false;
    }
}

bool TInstallRenewellTask::InstallStaged(const TPaths& APaths) {
    // The staged file is held so that nobody can change it, copied into a private file
    // beside the target, and that copy is what is checked and renamed into place: what
    // is written to the staging folder from now on never reaches the installation.
    THeldFile staged = TakeStagedFile(RenewellEntity().ExeFileName);
    if (staged.Status() != THeldFile::TStatus::Held)
        return NotTaken(staged, APaths);
    FStuckEntry.clear();
    FBusyEntry.clear();
    // Judged by its size before anything is read or copied.
    if (staged.Size() > KMaxStagedBytes)
        return SetAside(staged,
                        platform::Format("tem %s bytes, mais que o limite de %s bytes",
                                         {std::to_string(staged.Size()), std::to_string(KMaxStagedBytes)}));
    std::string bytes;
    // A file that changed while it was read is Busy: the downloader is still at work.
    if (!staged.ReadAll(bytes, KMaxStagedBytes))
        return NotTaken(staged, APaths);
    THeld held{std::move(staged),
               PrivateCopy(APaths.Staged, bytes, APaths.Target),
               TInstalledFile::Open(APaths.Target),
               {},
               0};
    std::string copied;
    if (!held.Copy.ReadAll(copied, KMaxStagedBytes))
        throw platform::EInOutError(
            platform::Format("Não foi possível copiar %s para %s: %s",
                             {APaths.Staged, held.Copy.Path(), held.Copy.ErrorText()}));
    bool result = false;
    if (!HoldInstalled(held, APaths) || !AcceptStagedFile(held, copied, APaths, result))
        return result;
    platform::TestPoint("verified");
    if (!RenewellEnabled(APaths.Staged))
        return true;
    if (!RegisteredWithTarget(APaths) || !ReadyForBackup(APaths))
        return false;
    return Install(held, APaths);
}

THeldFile TInstallRenewellTask::TakeStagedFile(const std::string& AExeFileName) {
    // The installation root is the program's own parent; below it, every name is one a
    // less trusted process may have made.
    return THeldFile::Take(InstallationRoot(), {"downloads", "bin", ExtractFileName(AExeFileName)});
}

bool TInstallRenewellTask::NotTaken(THeldFile& AStaged, const TPaths& APaths) {
    if (AStaged.Status() != THeldFile::TStatus::Busy)
        FBusyEntry.clear();
    switch (AStaged.Status()) {
    case THeldFile::TStatus::Missing:
        FStuckEntry.clear();
        return NothingStaged(APaths);
    case THeldFile::TStatus::Refused:
        return SetAside(AStaged, FoundText(AStaged.Found()));
    case THeldFile::TStatus::Busy:
        return BeingWritten(AStaged);
    default:
        throw platform::EInOutError(
            platform::Format("Não foi possível ler %s: %s", {AStaged.Path(), AStaged.ErrorText()}));
    }
}

bool TInstallRenewellTask::HoldInstalled(THeld& AHeld, const TPaths& APaths) {
    // Read through the hold that lasts until the replace: the version judged is the version
    // of the file replaced. One that cannot be read is no version 0: anything would be newer.
    const std::string why = InstalledVersion(AHeld.Installed, AHeld.InstalledBytes, AHeld.InstalledVersion);
    if (why.empty())
        return true;
    LogError(this, "DoExecute", "%s; nada é instalado e o arquivo %s fica para a próxima execução",
             {UnreadableInstalled(APaths.Target, why), APaths.Staged});
    return false;
}

bool TInstallRenewellTask::AcceptStagedFile(THeld& AHeld, const std::string& ABytes, const TPaths& APaths,
                                            bool& ARunResult) {
    std::string reason = ContentRefusal(ABytes, AHeld.InstalledVersion, ExtractFileName(APaths.Target));
    if (!reason.empty()) {
        ARunResult = SetAside(AHeld.Staged, reason);
        return false;
    }
    if (FAllowUnsigned && FTestBuild) {
        LogWarning(
            this, "DoExecute",
            "A verificação da assinatura digital das atualizações está desligada: %s será instalado sem "
            "verificação",
            {APaths.Staged});
        return true;
    }
    if (FAllowUnsigned)
        LogWarning(this, "DoExecute",
                   "[UPDATE] AllowUnsigned é ignorado por esta versão do Renewguard: a assinatura digital "
                   "de %s é verificada",
                   {APaths.Staged});
    const platform::TCodeSignature own = platform::VerifyCodeSignature(platform::ExecutablePath());
    if (!own.Verified) {
        // Nothing the staged file can help: it stays for a Renewguard that can compare.
        LogError(this, "DoExecute",
                 "A assinatura digital do próprio Renewguard (%s) não pôde ser verificada (0x%.8X %s): o "
                 "arquivo %s fica para a próxima execução",
                 {platform::ExecutablePath(), own.ErrorCode, own.ErrorText, APaths.Staged});
        return false;
    }
    const platform::TCodeSignature signature = platform::VerifyCodeSignature(AHeld.Copy);
    reason = SignatureRefusal(signature, own);
    if (!reason.empty()) {
        ARunResult = SetAside(AHeld.Staged, reason);
        return false;
    }
    // No network, or nobody answered in time: not a revocation, but said.
    if (!signature.RevocationChecked)
        LogWarning(this, "DoExecute", "%s", {RevocationUnknown(APaths.Staged, signature)});
    return true;
}

bool TInstallRenewellTask::BeingWritten(const THeldFile& AEntry) {
    const std::int64_t now = platform::UnixMilliseconds();
    if (FBusyEntry != AEntry.Path()) {
        FBusyEntry = AEntry.Path();
        FBusySince = now;
    }
    // In use since the first run that found it so, or since its last change when that is
    // earlier: whoever holds it without writing holds it since then at least.
    const std::int64_t since =
        AEntry.LastChange() > 0 ? std::min(FBusySince, AEntry.LastChange()) : FBusySince;
    if (now - since <= KLongestWrite) {
        // The downloader is at work: no failure, the next run takes the file.
        LogWarning(this, "DoExecute",
                   "O arquivo %s está sendo gravado por outro processo e fica para a próxima execução",
                   {AEntry.Path()});
        return true;
    }
    // No download takes that long: someone keeps the update from being installed.
    LogError(this, "DoExecute",
             "O arquivo %s está em uso por outro processo há %d minutos e não pode ser instalado",
             {AEntry.Path(), static_cast<int>((now - since) / 60000)});
    return false;
}

bool TInstallRenewellTask::SetAside(THeldFile& AStaged, const std::string& AReason) {
    const std::string staged = AStaged.Path();
    // Only a plain file proved to lie in the staging folder is renamed or removed; a link, a
    // folder, or what lies elsewhere stays as it is.
    if (!AStaged.Proved()) {
        AStaged.Release();
        if (ReportedBefore(staged))
            return true;
        LogError(this, "DoExecute", "O arquivo %s foi recusado e fica onde está: %s", {staged, AReason});
        return false;
    }
    const std::string refused = RefusedFileName(staged);
    // A refused file of an earlier run gives way to this one.
    if (AStaged.RenameInFolder(ExtractFileName(refused))) {
        LogError(this, "DoExecute", "O arquivo %s foi recusado e renomeado para %s: %s",
                 {staged, refused, AReason});
        return false;
    }
    const std::string renameError = AStaged.ErrorText();
    if (AStaged.Remove()) {
        LogError(this, "DoExecute", "O arquivo %s foi recusado e removido: %s", {staged, AReason});
        return false;
    }
    if (ReportedBefore(staged))
        return true;
    LogError(this, "DoExecute", "O arquivo %s foi recusado e não pôde ser renomeado nem removido (%s): %s",
             {staged, renameError, AReason});
    return false;
}

bool TInstallRenewellTask::ReportedBefore(const std::string& AStaged) {
    if (FStuckEntry != AStaged) {
        FStuckEntry = AStaged;
        return false;
    }
    LogDebug(this, "DoExecute", "O arquivo %s, recusado, continua na pasta de downloads", {AStaged});
    return true;
}

bool TInstallRenewellTask::RenewellEnabled(const std::string& AStaged) {
    TServiceEntity& renewell = RenewellEntity();
    if (!ServiceController().IsDisabled(renewell))
        return true;
    // The operator's choice: an update would neither start nor be proved.
    LogWarning(this, "DoExecute", "O serviço %s está desativado: o arquivo %s fica para quando for ativado",
               {renewell.Name, AStaged});
    return false;
}

bool TInstallRenewellTask::RegisteredWithTarget(const TPaths& APaths) {
    TServiceEntity& renewell = RenewellEntity();
    // Not registered: it is registered from the target once that is in place.
    const std::string binaryPath = renewell.BinaryPath();
    if (binaryPath.empty())
        return true;
    const std::string registered = ExecutablePathOf(binaryPath);
    if (platform::SameFilePath(registered, APaths.Target))
        return true;
    // Replacing the target would update nothing the service runs, and prove nothing.
    LogError(
        this, "DoExecute",
        "O serviço %s está registrado com o executável %s, e não com %s: nada é instalado e o arquivo %s "
        "fica para a próxima execução",
        {renewell.Name, OutsideText(registered), APaths.Target, APaths.Staged});
    return false;
}

bool TInstallRenewellTask::ReadyForBackup(const TPaths& APaths) {
    // The backup must be the executable this installation replaces, not one an earlier run
    // proved and could not remove.
    if (DiscardBackup(APaths))
        return true;
    LogError(
        this, "DoExecute",
        "A cópia %s, que não é mais necessária, não pôde ser removida: nada é instalado e o arquivo %s fica "
        "para a próxima execução",
        {APaths.Backup, APaths.Staged});
    return false;
}

bool TInstallRenewellTask::Install(THeld& AHeld, const TPaths& APaths) {
    bool installed = false;
    bool backupMade = false;
    bool ok = true;
    try {
        LogDebug(this, "DoExecute", "Se existir Renewell pára");
        TServiceEntity& renewell = RenewellEntity();
        // A start or stop under way is finished before the file is touched.
        if (Pending(renewell.LastState))
            ServiceController().Settle(renewell);
        if (RunsOrPaused(renewell.LastState))
            StopRenewell(renewell);

        LogDebug(this, "DoExecute", "Copia %s %s", {APaths.Staged, APaths.Target});
        backupMade = KeepBackup(AHeld, APaths);
        // Held until now: a file held open cannot be replaced.
        AHeld.Installed.Release();
        PutInPlace(AHeld.Copy, APaths);
        installed = true;
        // Released, so that the service can run from it.
        AHeld.Copy.Release();
        if (!AHeld.Staged.Remove()) {
            LogError(this, "DoExecute", "O arquivo %s foi instalado e não pôde ser removido: %s",
                     {APaths.Staged, AHeld.Staged.ErrorText()});
            ok = false;
        }
        platform::TestPoint("installed");
        RegisterIfNeeded();
    } catch (const platform::Exception& E) {
        // Renewell is never left stopped, not even by a log that cannot be written: what is
        // in place now is started.
        TLostEntriesAllowed lostEntriesAllowed;
        LogError(this, "DoExecute", E);
        AHeld.Installed.Release();
        Recover(APaths, installed, backupMade);
        return false;
    } catch (...) {
        // Whatever else ends the run, it does not end with Renewell stopped.
        AHeld.Installed.Release();
        Recover(APaths, installed, backupMade);
        throw;
    }
    try {
        return StartSuite(APaths) && ok;
    } catch (...) {
        // The run ends here (its log cannot be written), but not with Renewell stopped.
        RestartRenewell(APaths, true);
        throw;
    }
}

void TInstallRenewellTask::Recover(const TPaths& APaths, bool AInstalled, bool ABackupMade) {
    // Nothing new is in place: a backup this run made is a copy of what is, which was never
    // in doubt. Anything else stays the way back until an executable is proved.
    if (!AInstalled && ABackupMade)
        RemoveBackup(APaths);
    RestartRenewell(APaths, AInstalled);
}

void TInstallRenewellTask::StopRenewell(TServiceEntity& ARenewell) {
    // The process is known before the stop: once stopped, the manager no longer names it.
    const std::uint32_t process = ServiceController().ProcessId(ARenewell);
    LogServiceState(this, "DoExecute", ARenewell);
    ARenewell.Stop();
    LogServiceState(this, "DoExecute", ARenewell);
    // A process that reported stopped may still be ending, its executable still in use.
    if (process != 0 && !platform::WaitForProcessEnd(process, KProcessEndWait))
        LogWarning(this, "DoExecute", "O processo %d do serviço %s ainda não terminou",
                   {process, ARenewell.Name});
}

void TInstallRenewellTask::PutInPlace(THeldFile& ACopy, const TPaths& APaths) {
    std::string error;
    // As any installer's copy: what the folder gives a new file, not the private descriptor.
    if (!platform::GiveFolderSecurity(ACopy, error))
        throw platform::EInOutError(
            platform::Format("Não foi possível dar a %s a segurança da pasta de %s: %s",
                             {ACopy.Path(), APaths.Target, error}));
    for (int attempt = 1;; ++attempt) {
        if (ACopy.RenameTo(APaths.Target))
            return;
        if (!ACopy.TransientFailure() || attempt == KReplaceAttempts)
            throw platform::EInOutError(platform::Format("Não foi possível pôr %s no lugar de %s: %s",
                                                         {ACopy.Path(), APaths.Target, ACopy.ErrorText()}));
        platform::Sleep(KReplacePause);
    }
}

bool TInstallRenewellTask::StartSuite(const TPaths& APaths) {
    std::vector<std::string> started;
    bool ok = StartSuiteService("WATCHWELL", started);
    ok = StartSuiteService("DATAWELL", started) && ok;
    SafetyWait(NameOf("DATAWELL"), KSafetyCount);
    ok = StartSuiteService("FETCHWELL", started) && ok;
    SafetyWait(NameOf("FETCHWELL"), KSafetyCount);
    // The backup stays until the new Renewell has outlived its safety pauses.
    const bool renewellStarted = RestartRenewell(APaths, true);
    SafetyWait(NameOf("RENEWELL"), KSafetyCount);
    // A service that dies right after its start reports running for a moment only.
    for (const std::string& id : started)
        ok = KeptRunning(id) && ok;
    return renewellStarted && RenewellKeptRunning(APaths) && ok;
}

bool TInstallRenewellTask::KeptRunning(const std::string& AID) {
    try {
        const TServiceState state = ServiceController().GetServices(AID).State();
        if (RunsOrPaused(state))
            return true;
        LogError(this, "DoExecute", "O serviço %s parou logo depois de iniciado: %s",
                 {NameOf(AID), ServiceStateText(state)});
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", "O estado do serviço %s não pôde ser consultado: %s",
                 {NameOf(AID), ExceptionText(E)});
    }
    return false;
}

bool TInstallRenewellTask::RenewellKeptRunning(const TPaths& APaths) {
    if (KeptRunning("RENEWELL")) {
        RemoveBackup(APaths);
        return true;
    }
    // The new executable does not keep running: the installation gets its previous updater
    // back, even when the log cannot be written.
    TLostEntriesAllowed lostEntriesAllowed;
    RollBack(APaths);
    return false;
}

bool TInstallRenewellTask::KeepBackup(const THeld& AHeld, const TPaths& APaths) {
    // The backup is the last executable known to run. One that is there already was left by
    // a run that did not finish proving its executable: it stays the way back.
    if (platform::FileExists(APaths.Backup) || AHeld.Installed.Status() != TInstalledFile::TStatus::Held)
        return false;
    // The bytes read through the hold, in a private file: nobody else can hold it open and
    // keep it from going once it is no longer needed.
    THeldFile backup = PrivateCopy(APaths.Target, AHeld.InstalledBytes, APaths.Backup);
    if (!backup.RenameTo(APaths.Backup))
        throw platform::EInOutError(platform::Format("Não foi possível copiar %s para %s: %s",
                                                     {APaths.Target, APaths.Backup, backup.ErrorText()}));
    return true;
}

void TInstallRenewellTask::RegisterIfNeeded() {
    LogDebug(this, "DoExecute", "Instala a versão baixada se preciso");
    TServiceEntity& service = RenewellEntity();
    LogServiceState(this, "DoExecute", service);
    if (service.State() == TServiceState::NotInstalled) {
        service.Install();
        LogServiceState(this, "DoExecute", service);
    }
}

bool TInstallRenewellTask::RestartRenewell(const TPaths& APaths, bool ANew) {
    // Renewell is stopped: a log that cannot be written must not keep it from running again.
    TLostEntriesAllowed lostEntriesAllowed;
    const TStartOutcome outcome = StartRenewell();
    if (outcome.Failure.empty())
        return true;
    LogError(this, "DoExecute",
             ANew ? "A nova versão do Renewell não iniciou: %s" : "O Renewell não iniciou: %s",
             {outcome.Failure});
    // The manager's own refusal says nothing of the executable: it stays, with its backup,
    // until a start can prove it.
    if (!outcome.ManagerRefused)
        RollBack(APaths);
    return false;
}

void TInstallRenewellTask::RollBack(const TPaths& APaths) {
    if (!platform::FileExists(APaths.Backup))
        return;
    // Put the previous executable back; whether or not that worked, start what is in place,
    // so the installation keeps an updater.
    bool restored = false;
    try {
        RestoreBackup(APaths);
        restored = true;
        LogError(this, "DoExecute", "A versão anterior do Renewell foi restaurada em %s", {APaths.Target});
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", "A versão anterior do Renewell não pôde ser restaurada: %s", E);
    }
    const TStartOutcome outcome = StartRenewell();
    LogError(this, "DoExecute",
             restored ? "Serviço %s após restaurar a versão anterior: %s" : "Serviço %s: %s",
             {NameOf("RENEWELL"), ServiceStateText(RenewellEntity().LastState)});
    // What was put back ran before; the copy of it is no longer needed once it runs again.
    if (restored && outcome.Failure.empty())
        RemoveBackup(APaths);
}

TInstallRenewellTask::TStartOutcome TInstallRenewellTask::StartRenewell() {
    TStartOutcome outcome;
    try {
        TServiceEntity& renewell = RenewellEntity();
        // A stop whose wait ran out may still be under way.
        if (Pending(renewell.LastState))
            ServiceController().Settle(renewell);
        StartIfStopped(renewell);
        const TServiceState state = RenewellEntity().State();
        if (state != TServiceState::Running)
            outcome.Failure =
                platform::Format("o serviço %s ficou no estado %s", {renewell.Name, ServiceStateText(state)});
    } catch (const platform::EOSError& E) {
        outcome.Failure = ExceptionText(E);
        outcome.ManagerRefused = std::find(std::begin(KManagerRefusals), std::end(KManagerRefusals),
                                           E.ErrorCode()) != std::end(KManagerRefusals);
    } catch (const platform::Exception& E) {
        outcome.Failure = ExceptionText(E);
    }
    return outcome;
}

void TInstallRenewellTask::RestoreBackup(const TPaths& APaths) {
    TServiceEntity& renewell = RenewellEntity();
    if (RunsOrPaused(renewell.LastState))
        StopRenewell(renewell);
    // Copied, not moved: the backup stays until the executable put back has run.
    std::string bytes;
    if (platform::ReadWholeFile(APaths.Backup, bytes, KMaxStagedBytes) != platform::TReadResult::Ok)
        throw platform::EInOutError(platform::Format("Não foi possível ler %s", {APaths.Backup}));
    THeldFile copy = PrivateCopy(APaths.Backup, bytes, APaths.Target);
    PutInPlace(copy, APaths);
}

void TInstallRenewellTask::RemoveBackup(const TPaths& APaths) {
    if (!platform::FileExists(APaths.Backup) || platform::RemoveFile(APaths.Backup)) {
        platform::RemoveFile(APaths.Discard);
        return;
    }
    // A scanner or a backup program holds it: marked, so that later runs remove it and never
    // take it for the way back of an installation that did not finish.
    THeldFile mark = THeldFile::CreateBeside(APaths.Discard);
    const bool marked = mark.Status() == THeldFile::TStatus::Held && mark.Write(APaths.Backup + "\r\n") &&
                        mark.RenameTo(APaths.Discard);
    LogWarning(this, "DoExecute",
               marked ? "A cópia %s não pôde ser removida: será removida numa próxima execução"
                      : "A cópia %s não pôde ser removida nem marcada como desnecessária",
               {APaths.Backup});
}

bool TInstallRenewellTask::DiscardBackup(const TPaths& APaths) {
    if (!platform::FileExists(APaths.Discard))
        return true;
    if (platform::FileExists(APaths.Backup) && !platform::RemoveFile(APaths.Backup))
        return false;
    return platform::RemoveFile(APaths.Discard) || !platform::FileExists(APaths.Discard);
}

bool TInstallRenewellTask::NothingStaged(const TPaths& APaths) {
    // The usual run: nothing new was downloaded, and that is no failure.
    const std::string folder =
        APaths.Staged.substr(0, APaths.Staged.size() - ExtractFileName(APaths.Staged).size());
    LogDebug(this, "DoExecute", "Nenhum Renewell novo em %s",
             {folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder});
    // A backup marked as no longer needed only waits to be removed: nothing is started.
    if (platform::FileExists(APaths.Discard)) {
        if (!DiscardBackup(APaths))
            LogWarning(this, "DoExecute",
                       "A cópia %s, que não é mais necessária, ainda não pôde ser removida", {APaths.Backup});
        return true;
    }
    return !platform::FileExists(APaths.Backup) || FinishInterruptedInstallation(APaths);
}

bool TInstallRenewellTask::FinishInterruptedInstallation(const TPaths& APaths) {
    LogWarning(this, "DoExecute",
               "A instalação anterior do Renewell não terminou (%s existe) e é concluída agora",
               {APaths.Backup});
    bool registered = true;
    try {
        RegisterIfNeeded();
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", E);
        registered = false;
    }
    // One reading of "running" proves nothing: the executable in place is proved as a
    // new one is, over its safety pauses, before the way back goes.
    if (!RestartRenewell(APaths, true))
        return false;
    SafetyWait(NameOf("RENEWELL"), KSafetyCount);
    return RenewellKeptRunning(APaths) && registered;
}

bool TInstallRenewellTask::StartSuiteService(const std::string& AID, std::vector<std::string>& AStarted) {
    try {
        if (StartIfStopped(ServiceController().GetServices(AID)))
            AStarted.push_back(AID);
        return true;
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", "O serviço %s não pôde ser iniciado: %s",
                 {NameOf(AID), ExceptionText(E)});
        return false;
    }
}

bool TInstallRenewellTask::StartIfStopped(TServiceEntity& AService) {
    if (AService.State() != TServiceState::Stopped)
        return false;
    LogServiceState(this, "DoExecuteServiceStart", AService);
    LogDebug(this, "DoExecute", "start em %s", {AService.Name}, 2);
    AService.Start();
    LogServiceState(this, "DoExecuteServiceStart", AService);
    return true;
}

void TInstallRenewellTask::SafetyWait(const std::string& AName, int ACount) {
    const std::uint32_t pause = SafetyPause();
    for (int i = 0; i < ACount; ++i) {
        LogDebug(this, "DoExecute", "Intervalo de segurança %s (%d)", {AName, ACount}, 2);
        platform::Sleep(pause);
    }
}

} // namespace Vanteo
