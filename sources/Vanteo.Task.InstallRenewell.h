// Renewguard's one task: installs a Renewell executable staged in the downloads folder
// and restarts the suite's stopped services.
#pragma once

#include "Vanteo.Task.h"
#include "platform/CodeSignature.h"
#include "platform/Files.h"
#include "platform/TestBuild.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vanteo {

class TServiceEntity;

class TInstallRenewellTask : public TCustomTask {
public:
    // AAllowUnsigned ([UPDATE] AllowUnsigned) lets a staged executable without a signature
    // of Renewguard's own publisher be installed. Only a build configured for testing
    // (ATestBuild) honours it; a product build logs that it ignores it.
    TInstallRenewellTask(std::uint32_t AIntervalValue, bool AExecuteOnStart, bool AAllowUnsigned = false,
                         bool ATestBuild = platform::KTestBuild);

    const char* ClassName() const noexcept override { return "TInstallRenewellTask"; }

protected:
    void Initialize() override;
    bool DoExecute() override;

private:
    struct TPaths {
        std::string Staged;
        std::string Target;
        std::string Backup;
    };

    // Starts the service when it is stopped, logging its state before and after; true when
    // it was started.
    bool StartIfStopped(TServiceEntity& AService);
    // StartIfStopped of a suite service by identifier, adding it to AStarted when started;
    // a failure is logged and false.
    bool StartSuiteService(const std::string& AID, std::vector<std::string>& AStarted);
    // Whether the suite service runs (or is paused); one that stopped is logged and false.
    bool KeptRunning(const std::string& AID);
    // ACount Debug lines, one second apart.
    void SafetyWait(const std::string& AName, int ACount);

    // The staged file's bytes when it is to be installed in this run; false when it is
    // being written (left for the next run) or went away. Raises when it cannot be read.
    bool ReadStagedFile(platform::THeldFile& AStaged, std::string& ABytes);
    // Whether the private copy may be installed; a refused staged file is logged and
    // renamed out of the staging name, kept for inspection and not tried again.
    bool AcceptStagedFile(platform::THeldFile& AStaged, const platform::THeldFile& ACopy,
                          const std::string& ABytes);
    // Stops Renewell, puts the verified copy in place and restarts the suite; Renewell is
    // started again whatever fails.
    bool Install(platform::THeldFile& AStaged, platform::THeldFile& ACopy, const TPaths& APaths);
    // Starts the suite's stopped services and Renewell, with the safety pauses, and checks
    // that what it started is still running after them.
    bool StartSuite(const TPaths& APaths);
    // After its safety pauses: true when the new Renewell still runs (the backup then goes);
    // else the previous executable is put back and started.
    bool RenewellKeptRunning(const TPaths& APaths);
    // Keeps the executable in place as the backup, unless a backup left by a run that did
    // not finish is the last executable known to run.
    void KeepBackup(const TPaths& APaths, bool AWasRunning);
    // Registers Renewell when the registry reports it as not installed.
    void RegisterIfNeeded();
    // Starts Renewell with the executable in place; when it does not run, puts the backup
    // back and starts that. The backup goes once one of them runs, unless AKeepBackup (the
    // new executable has yet to show it keeps running). True when the executable in place
    // runs; ANew says whether it is the one this run installed.
    bool RestartRenewell(const TPaths& APaths, bool ANew, bool AKeepBackup = false);
    // Puts the backup (when there is one) in place of the executable and starts it; the
    // backup goes once it runs.
    void RollBack(const TPaths& APaths);
    // Starts Renewell when stopped (a pending state settled first); empty when it then
    // runs, else why not.
    std::string StartRenewell();
    void RestoreBackup(const TPaths& APaths);
    void RemoveBackup(const TPaths& APaths);
    // Nothing to install: says where it looked and succeeds, unless a backup shows that an
    // earlier installation did not finish.
    bool NothingStaged(const TPaths& APaths);
    // A run cut off after the new executable was put in place leaves the backup behind:
    // the next run finishes the job.
    bool FinishInterruptedInstallation(const TPaths& APaths);

    bool FAllowUnsigned;
    bool FTestBuild;
};

// The name a refused staged file is given, beside it.
std::string RefusedFileName(const std::string& AStaged);
// The name of the previous executable kept while a new one is installed.
std::string BackupFileName(const std::string& ATarget);
// Why a staged file's signature is refused when compared with Renewguard's own; empty when
// it verified and was made by the same signer (full subject) under the same issuer.
std::string SignatureRefusal(const platform::TCodeSignature& AStaged, const platform::TCodeSignature& AOwn);

} // namespace Vanteo
