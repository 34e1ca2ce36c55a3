#include "Vanteo.Task.InstallRenewell.h"

#include "Logger.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/System.h"
#include "platform/VersionResourceImage.h"

#include <vector>

namespace Vanteo {

using namespace Logger;
using platform::THeldFile;

namespace {

constexpr int KSafetyCount = 10;
constexpr std::uint32_t KSafetyPause = 1000;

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

// Copies ASource over ATarget in one step, through a temporary file beside ATarget.
void ReplaceWithCopy(const std::string& ASource, const std::string& ATarget) {
    const std::string copy = platform::TemporaryNameBeside(ATarget);
    if (!platform::CopyToNewFile(ASource, copy) || !platform::RenameReplacing(copy, ATarget)) {
        platform::RemoveFile(copy);
        throw platform::EInOutError(
            platform::Format("Não foi possível copiar %s para %s", {ASource, ATarget}));
    }
}

} // namespace

std::string RefusedFileName(const std::string& AStaged) {
    return AStaged + ".recusado";
}

std::string BackupFileName(const std::string& ATarget) {
    return ATarget + ".anterior";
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
        return platform::Format("foi assinado por \"%s\", e não por \"%s\"", {AStaged.Signer, AOwn.Signer});
    if (AStaged.Issuer != AOwn.Issuer)
        return platform::Format("foi assinado com um certificado emitido por \"%s\", e não por \"%s\"",
                                {AStaged.Issuer, AOwn.Issuer});
    return {};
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
        // Runs never overlap: a private copy beside the target is one a run that was cut off
        // left behind.
        for (const std::string& left : platform::RemoveTemporariesLeftBeside(paths.Target))
            LogWarning(this, "DoExecute", "A cópia %s, deixada por uma execução interrompida, foi removida",
                       {left});
        if (!platform::FileExists(paths.Staged))
            return NothingStaged(paths);

        // The staged file is held so that nobody can change it, copied into a private file
        // beside the target, and that copy is what is checked and renamed into place: what
        // is written to the staging folder from now on never reaches the installation.
        THeldFile staged = THeldFile::Take(paths.Staged);
        if (staged.Status() == THeldFile::TStatus::Missing)
            return NothingStaged(paths);
        std::string bytes;
        if (!ReadStagedFile(staged, bytes))
            return false;
        THeldFile copy = THeldFile::CreateBeside(paths.Target);
        std::string copied;
        if (copy.Status() != THeldFile::TStatus::Held || !copy.Write(bytes) || !copy.ReadAll(copied))
            throw platform::EInOutError(platform::Format("Não foi possível copiar %s para %s: %s",
                                                         {paths.Staged, copy.Path(), copy.ErrorText()}));
        if (!AcceptStagedFile(staged, copy, copied))
            return false;
        platform::TestPoint("verified");
        return Install(staged, copy, paths);
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", E);
        return false;
    }
}

bool TInstallRenewellTask::ReadStagedFile(THeldFile& AStaged, std::string& ABytes) {
    if (AStaged.Status() == THeldFile::TStatus::Held && AStaged.ReadAll(ABytes))
        return true;
    switch (AStaged.Status()) {
    case THeldFile::TStatus::Missing:
        return false;
    case THeldFile::TStatus::Busy:
        LogWarning(this, "DoExecute",
                   "O arquivo %s está sendo gravado por outro processo e fica para a próxima execução",
                   {AStaged.Path()});
        return false;
    default:
        throw platform::EInOutError(
            platform::Format("Não foi possível ler %s: %s", {AStaged.Path(), AStaged.ErrorText()}));
    }
}

bool TInstallRenewellTask::AcceptStagedFile(THeldFile& AStaged, const THeldFile& ACopy,
                                            const std::string& ABytes) {
    std::string reason;
    std::vector<std::uint8_t> resource;
    if (!platform::image::ReadVersionResourceOfImage(ABytes, resource)) {
        reason = "não é um executável do Windows com recurso de versão";
    } else if (FAllowUnsigned && FTestBuild) {
        LogWarning(
            this, "DoExecute",
            "A verificação da assinatura digital das atualizações está desligada: %s será instalado sem "
            "verificação",
            {AStaged.Path()});
    } else {
        if (FAllowUnsigned)
            LogWarning(
                this, "DoExecute",
                "[UPDATE] AllowUnsigned é ignorado por esta versão do Renewguard: a assinatura digital "
                "de %s é verificada",
                {AStaged.Path()});
        reason = SignatureRefusal(platform::VerifyCodeSignature(ACopy),
                                  platform::VerifyCodeSignature(platform::ExecutablePath()));
    }
    if (reason.empty())
        return true;

    const std::string staged = AStaged.Path();
    const std::string refused = RefusedFileName(staged);
    if (AStaged.RenameTo(refused))
        LogError(this, "DoExecute", "O arquivo %s foi recusado e renomeado para %s: %s",
                 {staged, refused, reason});
    else
        LogError(this, "DoExecute", "O arquivo %s foi recusado e não pôde ser renomeado: %s",
                 {staged, reason});
    return false;
}

