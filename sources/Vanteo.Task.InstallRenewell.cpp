#include "Vanteo.Task.InstallRenewell.h"

#include "Logger.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "Vanteo.Utils.h"
#include "platform/CodeSignature.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace Vanteo {

using namespace Logger;

namespace {

constexpr int KSafetyCount = 10;
constexpr std::uint32_t KSafetyPause = 1000;

} // namespace

std::string RefusedFileName(const std::string& AStaged) {
    return AStaged + ".recusado";
}

std::string BackupFileName(const std::string& ATarget) {
    return ATarget + ".anterior";
}

TInstallRenewellTask::TInstallRenewellTask(std::uint32_t AIntervalValue, bool AExecuteOnStart,
                                           bool AAllowUnsigned)
    : TCustomTask(AIntervalValue, AExecuteOnStart), FAllowUnsigned(AAllowUnsigned) {}

void TInstallRenewellTask::Initialize() {
    SetName("Tarefa de instalar o Renewell");
}

bool TInstallRenewellTask::DoExecute() {
    Initialize();
    bool result = false;
    try {
        TServiceEntity& renewell = RenewellEntity();
        const std::string staged = PathInDownloadsBin(renewell.ExeFileName);
        const std::string target = PathInExecutableFolder(renewell.ExeFileName);
        if (!platform::FileExists(staged))
            return false;
        // Downloaded code is checked before anything is stopped.
        if (!AcceptStagedFile(staged))
            return false;

        LogDebug(this, "DoExecute", "Se existir Renewell pára");
        {
            TServiceEntity& service = RenewellEntity();
            TServiceState state = service.State();
            if (state == TServiceState::Running || state == TServiceState::Paused) {
                LogServiceState(this, "DoExecute", service);
                service.Stop();
                LogServiceState(this, "DoExecute", service);
            }
        }

        LogDebug(this, "DoExecute", "Copia %s %s", {staged, target});
        // The installed executable is kept until the new one has started.
        const std::string backup = BackupFileName(target);
        bool hasBackup = false;
        if (platform::FileExists(target)) {
            std::string copy = platform::TemporaryNameBeside(backup);
            if (!platform::CopyToNewFile(target, copy) || !platform::RenameReplacing(copy, backup)) {
                platform::RemoveFile(copy);
                throw platform::EInOutError(
                    platform::Format("Não foi possível guardar uma cópia de %s em %s", {target, backup}));
            }
            hasBackup = true;
        }
        MoveFileWithRetries(staged, target);

        LogDebug(this, "DoExecute", "Instala a versão baixada se preciso");
        {
            TServiceEntity& service = RenewellEntity();
            LogServiceState(this, "DoExecute", service);
            if (service.State() == TServiceState::NotInstalled) {
                service.Install();
                LogServiceState(this, "DoExecute", service);
            }
        }

        StartIfStopped(WatchwellEntity());

        TServiceEntity& datawell = DatawellEntity();
        StartIfStopped(datawell);
        SafetyWait(datawell.Name, KSafetyCount);

        TServiceEntity& fetchwell = FetchwellEntity();
        StartIfStopped(fetchwell);
        SafetyWait(fetchwell.Name, KSafetyCount);

        bool started = StartNewRenewell(target, hasBackup ? backup : std::string());
        SafetyWait(RenewellEntity().Name, KSafetyCount);
        result = started;
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", E);
        result = false;
    }
    return result;
}

bool TInstallRenewellTask::StartNewRenewell(const std::string& ATarget, const std::string& ABackup) {
    std::string failure;
    try {
        TServiceEntity& renewell = RenewellEntity();
        StartIfStopped(renewell);
        TServiceState state = RenewellEntity().State();
        if (state != TServiceState::Running)
            failure =
                platform::Format("o serviço %s ficou no estado %s", {renewell.Name, ServiceStateText(state)});
    } catch (const platform::Exception& E) {
        failure = ExceptionText(E);
    }
    if (failure.empty()) {
        if (!ABackup.empty())
            platform::RemoveFile(ABackup);
        return true;
    }

    LogError(this, "DoExecute", "A nova versão do Renewell não iniciou: %s", {failure});
    if (ABackup.empty())
        return false;
    // Put the previous executable back and start it, so the installation keeps an updater.
    TServiceEntity& renewell = RenewellEntity();
    if (renewell.State() == TServiceState::Running || renewell.State() == TServiceState::Paused)
        renewell.Stop();
    MoveFileWithRetries(ABackup, ATarget);
    LogError(this, "DoExecute", "A versão anterior do Renewell foi restaurada em %s", {ATarget});
    StartIfStopped(RenewellEntity());
    LogError(this, "DoExecute", "Serviço %s após restaurar a versão anterior: %s",
             {renewell.Name, ServiceStateText(RenewellEntity().LastState)});
    return false;
}

bool TInstallRenewellTask::AcceptStagedFile(const std::string& AStaged) {
    std::string reason;
    TVersionInfo info(AStaged);
    if (!info.Valid()) {
        reason = "não é um executável do Windows com recurso de versão";
    } else if (FAllowUnsigned) {
        LogWarning(
            this, "DoExecute",
            "A verificação da assinatura digital das atualizações está desligada: %s será instalado sem "
            "verificação",
            {AStaged});
    } else {
        platform::TCodeSignature staged = platform::VerifyCodeSignature(AStaged);
        platform::TCodeSignature own = platform::VerifyCodeSignature(platform::ExecutablePath());
        if (!staged.Verified)
            reason =
                platform::Format("não tem assinatura digital válida (0x%.8X%s%s)",
                                 {staged.ErrorCode, staged.ErrorText.empty() ? "" : " ", staged.ErrorText});
        else if (!own.Verified)
            reason = "a assinatura digital do Renewguard não pôde ser verificada para comparação";
        else if (staged.Signer != own.Signer)
            reason =
                platform::Format("foi assinado por \"%s\", e não por \"%s\"", {staged.Signer, own.Signer});
    }
    if (reason.empty())
        return true;

    std::string refused = RefusedFileName(AStaged);
    if (platform::RenameReplacing(AStaged, refused))
        LogError(this, "DoExecute", "O arquivo %s foi recusado e renomeado para %s: %s",
                 {AStaged, refused, reason});
    else
        LogError(this, "DoExecute", "O arquivo %s foi recusado e não pôde ser renomeado: %s",
                 {AStaged, reason});
    return false;
}

void TInstallRenewellTask::StartIfStopped(TServiceEntity& AService) {
    if (AService.State() != TServiceState::Stopped)
        return;
    LogServiceState(this, "DoExecuteServiceStart", AService);
    LogDebug(this, "DoExecute", "start em %s", {AService.Name}, 2);
    AService.Start();
    LogServiceState(this, "DoExecuteServiceStart", AService);
}

void TInstallRenewellTask::SafetyWait(const std::string& AName, int ACount) {
    for (int i = 0; i < ACount; ++i) {
        LogDebug(this, "DoExecute", "Intervalo de segurança %s (%d)", {AName, ACount}, 2);
        platform::Sleep(KSafetyPause);
    }
}

} // namespace Vanteo
