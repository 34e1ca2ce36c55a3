// Renewguard's one task: installs a Renewell executable staged in the downloads folder
// and restarts the suite's stopped services.
#pragma once

#include "Vanteo.Task.h"
#include "platform/CodeSignature.h"
#include "platform/Files.h"
#include "platform/InstalledFile.h"
#include "platform/TestBuild.h"

#include <cstdint>
#include <ostream>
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
        // Marks the backup as no longer needed (the executable in place was proved) when it
        // could not be removed at once.
        std::string Discard;
    };
    // What a run holds while it installs: the staged file, the private copy that is checked
    // and put in place, and the installed executable with the bytes read from it.
    struct THeld {
        platform::THeldFile Staged;
        platform::THeldFile Copy;
        platform::TInstalledFile Installed;
        std::string InstalledBytes;
        std::uint64_t InstalledVersion = 0;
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

    // Takes, copies, checks and installs the staged file; the run's result.
    bool InstallStaged(const TPaths& APaths);
    // The staged file as found under the installation root, never through a link.
    platform::THeldFile TakeStagedFile(const std::string& AExeFileName);
    // What happens to a staged entry that is not taken for installation (refused, being
    // written, unreadable); the run's result.
    bool NotTaken(platform::THeldFile& AStaged, const TPaths& APaths);
    // Holds the installed executable and reads its version; false (with an Error, the staged
    // file left for a later run) when it is there and its version cannot be read.
    bool HoldInstalled(THeld& AHeld, const TPaths& APaths);
    // Whether the private copy may be installed; a refused staged file is logged and
    // set aside, kept for inspection and not tried again. When not, ARunResult is the run's
    // result (a file whose fault it is not, such as Renewguard's own signature, stays staged).
    bool AcceptStagedFile(THeld& AHeld, const std::string& ABytes, const TPaths& APaths, bool& ARunResult);
    // Renames a refused file out of the staging name within its folder, else removes it; one
    // Error entry. What is not a plain file of the folder stays where it is; that, and a file
    // that can be neither renamed nor removed, is reported once. The run's result.
    bool SetAside(platform::THeldFile& AStaged, const std::string& AReason);
    // Whether the refused entry was reported by an earlier run (said again as Debug); else
    // it is remembered as reported now.
    bool ReportedBefore(const std::string& AStaged);
    // A staged entry another process holds or keeps changing: a Warning while that may be a
    // download, an Error (false) once it has lasted more than an hour; the run's result.
    bool BeingWritten(const platform::THeldFile& AEntry);
    // Whether Renewell's start type lets it be updated now; says why not, once a run.
    bool RenewellEnabled(const std::string& AStaged);
    // Whether RenewellService runs the executable this run would replace (or is not
    // registered); says why not.
    bool RegisteredWithTarget(const TPaths& APaths);
    // Whether a backup can be made: one an earlier run marked as no longer needed goes
    // first; says why not.
    bool ReadyForBackup(const TPaths& APaths);
    // Stops Renewell, puts the verified copy in place and restarts the suite; Renewell is
    // started again whatever fails.
    bool Install(THeld& AHeld, const TPaths& APaths);
    // After a failure while Renewell was stopped: a backup this run made of an executable that
    // stays in place goes, and Renewell is started again.
    void Recover(const TPaths& APaths, bool AInstalled, bool ABackupMade);
    // Starts the suite's stopped services and Renewell, with the safety pauses, and checks
    // that what it started is still running after them.
    bool StartSuite(const TPaths& APaths);
    // After its safety pauses: true when the new Renewell still runs (the backup then goes);
    // else the previous executable is put back and started.
    bool RenewellKeptRunning(const TPaths& APaths);
    // Keeps the installed executable, as read through its hold, as the backup, unless a
    // backup is there already (left by a run that did not finish proving its executable);
    // true when it made one.
    bool KeepBackup(const THeld& AHeld, const TPaths& APaths);
    // Registers Renewell when the registry reports it as not installed.
    void RegisterIfNeeded();
    // Starts Renewell with the executable in place; when it does not run, puts the backup
    // back and starts that. The backup stays: one reading of "running" proves nothing. True
    // when the executable in place runs; ANew says whether it is the one this run installed.
    bool RestartRenewell(const TPaths& APaths, bool ANew);
    // Puts the backup (when there is one) in place of the executable, and then always tries
    // to start Renewell; the backup goes once what it put back runs.
    void RollBack(const TPaths& APaths);
    // Why Renewell is not running after a start (empty: it runs), and whether the manager
    // refused the start for reasons of its own (disabled, locked database, ...), which say
    // nothing of the executable.
    struct TStartOutcome {
        std::string Failure;
        bool ManagerRefused = false;
    };
    // Starts Renewell when stopped (a pending state settled first).
    TStartOutcome StartRenewell();
    // Stops Renewell (a pending state settled first) and waits for its process to end.
    void StopRenewell(TServiceEntity& ARenewell);
    // Puts a private copy in the place of the executable, with the security the folder gives
    // a new file, retrying while a process that is ending, a scanner or a backup program
    // holds the file.
    void PutInPlace(platform::THeldFile& ACopy, const TPaths& APaths);
    void RestoreBackup(const TPaths& APaths);
    // Removes the backup once the executable in place was proved; one that cannot go now is
    // marked as no longer needed, for later runs to remove.
    void RemoveBackup(const TPaths& APaths);
    // Removes a backup marked as no longer needed, then the mark; true when no such mark is
    // left. A backup without the mark is the way back of an installation not yet proved.
    bool DiscardBackup(const TPaths& APaths);
    // Nothing to install: says where it looked and succeeds, unless a backup shows that an
    // earlier installation did not finish.
    bool NothingStaged(const TPaths& APaths);
    // A run cut off after the new executable was put in place leaves the backup behind:
    // the next run finishes the job.
    bool FinishInterruptedInstallation(const TPaths& APaths);

    bool FAllowUnsigned;
    bool FTestBuild;
    // The staged entry last reported as impossible to set aside, so that it is reported once.
    std::string FStuckEntry;
    // The staged entry found in use by another process at the last runs, and since when (the
    // platform's clock, milliseconds since 1970).
    std::string FBusyEntry;
    std::int64_t FBusySince = 0;
};

