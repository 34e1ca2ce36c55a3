// Renewguard's one task: installs a Renewell executable staged in the downloads folder
// and restarts the suite's stopped services.
#pragma once

#include "Vanteo.Task.h"

#include <cstdint>
#include <string>

namespace Vanteo {

class TServiceEntity;

class TInstallRenewellTask : public TCustomTask {
public:
    // AAllowUnsigned lets a staged executable without a signature of Renewguard's own
    // publisher be installed (test and development installations only).
    TInstallRenewellTask(std::uint32_t AIntervalValue, bool AExecuteOnStart, bool AAllowUnsigned = false);

    const char* ClassName() const noexcept override { return "TInstallRenewellTask"; }

protected:
    void Initialize() override;
    bool DoExecute() override;

private:
    // Starts the service when it is stopped, logging its state before and after.
    void StartIfStopped(TServiceEntity& AService);
    // ACount Debug lines, one second apart.
    void SafetyWait(const std::string& AName, int ACount);
    // Whether the staged file may be installed; a refused file is logged and renamed out of
    // the staging name so that it is kept for inspection and not tried again.
    bool AcceptStagedFile(const std::string& AStaged);
    // Starts Renewell after the new executable is in place; on failure puts the previous
    // executable back and starts that. False when the new executable did not start.
    bool StartNewRenewell(const std::string& ATarget, const std::string& ABackup);

    bool FAllowUnsigned;
};

// The name a refused staged file is given, beside it.
std::string RefusedFileName(const std::string& AStaged);
// The name of the previous executable kept while a new one is installed.
std::string BackupFileName(const std::string& ATarget);

} // namespace Vanteo