bool TInstallRenewellTask::Install(THeldFile& AStaged, THeldFile& ACopy, const TPaths& APaths) {
    bool installed = false;
    bool ok = true;
    try {
        LogDebug(this, "DoExecute", "Se existir Renewell pára");
        TServiceEntity& renewell = RenewellEntity();
        const bool wasRunning = RunsOrPaused(renewell.State());
        if (wasRunning) {
            LogServiceState(this, "DoExecute", renewell);
            renewell.Stop();
            LogServiceState(this, "DoExecute", renewell);
        }

        LogDebug(this, "DoExecute", "Copia %s %s", {APaths.Staged, APaths.Target});
        KeepBackup(APaths, wasRunning);
        if (!ACopy.RenameTo(APaths.Target))
            throw platform::EInOutError(platform::Format("Não foi possível pôr %s no lugar de %s: %s",
                                                         {ACopy.Path(), APaths.Target, ACopy.ErrorText()}));
        installed = true;
        // Released, so that the service can run from it.
        ACopy.Release();
        if (!AStaged.Remove()) {
            LogError(this, "DoExecute", "O arquivo %s foi instalado e não pôde ser removido: %s",
                     {APaths.Staged, AStaged.ErrorText()});
            ok = false;
        }
        platform::TestPoint("installed");
        RegisterIfNeeded();
    } catch (const platform::Exception& E) {
        // Renewell is never left stopped, not even by a log that cannot be written: what is
        // in place now is started.
        TLostEntriesAllowed lostEntriesAllowed;
        LogError(this, "DoExecute", E);
        RestartRenewell(APaths, installed);
        return false;
    }
    try {
        return StartSuite(APaths) && ok;
    } catch (...) {
        // The run ends here (its log cannot be written), but not with Renewell stopped.
        RestartRenewell(APaths, true);
        throw;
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
    const bool renewellStarted = RestartRenewell(APaths, true, true);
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

void TInstallRenewellTask::KeepBackup(const TPaths& APaths, bool AWasRunning) {
    // The backup is the last executable known to run. One left by a run that did not finish
    // is kept while the executable in place has not been seen running since; copying that
    // one over it would destroy the only way back.
    if (platform::FileExists(APaths.Backup) && !AWasRunning)
        return;
    if (platform::FileExists(APaths.Target))
        ReplaceWithCopy(APaths.Target, APaths.Backup);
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

bool TInstallRenewellTask::RestartRenewell(const TPaths& APaths, bool ANew, bool AKeepBackup) {
    // Renewell is stopped: a log that cannot be written must not keep it from running again.
    TLostEntriesAllowed lostEntriesAllowed;
    const std::string failure = StartRenewell();
    if (failure.empty()) {
        if (!AKeepBackup)
            RemoveBackup(APaths);
        return true;
    }
    LogError(this, "DoExecute",
             ANew ? "A nova versão do Renewell não iniciou: %s" : "O Renewell não iniciou: %s", {failure});
    RollBack(APaths);
    return false;
}

void TInstallRenewellTask::RollBack(const TPaths& APaths) {
    if (!platform::FileExists(APaths.Backup))
        return;
    // Put the previous executable back and start it, so the installation keeps an updater.
    try {
        RestoreBackup(APaths);
        LogError(this, "DoExecute", "A versão anterior do Renewell foi restaurada em %s", {APaths.Target});
        const std::string failure = StartRenewell();
        LogError(this, "DoExecute", "Serviço %s após restaurar a versão anterior: %s",
                 {NameOf("RENEWELL"), ServiceStateText(RenewellEntity().LastState)});
        if (failure.empty())
            RemoveBackup(APaths);
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", E);
    }
}

std::string TInstallRenewellTask::StartRenewell() {
    try {
        TServiceEntity& renewell = RenewellEntity();
        // A stop whose wait ran out may still be under way.
        if (Pending(renewell.LastState))
            ServiceController().Settle(renewell);
        StartIfStopped(renewell);
        const TServiceState state = RenewellEntity().State();
        if (state != TServiceState::Running)
            return platform::Format("o serviço %s ficou no estado %s",
                                    {renewell.Name, ServiceStateText(state)});
        return {};
    } catch (const platform::Exception& E) {
        return ExceptionText(E);
    }
}

void TInstallRenewellTask::RestoreBackup(const TPaths& APaths) {
    TServiceEntity& renewell = RenewellEntity();
    if (RunsOrPaused(renewell.LastState))
        renewell.Stop();
    // Copied, not moved: the backup stays until the executable put back has run.
    ReplaceWithCopy(APaths.Backup, APaths.Target);
}

void TInstallRenewellTask::RemoveBackup(const TPaths& APaths) {
    if (platform::FileExists(APaths.Backup) && !platform::RemoveFile(APaths.Backup))
        LogWarning(this, "DoExecute", "A cópia %s não pôde ser removida", {APaths.Backup});
}

bool TInstallRenewellTask::NothingStaged(const TPaths& APaths) {
    // The usual run: nothing new was downloaded, and that is no failure.
    const std::string folder =
        APaths.Staged.substr(0, APaths.Staged.size() - ExtractFileName(APaths.Staged).size());
    LogDebug(this, "DoExecute", "Nenhum Renewell novo em %s",
             {folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder});
    return !platform::FileExists(APaths.Backup) || FinishInterruptedInstallation(APaths);
}

bool TInstallRenewellTask::FinishInterruptedInstallation(const TPaths& APaths) {
    if (RunsOrPaused(RenewellEntity().State())) {
        // The executable in place has run: the backup is no longer needed.
        RemoveBackup(APaths);
        return true;
    }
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
    return RestartRenewell(APaths, true) && registered;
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
    for (int i = 0; i < ACount; ++i) {
        LogDebug(this, "DoExecute", "Intervalo de segurança %s (%d)", {AName, ACount}, 2);
        platform::Sleep(KSafetyPause);
    }
}

} // namespace Vanteo