// The name a refused staged file is given, beside it.
std::string RefusedFileName(const std::string& AStaged);
// The name of the previous executable kept while a new one is installed.
std::string BackupFileName(const std::string& ATarget);
// The name of the mark that says a backup is no longer needed.
std::string DiscardMarkName(const std::string& ABackup);
// The largest staged file taken for an update: far above any updater's size, and a bound
// on what a run reads into memory and writes to the program's folder.
inline constexpr std::uint64_t KMaxStagedBytes = 64ull * 1024 * 1024;

// What a staged file's version resource says of the program it is.
struct TStagedProgram {
    std::uint64_t FileVersion = 0;
    // The fixed block's file type: 1 (VFT_APP) an application; a DLL, a driver, ... else.
    std::uint32_t FileType = 0;
    // The values of every string table, in order.
    std::vector<std::string> OriginalFilenames;
    std::vector<std::string> InternalNames;
};
// The fixed block's file type of an application.
inline constexpr std::uint32_t KApplicationFileType = 1;
// Reads it from the version resource's bytes; false when the resource has no fixed block.
bool ReadStagedProgram(const std::vector<std::uint8_t>& AResource, TStagedProgram& AProgram);
// The file version of a program's bytes; false when they hold no version resource with a
// fixed block.
bool ReadImageVersion(const std::string& ABytes, std::uint64_t& AVersion);
// Why a staged program is not the update of AExeFileName installed at AInstalledVersion (0:
// none); empty when it is: an application, named AExeFileName as OriginalFilename by at
// least one string table and as no other program by any, at the same or a higher version.
std::string ProgramRefusal(const TStagedProgram& AProgram, std::uint64_t AInstalledVersion,
                           const std::string& AExeFileName);

// Why the bytes of a staged file are not an update of AExeFileName installed at
// AInstalledVersion (its version resource, the program it names, its version); empty when
// they are.
std::string ContentRefusal(const std::string& ABytes, std::uint64_t AInstalledVersion,
                           const std::string& AExeFileName);

// The support switch "/VERIFY <file>": whether this Renewguard would install AFile as a
// staged Renewell, with a run's checks (links, size, version resource, program, version
// against the installed Renewell.exe, signature and signer), changing nothing. Says why on
// AOut; 0 would install it, 1 would not, 2 the check could not be made.
int VerifyStagedFile(const std::string& AFile, std::ostream& AOut);

// Why a staged file's signature is refused when compared with Renewguard's own; empty when
// it verified and was made by the same signer (full subject) under the same issuer.
std::string SignatureRefusal(const platform::TCodeSignature& AStaged, const platform::TCodeSignature& AOwn);
// What is said of a file accepted although the revocation of its signer could not be checked.
std::string RevocationUnknown(const std::string& AFile, const platform::TCodeSignature& ASignature);

} // namespace Vanteo
