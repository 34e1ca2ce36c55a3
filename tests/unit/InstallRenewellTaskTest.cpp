#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Task.InstallRenewell.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/Shell.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/VersionResourceImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

using namespace Vanteo;
using platform::TServiceControlStandIn;
namespace scm = platform::scm;
using TCall = TServiceControlStandIn::TCall;
using Strings = std::vector<std::string>;

namespace {

std::string Fixture(const char* AName) {
    return std::string(VANTEO_VERSION_FIXTURES_DIR) + platform::PathDelim + AName;
}
// Renewell 9.0.3.0 as its maker builds it, and the same program one version down.
const std::string KVersioned = Fixture("renewell.exe");
const std::string KOlder = Fixture("renewell-older.exe");
const std::string KUnversioned = Fixture("noresource.exe");

// Renewguard in <tmp>/bin with the suite's services in a stand-in manager; sleeps are
// counted instead of slept (a test may act at one) and the shell's launches are recorded.
class InstallRenewellTaskTest : public testing::Test {
protected:
    void SetUp() override {
        Logger::TLog::ReleaseInstance();
        TServiceController::ReleaseInstance();
        platform::SetServiceControl(FScm);
        platform::SetSleepHandler([this](std::uint32_t AMilliseconds) {
            FSleeps.push_back(AMilliseconds);
            if (FOnSleep)
                std::exchange(FOnSleep, {})();
            if (FEachSleep)
                FEachSleep(FSleeps.size());
        });
        platform::SetShellOpenHandler([this](const std::string& AFile, const std::string& AParameters) {
            FLaunches.push_back(AFile + " " + AParameters);
            // Renewell's "/INSTALL" registers it, stopped, as a suite service does.
            if (AParameters == "/INSTALL /SILENT")
                Add("RenewellService", scm::Stopped);
            return true;
        });
        const std::string program = FFolder / "bin/Renewguard.exe";
        platform::SetExecutablePathOverride(program);
        Logger::ConfigureLog(Logger::TLevelling::Custom, Logger::KDefaultLevels, false);

        Reset();
    }
    // The installation as each test starts with it.
    void Reset() {
        FScm->ClearRefusals();
        FScm->ClearRequests();
        Add("RenewellService", scm::Running);
        Add("WatchwellService", scm::Running);
        Add("DatawellService", scm::Stopped);
        Add("FetchwellService", scm::Stopped);
        testsupport::WriteFile(FTarget, Installed("the installed Renewell"));
        platform::RemoveFile(FBackup);
        platform::RemoveFile(DiscardMark());
        Stage(testsupport::ReadFile(KVersioned));
        FSleeps.clear();
    }
    void TearDown() override {
        FEachSleep = {};
        EXPECT_EQ(Temporaries(), Strings{}) << "no private copy is left behind";
        TServiceController::ReleaseInstance();
        Logger::TLog::ReleaseInstance();
        platform::SetExecutablePathOverride("");
        platform::SetShellOpenHandler({});
        platform::SetSleepHandler({});
        platform::SetServiceControl({});
    }

    // A suite service registered with its executable in the program's folder.
    void Add(const std::string& AName, std::uint32_t AState) {
        TServiceControlStandIn::TService service;
        service.Name = AName;
        service.DisplayName = AName;
        service.State = AState;
        service.BinaryPath = FFolder / ("bin/" + AName.substr(0, AName.find("Service")) + ".exe");
        FScm->Add(service);
    }
    // An installed Renewell (the older one) told apart by ALabel after its bytes.
    static std::string Installed(const std::string& ALabel) { return testsupport::ReadFile(KOlder) + ALabel; }
    std::string DiscardMark() const { return FBackup + ".descartar"; }

    // Stages a file as the downloader leaves it: written a while ago.
    void Stage(const std::string& AContent) {
        testsupport::WriteFile(FStaged, AContent);
        Settle(FStaged);
    }
    static void Settle(const std::string& APath) {
        const auto path = testsupport::FromUtf8(APath);
        std::filesystem::last_write_time(path,
                                         std::filesystem::last_write_time(path) - std::chrono::minutes(1));
    }

    bool Run(bool AAllowUnsigned = true, bool ATestBuild = true) {
        auto task = TCustomTask::Create<TInstallRenewellTask>(1800000u, true, AAllowUnsigned, ATestBuild);
        return task->Execute();
    }

    // The text part of each log line, after "Class.Method: ".
    std::vector<std::string> LogTexts() {
        std::vector<std::string> texts;
        for (const std::string& entry :
             testsupport::LogEntries(Logger::TLog::Instance().FileName(platform::Now())))
            texts.push_back(entry.substr(4));
        return texts;
    }
    std::size_t Count(const std::vector<std::string>& ATexts, const std::string& APart) {
        std::size_t n = 0;
        for (const auto& text : ATexts)
            n += text.find(APart) != std::string::npos;
        return n;
    }
    void ClearLog() {
        Logger::TLog::ReleaseInstance();
        platform::RemoveFile(Logger::TLog::Instance().FileName(platform::Now()));
        Logger::ConfigureLog(Logger::TLevelling::Custom, Logger::KDefaultLevels, false);
    }
    // Temporary files beside the installed executable.
    Strings Temporaries() const {
        Strings names;
        for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path() / "bin"))
            if (testsupport::Utf8(entry.path().filename()).find(".~") != std::string::npos)
                names.push_back(testsupport::Utf8(entry.path().filename()));
        return names;
    }
    std::uint32_t RenewellState() { return FScm->Find("RenewellService")->State; }
    // A file's content, with the staged program named rather than dumped, and an installed
    // one by its label.
    static std::string Content(const std::string& APath) {
        const std::string content = testsupport::ReadFile(APath);
        const std::string older = testsupport::ReadFile(KOlder);
        if (content == testsupport::ReadFile(KVersioned))
            return "<the staged program>";
        return content.starts_with(older) ? content.substr(older.size()) : content.substr(0, 80);
    }

    testsupport::TTempFolder FFolder;
    const std::string FStaged = FFolder / "downloads/bin/Renewell.exe";
    const std::string FTarget = FFolder / "bin/Renewell.exe";
    const std::string FBackup = BackupFileName(FTarget);
    std::shared_ptr<TServiceControlStandIn> FScm = std::make_shared<TServiceControlStandIn>();
    std::vector<std::uint32_t> FSleeps;
    // Runs once, at the next sleep of the run.
    std::function<void()> FOnSleep;
    // Runs at every sleep, with the number of sleeps so far.
    std::function<void(std::size_t)> FEachSleep;
    std::vector<std::string> FLaunches;
};

TEST_F(InstallRenewellTaskTest, FullRunInstallsAndRestartsInOrder) {
    EXPECT_TRUE(Run());

    const std::string task = "TInstallRenewellTask.";
    const std::vector<std::string> expected = {
        task + "Execute: *** TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO INICIADA ***",
        task + "DoExecute: A verificação da assinatura digital das atualizações está desligada: " + FStaged +
            " será instalado sem verificação",
        task + "DoExecute: Se existir Renewell pára",
        task + "DoExecute: Serviço RenewellService: Em execução",
        task + "DoExecute: Serviço RenewellService: Parado",
        task + "DoExecute: Copia " + FStaged + " " + FTarget,
        task + "DoExecute: Instala a versão baixada se preciso",
        task + "DoExecute: Serviço RenewellService: Parado",
        task + "DoExecuteServiceStart: Serviço DatawellService: Parado",
        task + "DoExecute:   start em DatawellService",
        task + "DoExecuteServiceStart: Serviço DatawellService: Em execução",
    };
    std::vector<std::string> texts = LogTexts();
    // Blank lines of the banners are left out of the comparison.
    std::erase_if(texts, [](const std::string& AText) { return AText.ends_with(": "); });
    ASSERT_GE(texts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(texts[i], expected[i]) << "line " << i;
    EXPECT_EQ(Count(texts, "Intervalo de segurança DatawellService (10)"), 10u);
    EXPECT_EQ(Count(texts, "Intervalo de segurança FetchwellService (10)"), 10u);
    EXPECT_EQ(Count(texts, "Intervalo de segurança RenewellService (10)"), 10u);
    EXPECT_EQ(Count(texts, "start em WatchwellService"), 0u) << "a running service is left alone";
    EXPECT_EQ(texts.back(),
              task + "Execute: *** TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO CONCLUÍDA COM SUCESSO ***");

    EXPECT_EQ(FScm->Requests(), (Strings{"stop RenewellService", "start DatawellService",
                                         "start FetchwellService", "start RenewellService"}));
    EXPECT_EQ(FSleeps, std::vector<std::uint32_t>(30, 1000));
    EXPECT_FALSE(platform::FileExists(FStaged));
    EXPECT_EQ(Content(FTarget), "<the staged program>");
    EXPECT_FALSE(platform::FileExists(FBackup)) << "the backup goes once the new one runs";
    EXPECT_TRUE(FLaunches.empty());
}

TEST_F(InstallRenewellTaskTest, UnregisteredRenewellIsInstalledThenStarted) {
    FScm->Remove("RenewellService");
    EXPECT_TRUE(Run());
    // Without "/SILENT" the program would wait for someone to dismiss its message.
    EXPECT_EQ(FLaunches, (Strings{FTarget + " /INSTALL /SILENT"}));
    EXPECT_EQ(RenewellState(), scm::Running);
    auto texts = LogTexts();
    EXPECT_EQ(Count(texts, "Serviço RenewellService: Não instalado"), 1u);
}

TEST_F(InstallRenewellTaskTest, RunningServicesAreLeftAloneAndTheWaitsStillRun) {
    FScm->Find("DatawellService")->State = scm::Running;
    FScm->Find("FetchwellService")->State = scm::Paused;
    EXPECT_TRUE(Run());
    EXPECT_EQ(FScm->Requests(), (Strings{"stop RenewellService", "start RenewellService"}));
    EXPECT_EQ(FSleeps.size(), 30u);
}

// Once Renewell has been stopped, whatever fails, the run ends with Renewell started again
// from the executable in place; the staged file stays for the next run.
TEST_F(InstallRenewellTaskTest, FailuresAfterRenewellStoppedStillEndWithItRunning) {
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        const char* Error;
    };
    const TCase cases[] = {
        {"the stop's wait runs out",
         [&] {
             // The stop stays pending with a frozen check point, and is done a moment later.
             FScm->Find("RenewellService")->Transition = {2, false, 0};
             FOnSleep = [&] { FScm->Find("RenewellService")->Transition = {0, false, 0}; };
         },
         "Service did not react within timeframe given"},
        {"the backup cannot be written",
         [&] { std::filesystem::create_directories(testsupport::FromUtf8(FBackup)); },
         "Não foi possível copiar "},
        {"the verified copy cannot be put in place",
         [&] {
             // A folder where the installed file should be cannot be replaced by a file.
             platform::RemoveFile(FTarget);
             std::filesystem::create_directories(testsupport::FromUtf8(FTarget));
         },
         "Não foi possível pôr "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        EXPECT_FALSE(Run());
        EXPECT_EQ(RenewellState(), scm::Running);
        const Strings requests = FScm->Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front(), "stop RenewellService");
        EXPECT_EQ(requests.back(), "start RenewellService");
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "start DatawellService"), 0)
            << "the other services are left as they are";
        EXPECT_TRUE(platform::FileExists(FStaged)) << "the next run installs it";
        auto texts = LogTexts();
        EXPECT_EQ(Count(texts, c.Error), 1u);
        EXPECT_EQ(Count(texts, "EXECUÇÃO FINALIZADA COM ERRO"), 1u);

        std::error_code ignored;
        std::filesystem::remove_all(testsupport::FromUtf8(FBackup), ignored);
        std::filesystem::remove_all(testsupport::FromUtf8(FTarget), ignored);
        testsupport::WriteFile(FTarget, Installed("the installed Renewell"));
        FScm->Find("RenewellService")->State = scm::Running;
        FScm->ClearRequests();
        ClearLog();
    }
    // Nothing in the way any more: the next run installs the staged file.
    EXPECT_TRUE(Run());
    EXPECT_EQ(Content(FTarget), "<the staged program>");
}

// A full disk or a logs folder taken away while the run has Renewell stopped: the run ends
// there, as every run does whose log cannot be written, but not before Renewell runs again;
// the lost entries are told to the system's log once. Once the log can be written again,
// the next run logs and finishes the job.
TEST_F(InstallRenewellTaskTest, ALogLostWhileRenewellIsStoppedStillEndsWithItRunning) {
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        const char* Installed;
    };
    const TCase cases[] = {
        // The stop takes one pending read, with a pause at which the log goes.
        {"right after the stop",
         [&] {
             FScm->Find("RenewellService")->Transition = {1, true, 0};
         },
         "the installed Renewell"},
        // The first pause of the run is Datawell's safety pause.
        {"during the safety pauses", [] {}, "<the staged program>"},
    };
    const std::string logs = FFolder / "logs";
    const std::string away = FFolder / "logs.away";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TSystemEvents events;
        c.Arrange();
        FOnSleep = [&] {
            std::filesystem::rename(testsupport::FromUtf8(logs), testsupport::FromUtf8(away));
            testsupport::WriteFile(logs, "not a folder");
        };
        EXPECT_THROW(Run(), platform::EInOutError);
        EXPECT_EQ(RenewellState(), scm::Running);
        EXPECT_EQ(FScm->Requests().back(), "start RenewellService");
        EXPECT_EQ(Content(FTarget), c.Installed);
        // Put in place but not proved: its way back stays for the next run.
        EXPECT_EQ(platform::FileExists(FBackup), std::string(c.Installed) == "<the staged program>");
        ASSERT_EQ(events.Texts().size(), 1u);
        EXPECT_TRUE(events.Texts()[0].starts_with("O log não pôde ser gravado: EInOutError: "))
            << events.Texts()[0];

        platform::RemoveFile(logs);
        std::filesystem::rename(testsupport::FromUtf8(away), testsupport::FromUtf8(logs));
        FScm->Find("RenewellService")->Transition = {};
        ClearLog();
        // It installs what is still staged, or finds nothing left to install: success either way.
        EXPECT_TRUE(Run()) << "the next run";
        EXPECT_EQ(Content(FTarget), "<the staged program>");
        EXPECT_EQ(RenewellState(), scm::Running);
        EXPECT_EQ(Count(LogTexts(), "*** TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO INICIADA ***"), 1u);
        Reset();
        ClearLog();
    }
}

TEST_F(InstallRenewellTaskTest, AnotherServiceThatDoesNotStartIsLoggedAndTheRunGoesOn) {
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        const char* Service;
    };
    const TCase cases[] = {
        {"disabled by a technician", [&] { FScm->Find("DatawellService")->StartType = scm::Disabled; },
         "DatawellService"},
        {"start refused",
         [&] {
             FScm->Find("WatchwellService")->State = scm::Stopped;
             FScm->Refuse(TCall::Start, 1053, "WatchwellService");
         },
         "WatchwellService"},
        {"never reaches running",
         [&] {
             FScm->Find("FetchwellService")->Transition = {10, false, 0};
         },
         "FetchwellService"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        EXPECT_FALSE(Run());
        EXPECT_EQ(RenewellState(), scm::Running);
        EXPECT_EQ(Content(FTarget), "<the staged program>") << "the new one runs";
        EXPECT_FALSE(platform::FileExists(FBackup));
        const Strings requests = FScm->Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), "start RenewellService");
        for (const char* other : {"DatawellService", "FetchwellService"}) {
            if (std::string(other) != c.Service) {
                EXPECT_EQ(std::count(requests.begin(), requests.end(), std::string("start ") + other), 1)
                    << other << " is still started";
            }
        }
        auto texts = LogTexts();
        EXPECT_EQ(Count(texts, std::string("O serviço ") + c.Service + " não pôde ser iniciado: "), 1u);
        EXPECT_EQ(Count(texts, "Intervalo de segurança"), 30u);
        EXPECT_EQ(Count(texts, "EXECUÇÃO FINALIZADA COM ERRO"), 1u);
        Reset();
        ClearLog();
    }
}

// A service that crashes right after it started shows running for a moment only: after the
// safety pauses the run looks again, says so, and a new Renewell that did not keep running
// gives way to the previous one.
TEST_F(InstallRenewellTaskTest, AServiceThatDiesRightAfterItsStartIsNoticed) {
    struct TCase {
        const char* Name;
        const char* Service;
        std::size_t DiesAtPause; // Datawell's pauses are 1 to 10, Renewell's 21 to 30
        const char* Installed;
        Strings Requests;
    };
    const TCase cases[] = {
        {"Datawell",
         "DatawellService",
         1,
         "<the staged program>",
         {"stop RenewellService", "start DatawellService", "start FetchwellService",
          "start RenewellService"}},
        {"the new Renewell",
         "RenewellService",
         21,
         "the installed Renewell",
         {"stop RenewellService", "start DatawellService", "start FetchwellService", "start RenewellService",
          "start RenewellService"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FEachSleep = [&](std::size_t ASleeps) {
            if (ASleeps == c.DiesAtPause)
                FScm->Find(c.Service)->State = scm::Stopped;
        };
        EXPECT_FALSE(Run());
        EXPECT_EQ(FScm->Requests(), c.Requests);
        EXPECT_EQ(RenewellState(), scm::Running);
        EXPECT_EQ(Content(FTarget), c.Installed);
        EXPECT_FALSE(platform::FileExists(FBackup));
        auto texts = LogTexts();
        EXPECT_EQ(
            Count(texts, std::string("O serviço ") + c.Service + " parou logo depois de iniciado: Parado"),
            1u);
        EXPECT_EQ(Count(texts, "A versão anterior do Renewell foi restaurada em " + FTarget),
                  std::string(c.Service) == "RenewellService" ? 1u : 0u);
        EXPECT_EQ(Count(texts, "EXECUÇÃO FINALIZADA COM ERRO"), 1u);
        FEachSleep = {};
        Reset();
        ClearLog();
    }
}

TEST_F(InstallRenewellTaskTest, TheVerifiedBytesAreInstalled) {
    // While Renewell is being stopped, something writes other bytes over the staged file.
    FScm->Find("RenewellService")->Transition = {1, true, 0};
    bool replaced = false;
    FOnSleep = [&] {
        std::ofstream file(testsupport::FromUtf8(FStaged), std::ios::binary | std::ios::trunc);
        file << "unchecked bytes";
        file.close();
        replaced = static_cast<bool>(file);
    };
    EXPECT_TRUE(Run());
    EXPECT_EQ(Content(FTarget), "<the staged program>");
    EXPECT_EQ(replaced, platform::PathDelim == '/') << "Windows keeps writers out of a held file";
    if (replaced) {
        // No sharing rules kept the writer out (POSIX): what it wrote is a new staging,
        // left for the next run to check on its own.
        EXPECT_EQ(Content(FStaged), "unchecked bytes");
    } else {
        // The staged file was held: nobody could write it, and it is gone.
        EXPECT_FALSE(platform::FileExists(FStaged));
    }
}

TEST_F(InstallRenewellTaskTest, AStagedFileBeingWrittenIsLeftForTheNextRun) {
    struct TCase {
        const char* Name;
        bool Writing;
    };
    for (const TCase c : {TCase{"held open by its writer", true}, TCase{"changed a moment ago", false}}) {
        SCOPED_TRACE(c.Name);
        const std::string content = testsupport::ReadFile(KVersioned);
        {
            std::unique_ptr<platform::TFileHold> writer;
            if (c.Writing) {
                writer = std::make_unique<platform::TFileHold>(FStaged, platform::TFileHold::TKind::Writing);
                ASSERT_TRUE(writer->Active());
            } else {
                testsupport::WriteFile(FStaged, content);
            }
            EXPECT_TRUE(Run()) << "a download in progress is no failure";
        }
        EXPECT_TRUE(FScm->Requests().empty()) << "Renewell is left untouched";
        EXPECT_EQ(Content(FTarget), "the installed Renewell");
        EXPECT_EQ(Content(FStaged), "<the staged program>");
        EXPECT_FALSE(platform::FileExists(RefusedFileName(FStaged))) << "not refused";
        EXPECT_EQ(
            Count(LogTexts(), "O arquivo " + FStaged +
                                  " está sendo gravado por outro processo e fica para a próxima execução"),
            1u);
        EXPECT_EQ(Count(LogTexts(), "EXECUÇÃO CONCLUÍDA COM SUCESSO"), 1u);
        ClearLog();
    }
    // Once the writer is done and the file has settled, it is installed.
    Settle(FStaged);
    EXPECT_TRUE(Run());
    EXPECT_EQ(Content(FTarget), "<the staged program>");
}

// A file held or changed again and again for more than an hour is no download in progress: it
// is an Error at every run, naming it, and nothing is installed. Before that, a Warning.
TEST_F(InstallRenewellTaskTest, AStagedFileHeldForMoreThanAnHourFailsEveryRun) {
    const std::int64_t start = platform::UnixMilliseconds();
    std::int64_t now = start;
    platform::SetClockSource([&] { return now; });
    // Changed a moment ago by the platform's clock.
    const auto touch = [&] {
        const std::chrono::sys_time<std::chrono::milliseconds> changed{std::chrono::milliseconds(now - 1000)};
        std::error_code gone; // a run that took the file
        std::filesystem::last_write_time(
            testsupport::FromUtf8(FStaged),
            std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
                std::chrono::file_clock::from_sys(changed)),
            gone);
    };
    struct TCase {
        const char* Name;
        bool Writing; // held open by its writer all along (else changed again before each run)
        bool OneTask; // one task object, as the service's scheduler keeps
    };
    const TCase cases[] = {{"held open by a writer, each run a new process", true, false},
                           {"changed again before every run of the service", false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        now = start;
        Stage(testsupport::ReadFile(KVersioned));
        std::unique_ptr<platform::TFileHold> writer;
        if (c.Writing) {
            writer = std::make_unique<platform::TFileHold>(FStaged, platform::TFileHold::TKind::Writing);
            ASSERT_TRUE(writer->Active());
        }
        auto task = TCustomTask::Create<TInstallRenewellTask>(0u, true, true, true);
        const auto run = [&] {
            if (!c.Writing)
                touch();
            return c.OneTask ? task->Execute() : Run();
        };
        const std::string held = "O arquivo " + FStaged + " está em uso por outro processo há ";
        EXPECT_TRUE(run()) << "a download in progress";
        now = start + 30 * 60000;
        EXPECT_TRUE(run()) << "still within the hour";
        EXPECT_EQ(Count(LogTexts(), held), 0u);
        for (const int minutes : {61, 62}) {
            now = start + minutes * 60000;
            EXPECT_FALSE(run()) << minutes << " minutes";
        }
        EXPECT_EQ(Count(LogTexts(), held), 2u) << "an Error at every run";
        EXPECT_TRUE(FScm->Requests().empty());
        EXPECT_EQ(Content(FTarget), "the installed Renewell");
        ClearLog();
    }
    platform::SetClockSource({});
}

// What every file under a folder holds, by name relative to it: to tell whether it was left as
// it was, byte for byte. Links are not followed.
std::map<std::string, std::string> Snapshot(const std::string& AFolder) {
    std::map<std::string, std::string> files;
    const auto root = testsupport::FromUtf8(AFolder);
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        const std::string name = testsupport::Utf8(entry.path().lexically_relative(root));
        files[name] =
            entry.is_regular_file() ? testsupport::ReadFile(testsupport::Utf8(entry.path())) : "<folder>";
    }
    return files;
}

// Whatever a user who can write the staging folder puts under the staged name is not read, and
// what is not a plain file of the folder is not touched either: it stays where it is, reported.
// A plain file with a second name is set aside within its folder; its other name stays.
TEST_F(InstallRenewellTaskTest, WhatIsNotAPlainFileUnderTheStagedNameIsRefusedUnread) {
    namespace fs = std::filesystem;
    const std::string victim = FFolder / "secret/Data.bin";
    testsupport::WriteFile(victim, "secret");
    struct TCase {
        const char* Name;
        std::function<bool()> Arrange; // false: not made on this platform
        const char* Entry;
        const char* Found;
        bool SetAside;
    };
    const TCase cases[] = {
        {"a folder",
         [&] {
             fs::create_directories(testsupport::FromUtf8(FStaged + "/inside"));
             return true;
         },
         "downloads/bin/Renewell.exe", "não é um arquivo comum", false},
        {"a symbolic link",
         [&] {
             std::error_code error;
             fs::create_symlink(testsupport::FromUtf8(victim), testsupport::FromUtf8(FStaged), error);
             return !error;
         },
         "downloads/bin/Renewell.exe", "é um link simbólico, ponto de junção ou ponto de montagem", false},
        {"the staging folder a link elsewhere",
         [&] {
             fs::remove_all(testsupport::FromUtf8(FFolder / "downloads/bin"));
             fs::copy_file(testsupport::FromUtf8(KVersioned),
                           testsupport::FromUtf8(FFolder / "secret/Renewell.exe"));
             return platform::MakeFolderLink(FFolder / "downloads/bin", FFolder / "secret");
         },
         "downloads/bin", "é um link simbólico, ponto de junção ou ponto de montagem", false},
        {"a second name of another file",
         [&] {
             std::error_code error;
             fs::create_hard_link(testsupport::FromUtf8(victim), testsupport::FromUtf8(FStaged), error);
             return !error;
         },
         "downloads/bin/Renewell.exe", "tem mais de um link físico", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Away, not removed: a link Wine shows as a folder would be followed.
        std::error_code ignored;
        fs::rename(testsupport::FromUtf8(FFolder / "downloads"),
                   testsupport::FromUtf8(FFolder / ("gone-" + std::string(c.Name))), ignored);
        fs::create_directories(testsupport::FromUtf8(FFolder / "downloads/bin"));
        fs::remove(testsupport::FromUtf8(FFolder / "secret/Renewell.exe"));
        if (!c.Arrange()) {
            std::cout << "not made on this platform: " << c.Name << "\n";
            continue;
        }
        const auto secret = Snapshot(FFolder / "secret");
        EXPECT_FALSE(Run());
        EXPECT_TRUE(FScm->Requests().empty()) << "Renewell is left untouched";
        EXPECT_EQ(Content(FTarget), "the installed Renewell");
        EXPECT_EQ(Snapshot(FFolder / "secret"), secret) << "what it leads to is untouched";
        const std::string entry = FFolder / c.Entry;
        EXPECT_EQ(fs::exists(fs::symlink_status(testsupport::FromUtf8(RefusedFileName(entry)))), c.SetAside);
        EXPECT_NE(fs::exists(fs::symlink_status(testsupport::FromUtf8(entry))), c.SetAside);
        auto texts = LogTexts();
        const std::string refused =
            "O arquivo " + entry +
            (c.SetAside ? " foi recusado e renomeado para " + RefusedFileName(entry) + ": "
                        : " foi recusado e fica onde está: ");
        // Wine shows a link of the Linux file system as the file it leads to, outside the folder.
        const bool wineLink = platform::PathDelim == '\\' && std::string(c.Found).starts_with("é um link") &&
                              Count(texts, refused + "leva a um lugar fora da pasta de downloads") == 1;
        EXPECT_EQ(Count(texts, refused + c.Found) + (wineLink ? 1u : 0u), 1u);
        ClearLog();
    }
}

// A user who can write the staging folders swaps a folder of the walk for a link to a folder
// elsewhere between two steps (as one who turns an empty folder into a mount point would): the
// walk reaches the original entry or refuses, and nothing where the link leads is moved,
// removed or changed.
TEST_F(InstallRenewellTaskTest, AFolderSwappedForALinkBetweenTwoStepsLeavesWhatItLeadsToAlone) {
    namespace fs = std::filesystem;
    const auto from = [](const std::string& APath) { return testsupport::FromUtf8(APath); };
    const std::string victim = FFolder / "victim";
    testsupport::WriteFile(victim + platform::PathDelim + "Renewell.exe", "not a program");
    testsupport::WriteFile(FFolder / "victim/bin/Renewell.exe", "not a program");
    testsupport::WriteFile(FFolder / "victim/Data.bin", "secret");
    const auto before = Snapshot(victim);
    struct TCase {
        const char* Name;
        const char* HeldAt;  // the folder just held when the swap is made ("": the root)
        const char* Swapped; // the folder swapped
    };
    const TCase cases[] = {
        {"downloads, once the root is held", "", "downloads"},
        {"bin, once downloads is held", "downloads", "downloads/bin"},
        {"bin, once it is held itself", "downloads/bin", "downloads/bin"},
    };
    const auto trimmed = [](std::string APath) {
        while (!APath.empty() && APath.back() == platform::PathDelim)
            APath.pop_back();
        return APath;
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // An installation of its own for each case: a link is never renamed or removed here
        // (Wine shows it as the folder it leads to, and would follow it).
        const std::string root = FFolder / ("case" + std::to_string(round++));
        const std::string target = root + platform::PathDelim + "bin" + platform::PathDelim + "Renewell.exe";
        const std::string swapped =
            root + platform::PathDelim + fs::path(c.Swapped).make_preferred().string();
        platform::SetExecutablePathOverride(root + platform::PathDelim + "bin" + platform::PathDelim +
                                            "Renewguard.exe");
        ClearLog();
        testsupport::WriteFile(target, Installed("the installed Renewell"));
        FScm->Find("RenewellService")->BinaryPath = target;
        const std::string staged = root + platform::PathDelim + "downloads" + platform::PathDelim + "bin" +
                                   platform::PathDelim + "Renewell.exe";
        testsupport::WriteFile(staged, testsupport::ReadFile(KVersioned));
        Settle(staged);
        const std::string heldAt =
            *c.HeldAt ? root + platform::PathDelim + fs::path(c.HeldAt).make_preferred().string() : root;
        bool linked = false;
        platform::SetWalkStepHandler([&](const std::string& AReached) {
            if (linked || trimmed(AReached) != trimmed(heldAt))
                return;
            linked = platform::MakeFolderLink(swapped, victim);
            if (!linked)
                std::cout << "not swapped here: the system keeps a held folder\n";
        });
        const bool result = Run();
        platform::SetWalkStepHandler({});
        EXPECT_EQ(Snapshot(victim), before) << "what the link leads to is untouched";
        const std::string installed = Content(target);
        EXPECT_TRUE(installed == "<the staged program>" || installed == "the installed Renewell");
        EXPECT_EQ(result, installed != "the installed Renewell") << "a refusal fails the run";
        if (linked) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(from(swapped)))) << "the link stays where it is";
            EXPECT_FALSE(fs::exists(fs::symlink_status(from(RefusedFileName(swapped)))));
        }
        if (!result) {
            EXPECT_EQ(Count(LogTexts(), "foi recusado e fica onde está"), 1u);
        }
    }
    platform::SetExecutablePathOverride(FFolder / "bin/Renewguard.exe");
    ClearLog();
}

// An entry that can be neither renamed nor removed is said once, not at every run.
TEST_F(InstallRenewellTaskTest, AStagedEntryThatCannotBeSetAsideIsReportedOnce) {
    namespace fs = std::filesystem;
    platform::RemoveFile(FStaged);
    // A folder is not a file of the staging folder: it is left as it is.
    testsupport::WriteFile(FStaged + "/inside", "x");
    // Due again at once after each run, as the scheduler's one task object.
    auto task = TCustomTask::Create<TInstallRenewellTask>(0u, true, true, true);
    EXPECT_FALSE(task->Execute());
    EXPECT_TRUE(task->Execute()) << "said once";
    auto texts = LogTexts();
    EXPECT_EQ(Count(texts, "O arquivo " + FStaged + " foi recusado e fica onde está"), 1u);
    EXPECT_EQ(testsupport::ReadFile(FStaged + "/inside"), "x");
    EXPECT_TRUE(FScm->Requests().empty());
    fs::remove_all(testsupport::FromUtf8(FStaged));
    Stage(testsupport::ReadFile(KVersioned));
    EXPECT_TRUE(task->Execute()) << "a new staging is installed";
    EXPECT_EQ(Content(FTarget), "<the staged program>");
}

// A refused file of an earlier run gives way to the next refusal.
TEST_F(InstallRenewellTaskTest, AnEarlierRefusedFileGivesWay) {
    testsupport::WriteFile(RefusedFileName(FStaged), "refused before");
    Stage("not a program");
    EXPECT_FALSE(Run());
    EXPECT_EQ(testsupport::ReadFile(RefusedFileName(FStaged)), "not a program");
    EXPECT_FALSE(platform::FileExists(FStaged));
    EXPECT_TRUE(Run()) << "nothing staged any more";
}

TEST_F(InstallRenewellTaskTest, AnOversizedFileIsRefusedFromItsSizeAlone) {
    // Sparse: the size a downloader could leave, without the disk it would take.
    std::filesystem::resize_file(testsupport::FromUtf8(FStaged), KMaxStagedBytes + 1);
    Settle(FStaged);
    EXPECT_FALSE(Run());
    EXPECT_TRUE(FScm->Requests().empty());
    EXPECT_EQ(Temporaries(), Strings{}) << "nothing was copied";
    EXPECT_EQ(Count(LogTexts(), "foi recusado e renomeado para " + RefusedFileName(FStaged) + ": tem " +
                                    std::to_string(KMaxStagedBytes + 1) + " bytes, mais que o limite de " +
                                    std::to_string(KMaxStagedBytes) + " bytes"),
              1u);
}

// Only a newer Renewell, or the same version signed again, replaces the installed one.
TEST_F(InstallRenewellTaskTest, AnOlderVersionIsRefusedAndTheSameVersionIsInstalled) {
    const std::string fourpart =
        std::string(VANTEO_VERSION_FIXTURES_DIR) + platform::PathDelim + "fourpart.exe";
    testsupport::WriteFile(FTarget, testsupport::ReadFile(fourpart)); // 9.0.3.7
    EXPECT_FALSE(Run());                                              // 9.0.3.0 staged
    EXPECT_EQ(Count(LogTexts(), "foi recusado e renomeado para " + RefusedFileName(FStaged) +
                                    ": é a versão 9.0.3.0, anterior à versão instalada 9.0.3.7"),
              1u);
    EXPECT_TRUE(FScm->Requests().empty());
    EXPECT_EQ(testsupport::ReadFile(FTarget), testsupport::ReadFile(fourpart));

    testsupport::WriteFile(FTarget, testsupport::ReadFile(KVersioned));
    Stage(testsupport::ReadFile(KVersioned));
    EXPECT_TRUE(Run()) << "the same version, signed again";
}

// A staged file is Renewell only when it is an application that some string table names
// Renewell.exe and no string table names another program; anything else the maker signed
// would become the updater, and every genuine Renewell would then be refused as older.
TEST_F(InstallRenewellTaskTest, OnlyAnApplicationThatNamesItselfRenewellIsInstalled) {
    struct TCase {
        const char* Name;
        std::string File;
        std::string Reason;
    };
    const TCase cases[] = {
        {"a driver without names", Fixture("full.exe"),
         "não é um aplicativo (o recurso de versão diz: driver)"},
        {"an application without names", Fixture("fourpart.exe"),
         "não tem Renewell.exe como OriginalFilename no recurso de versão"},
        // Its first string table says Renewell; the second names another program, and with a
        // line break that would start an entry of its own.
        {"another program in its second string table", Fixture("renewell-othername.exe"),
         "é o programa \"Watchwell.exe\\x0D\\x0A(X) forged entry\", e não Renewell.exe"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Stage(testsupport::ReadFile(c.File));
        EXPECT_FALSE(Run());
        EXPECT_TRUE(FScm->Requests().empty()) << "Renewell is left untouched";
        EXPECT_EQ(Content(FTarget), "the installed Renewell");
        EXPECT_TRUE(testsupport::ReadFile(RefusedFileName(FStaged)) == testsupport::ReadFile(c.File));
        const auto texts = LogTexts();
        EXPECT_EQ(Count(texts, "foi recusado e renomeado para " + RefusedFileName(FStaged) + ": " + c.Reason),
                  1u);
        EXPECT_EQ(Count(texts, "(X) forged entry"), Count(texts, "\\x0D\\x0A(X) forged entry"))
            << "no line of its own";
        ClearLog();
    }
}

// An installed Renewell whose version cannot be read counts as nothing: any older file would
// be newer than it.
TEST_F(InstallRenewellTaskTest, AnInstalledRenewellWhoseVersionCannotBeReadIsNotReplaced) {
    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<platform::TFileHold>()> Arrange;
        const char* Why;
    };
    const TCase cases[] = {
        {"not a program",
         [&] {
             testsupport::WriteFile(FTarget, "not a program");
             return nullptr;
         },
         "não tem recurso de versão"},
        // POSIX has no sharing modes: there a hold keeps no reader out.
        {"held without sharing reading",
         [&]() -> std::unique_ptr<platform::TFileHold> {
             if (platform::PathDelim == '/')
                 return nullptr;
             return std::make_unique<platform::TFileHold>(FTarget, platform::TFileHold::TKind::Exclusive);
         },
         ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string installed = testsupport::ReadFile(FTarget);
        {
            const auto hold = c.Arrange();
            if (!hold && std::string(c.Why).empty()) {
                std::cout << "not made on this platform: " << c.Name << "\n";
                continue;
            }
            EXPECT_FALSE(Run());
        }
        EXPECT_TRUE(FScm->Requests().empty()) << "Renewell is left untouched";
        EXPECT_EQ(Content(FStaged), "<the staged program>") << "it stays staged";
        EXPECT_FALSE(platform::FileExists(RefusedFileName(FStaged))) << "no fault of the staged file";
        EXPECT_FALSE(platform::FileExists(FBackup));
        const auto texts = LogTexts();
        EXPECT_EQ(
            Count(texts, "A versão do Renewell instalado (" + FTarget + ") não pôde ser lida: " + c.Why), 1u);
        EXPECT_EQ(Count(texts, "EXECUÇÃO FINALIZADA COM ERRO"), 1u);
        ClearLog();
        testsupport::WriteFile(FTarget, Installed("the installed Renewell"));
    }
    EXPECT_TRUE(Run()) << "once it can be read";
    EXPECT_EQ(Content(FTarget), "<the staged program>");
}

// The file replaced must be the one RenewellService runs.
TEST_F(InstallRenewellTaskTest, ARenewellRegisteredWithAnotherExecutableIsNotReplaced) {
    const std::string elsewhere = FFolder / "elsewhere/Renewell.exe";
    struct TCase {
        const char* Name;
        std::string BinaryPath;
        bool Installs;
    };
    const TCase cases[] = {
        {"another folder", elsewhere, false},
        {"another folder, quoted with a switch", "\"" + elsewhere + "\" -service", false},
        {"this folder, quoted with a switch", "\"" + FTarget + "\" -service", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FScm->Find("RenewellService")->BinaryPath = c.BinaryPath;
        EXPECT_EQ(Run(), c.Installs);
        EXPECT_EQ(Content(FTarget), c.Installs ? "<the staged program>" : "the installed Renewell");
        if (!c.Installs) {
            EXPECT_TRUE(FScm->Requests().empty()) << "Renewell is left untouched";
            EXPECT_EQ(Content(FStaged), "<the staged program>") << "it stays staged";
            EXPECT_EQ(Count(LogTexts(), "O serviço RenewellService está registrado com o executável " +
                                            elsewhere + ", e não com " + FTarget),
                      1u);
        }
        Reset();
        ClearLog();
    }
}

// A run that fails never takes away the way back of an executable that has not yet been
// proved: one reading of "running" proves nothing.
TEST_F(InstallRenewellTaskTest, AFailedRunKeepsTheBackupOfAnExecutableNotYetProved) {
    // A run cut off after putting its executable in place left the backup of the one before.
    testsupport::WriteFile(FTarget, Installed("never ran"));
    testsupport::WriteFile(FBackup, "ran before");
    // The stop's wait runs out (the stop stays pending), and is done a moment later.
    FScm->Find("RenewellService")->Transition = {2, false, 0};
    FOnSleep = [&] { FScm->Find("RenewellService")->Transition = {0, false, 0}; };
    EXPECT_FALSE(Run());
    EXPECT_EQ(RenewellState(), scm::Running);
    EXPECT_EQ(testsupport::ReadFile(FBackup), "ran before");
}

// An access refusal at the start is the executable's own (its file's security, its account),
// not the manager's: it is rolled back.
TEST_F(InstallRenewellTaskTest, AnAccessDeniedStartIsRolledBack) {
    FScm->Refuse(TCall::Start, 5, "RenewellService", 1);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Content(FTarget), "the installed Renewell");
    EXPECT_EQ(RenewellState(), scm::Running);
    EXPECT_EQ(Count(LogTexts(), "A versão anterior do Renewell foi restaurada em " + FTarget), 1u);
}

// The previous executable is put back with the replace's retries while something holds the
// file, and the rollback ends with a start attempt whether or not it could be put back.
TEST_F(InstallRenewellTaskTest, TheRestoreIsRetriedAndTheRollbackEndsWithAStart) {
    struct TCase {
        const char* Name;
        std::size_t ReleasedAtPause; // Fetchwell's last pause is 20; 0: never
        const char* InPlace;
    };
    const TCase cases[] = {
        {"held for a moment", 22, "the installed Renewell"},
        {"held throughout", 0, "<the staged program>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The new executable does not start.
        FScm->Refuse(TCall::Start, 1053, "RenewellService", 1);
        std::unique_ptr<platform::TFileHold> hold;
        bool held = false;
        FEachSleep = [&](std::size_t ASleeps) {
            if (ASleeps == 20) {
                hold = std::make_unique<platform::TFileHold>(FTarget, platform::TFileHold::TKind::Locked);
                held = hold->Active();
            }
            if (ASleeps == c.ReleasedAtPause)
                hold.reset();
        };
        EXPECT_FALSE(Run());
        FEachSleep = {};
        hold.reset();
        EXPECT_TRUE(held) << "the executable could not be held";
        EXPECT_EQ(Content(FTarget), c.InPlace);
        const Strings requests = FScm->Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), "start RenewellService") << "the rollback ends with a start";
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "start RenewellService"), 2);
        EXPECT_TRUE(platform::FileExists(FBackup) || c.ReleasedAtPause != 0);
        Reset();
        ClearLog();
    }
}

// A backup that cannot be removed once its executable was proved (a scanner holds it) is
// removed by a later run, which starts nothing: not a Renewell an operator has stopped since.
TEST_F(InstallRenewellTaskTest, ABackupThatCannotBeRemovedGoesLaterAndStartsNothing) {
    std::unique_ptr<platform::TFileHold> hold;
    // Datawell's first pause: the backup is there by then.
    FEachSleep = [&](std::size_t ASleeps) {
        if (ASleeps == 1)
            hold = std::make_unique<platform::TFileHold>(FBackup, platform::TFileHold::TKind::Locked);
    };
    EXPECT_TRUE(Run()) << "the new executable runs";
    FEachSleep = {};
    ASSERT_TRUE(hold && hold->Active());
    EXPECT_EQ(Content(FTarget), "<the staged program>");
    EXPECT_TRUE(platform::FileExists(FBackup));
    EXPECT_EQ(Count(LogTexts(), "A cópia " + FBackup + " não pôde ser removida"), 1u);

    // An operator stops Renewell; the backup is still held.
    FScm->Find("RenewellService")->State = scm::Stopped;
    FScm->ClearRequests();
    ClearLog();
    EXPECT_TRUE(Run());
    EXPECT_TRUE(FScm->Requests().empty()) << "nobody asked for Renewell to start";
    EXPECT_TRUE(platform::FileExists(FBackup));
    EXPECT_EQ(Count(LogTexts(), "A instalação anterior do Renewell não terminou"), 0u);

    // While it cannot go, no new backup can be made: a new update waits.
    Stage(testsupport::ReadFile(KVersioned) + "again");
    ClearLog();
    EXPECT_FALSE(Run());
    EXPECT_TRUE(FScm->Requests().empty());
    EXPECT_TRUE(platform::FileExists(FStaged)) << "it stays staged";
    EXPECT_EQ(Count(LogTexts(), "A cópia " + FBackup + ", que não é mais necessária, não pôde ser removida"),
              1u);

    // Once the hold ends, the next run removes it, and installs what waits.
    hold.reset();
    EXPECT_TRUE(Run());
    EXPECT_FALSE(platform::FileExists(FBackup));
    EXPECT_EQ(testsupport::ReadFile(FTarget), testsupport::ReadFile(KVersioned) + "again");
}

// The installed executable gets what its folder gives a new file, as any installer's copy
// does, not the private copy's own descriptor: users keep reading and running it.
TEST_F(InstallRenewellTaskTest, TheInstalledExecutableGetsWhatItsFolderGivesANewFile) {
    const std::string probe = FFolder / "bin/new file.bin";
    testsupport::WriteFile(probe, "x");
    const std::string folderGives = platform::FileAccessText(probe);
    ASSERT_FALSE(folderGives.empty());
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        const char* InPlace;
    };
    const TCase cases[] = {
        {"installed over nothing", [&] { platform::RemoveFile(FTarget); }, "<the staged program>"},
        {"installed over the previous one", [] {}, "<the staged program>"},
        {"put back by a rollback", [&] { FScm->Refuse(TCall::Start, 1053, "RenewellService", 1); },
         "the installed Renewell"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        Run();
        EXPECT_EQ(Content(FTarget), c.InPlace);
        EXPECT_EQ(platform::FileAccessText(FTarget), folderGives);
        Reset();
        ClearLog();
    }
}

TEST(ProgramRefusalTest, OnlyRenewellAtTheInstalledVersionOrAboveIsAccepted) {
    struct TCase {
        const char* Name;
        TStagedProgram Program;
        std::uint64_t Installed;
        const char* Refusal; // empty: accepted
    };
    const std::uint64_t v9 = 0x0009000000030000ull;
    const std::uint32_t app = KApplicationFileType;
    const TCase cases[] = {
        {"newer", {v9 + 1, app, {"Renewell.exe"}, {"Renewell"}}, v9, ""},
        {"the same", {v9, app, {"Renewell.exe"}, {"Renewell.exe"}}, v9, ""},
        {"nothing installed", {1, app, {"Renewell.exe"}, {}}, 0, ""},
        {"names in other letter case", {v9, app, {"RENEWELL.EXE", ""}, {"renewell"}}, 0, ""},
        {"one table of two names it", {v9, app, {"", "Renewell.exe"}, {}}, 0, ""},
        {"older",
         {v9 - 1, app, {"Renewell.exe"}, {}},
         v9,
         "é a versão 9.0.2.65535, anterior à versão instalada 9.0.3.0"},
        {"no names", {v9, app, {}, {}}, 0, "não tem Renewell.exe como OriginalFilename no recurso de versão"},
        {"only an internal name",
         {v9, app, {""}, {"Renewell"}},
         0,
         "não tem Renewell.exe como OriginalFilename no recurso de versão"},
        {"the name without its extension",
         {v9, app, {"Renewell"}, {}},
         0,
         "não tem Renewell.exe como OriginalFilename no recurso de versão"},
        {"another program by its file name",
         {v9, app, {"Renewell.exe", "Watchwell.exe"}, {}},
         0,
         "é o programa \"Watchwell.exe\", e não Renewell.exe"},
        {"another program by its internal name",
         {v9, app, {"Renewell.exe"}, {"Datawell"}},
         0,
         "é o programa \"Datawell\", e não Renewell.exe"},
        {"a name that would start a log entry of its own",
         {v9, app, {"Renewell.exe\r\n(X) forged"}, {}},
         0,
         "é o programa \"Renewell.exe\\x0D\\x0A(X) forged\", e não Renewell.exe"},
        {"a DLL", {v9, 2, {"Renewell.exe"}, {}}, 0, "não é um aplicativo (o recurso de versão diz: DLL)"},
        {"a driver",
         {v9, 3, {"Renewell.exe"}, {}},
         0,
         "não é um aplicativo (o recurso de versão diz: driver)"},
        {"no type",
         {v9, 0, {"Renewell.exe"}, {}},
         0,
         "não é um aplicativo (o recurso de versão diz: tipo 0)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ProgramRefusal(c.Program, c.Installed, "Renewell.exe"), c.Refusal);
    }
}

// Every string table is read, not only the first translation's, with the fixed block's type.
TEST(ProgramRefusalTest, TheVersionResourceIsReadFromTheFilesBytes) {
    struct TCase {
        const char* File;
        std::uint64_t Version;
        std::uint32_t Type;
        Strings OriginalFilenames;
        Strings InternalNames;
    };
    const TCase cases[] = {
        {"renewell.exe", 0x0009000000030000ull, 1, {"Renewell.exe", "RENEWELL.EXE"}, {"Renewell"}},
        {"renewell-othername.exe",
         0x0009000000030000ull,
         1,
         {"Renewell.exe", "Watchwell.exe\r\n(X) forged entry"},
         {"Renewell"}},
        {"full.exe", 0x0009000000030000ull, 3, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        std::vector<std::uint8_t> resource;
        ASSERT_TRUE(
            platform::image::ReadVersionResourceOfImage(testsupport::ReadFile(Fixture(c.File)), resource));
        TStagedProgram program;
        ASSERT_TRUE(ReadStagedProgram(resource, program));
        EXPECT_EQ(program.FileVersion, c.Version);
        EXPECT_EQ(program.FileType, c.Type);
        EXPECT_EQ(program.OriginalFilenames, c.OriginalFilenames);
        EXPECT_EQ(program.InternalNames, c.InternalNames);
    }
}

// The operator's choice: a disabled Renewell is neither stopped nor updated; the file waits.
TEST_F(InstallRenewellTaskTest, ADisabledRenewellIsNotUpdated) {
    FScm->Find("RenewellService")->StartType = scm::Disabled;
    for (int run = 0; run < 2; ++run) {
        EXPECT_TRUE(Run());
        EXPECT_TRUE(FScm->Requests().empty());
        EXPECT_EQ(Content(FStaged), "<the staged program>");
        EXPECT_EQ(Content(FTarget), "the installed Renewell");
        EXPECT_FALSE(platform::FileExists(FBackup));
    }
    EXPECT_EQ(Count(LogTexts(), "O serviço RenewellService está desativado: o arquivo " + FStaged +
                                    " fica para quando for ativado"),
              2u)
        << "one Warning per run";
}

// A start the manager refuses for its own reasons proves nothing against the new executable:
// it stays, with the backup, for the next run to prove.
TEST_F(InstallRenewellTaskTest, AStartTheManagerRefusesDoesNotRollBack) {
    FScm->Refuse(TCall::Start, 1055, "RenewellService", 1); // the manager's database is locked
    EXPECT_FALSE(Run());
    EXPECT_EQ(Content(FTarget), "<the staged program>");
    EXPECT_EQ(Content(FBackup), "the installed Renewell");
    EXPECT_EQ(Count(LogTexts(), "A versão anterior do Renewell foi restaurada"), 0u);
    ClearLog();
    // The next run proves it and lets the backup go.
    EXPECT_TRUE(Run());
    EXPECT_EQ(RenewellState(), scm::Running);
    EXPECT_EQ(Content(FTarget), "<the staged program>");
    EXPECT_FALSE(platform::FileExists(FBackup));
}

TEST_F(InstallRenewellTaskTest, APendingRenewellIsSettledBeforeItsFileIsTouched) {
    FScm->SetPending("RenewellService", scm::StartPending, scm::Running);
    EXPECT_TRUE(Run());
    EXPECT_EQ(Content(FTarget), "<the staged program>");
    EXPECT_EQ(FScm->Requests().front(), "stop RenewellService");
}

// Renewguard's own signature failing is no fault of the staged file.
TEST_F(InstallRenewellTaskTest, RenewguardsOwnUnverifiedSignatureLeavesTheFileStaged) {
    // Neither the staged file nor the test program is signed; a product build does not let
    // Vanteo.ini switch the check off.
    for (const bool allowUnsigned : {false, true}) {
        SCOPED_TRACE(allowUnsigned);
        EXPECT_FALSE(Run(allowUnsigned, false));
        EXPECT_TRUE(FScm->Requests().empty());
        EXPECT_EQ(Content(FStaged), "<the staged program>");
        EXPECT_FALSE(platform::FileExists(RefusedFileName(FStaged)));
        auto texts = LogTexts();
        EXPECT_EQ(Count(texts, "A assinatura digital do próprio Renewguard (" + platform::ExecutablePath() +
                                   ") não pôde ser verificada"),
                  1u);
        EXPECT_EQ(Count(texts, "[UPDATE] AllowUnsigned é ignorado por esta versão do Renewguard"),
                  allowUnsigned ? 1u : 0u);
        ClearLog();
    }
}

// The backup is only ever an executable that has run, so that a rollback never installs one
// that has not.
TEST_F(InstallRenewellTaskTest, TheBackupIsTheLastExecutableKnownToRun) {
    struct TCase {
        const char* Name;
        std::uint32_t RenewellState;
        const char* Installed;
        const char* Backup; // null: none
        const char* RolledBackTo;
    };
    const TCase cases[] = {
        {"running, no backup", scm::Running, "v1 ran", nullptr, "v1 ran"},
        // A backup already there is never replaced: one reading of "running" proves nothing.
        {"running, the backup of a run cut off", scm::Running, "v1 seen running", "v0 ran", "v0 ran"},
        // A run was cut off after putting v2 in place: v2 never ran.
        {"stopped, the backup of a run cut off", scm::Stopped, "v2 never ran", "v1 ran", "v1 ran"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FScm->Find("RenewellService")->State = c.RenewellState;
        testsupport::WriteFile(FTarget, Installed(c.Installed));
        platform::RemoveFile(FBackup);
        if (c.Backup)
            testsupport::WriteFile(FBackup, c.Backup);
        Stage(testsupport::ReadFile(KVersioned));
        // The newly staged executable does not start; the one put back does.
        FScm->Refuse(TCall::Start, 1053, "RenewellService", 1);
        EXPECT_FALSE(Run());
        EXPECT_EQ(Content(FTarget), c.RolledBackTo);
        EXPECT_EQ(RenewellState(), scm::Running);
        EXPECT_FALSE(platform::FileExists(FBackup)) << "the backup goes once the one put back runs";
        auto texts = LogTexts();
        EXPECT_EQ(Count(texts, "A nova versão do Renewell não iniciou: "), 1u);
        EXPECT_EQ(Count(texts, "A versão anterior do Renewell foi restaurada em " + FTarget), 1u);
        ClearLog();
    }
}

TEST_F(InstallRenewellTaskTest, ABackupIsKeptWhileNeitherExecutableRuns) {
    FScm->Refuse(TCall::Start, 1053, "RenewellService");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Content(FTarget), "the installed Renewell") << "the previous executable is back";
    EXPECT_EQ(Content(FBackup), "the installed Renewell") << "kept for the next run";
    EXPECT_EQ(RenewellState(), scm::Stopped);
    auto texts = LogTexts();
    EXPECT_EQ(Count(texts, "Serviço RenewellService após restaurar a versão anterior: Parado"), 1u);
    EXPECT_EQ(Count(texts, "EXECUÇÃO FINALIZADA COM ERRO"), 1u);
}

// A run cut off between putting the new executable in place and starting it (power loss,
// process killed) leaves Renewell stopped, nothing staged and the backup behind.
TEST_F(InstallRenewellTaskTest, ARunCutOffAfterTheMoveIsFinishedByTheNextRun) {
    struct TCase {
        const char* Name;
        std::uint32_t RenewellState;
        std::uint32_t StartRefusals;
        std::size_t DiesAtPause; // 0: keeps running
        bool Result;
        const char* Installed;
        Strings Requests;
    };
    const TCase cases[] = {
        {"the new one starts", scm::Stopped, 0, 0, true, "v2", {"start RenewellService"}},
        {"the new one does not start",
         scm::Stopped,
         1,
         0,
         false,
         "v1",
         {"start RenewellService", "start RenewellService"}},
        // Started by someone else meanwhile: it is proved as a new one is.
        {"it runs already", scm::Running, 0, 0, true, "v2", {}},
        {"it runs already and dies within the pauses",
         scm::Running,
         0,
         3,
         false,
         "v1",
         {"start RenewellService"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::RemoveFile(FStaged);
        testsupport::WriteFile(FTarget, "v2");
        testsupport::WriteFile(FBackup, "v1");
        FScm->Find("RenewellService")->State = c.RenewellState;
        FScm->ClearRequests();
        FSleeps.clear();
        if (c.StartRefusals)
            FScm->Refuse(TCall::Start, 1053, "RenewellService", c.StartRefusals);
        FEachSleep = [&](std::size_t ASleeps) {
            if (ASleeps == c.DiesAtPause)
                FScm->Find("RenewellService")->State = scm::Stopped;
        };
        EXPECT_EQ(Run(), c.Result);
        FEachSleep = {};
        EXPECT_EQ(FScm->Requests(), c.Requests);
        EXPECT_EQ(RenewellState(), scm::Running);
        EXPECT_EQ(Content(FTarget), c.Installed);
        EXPECT_FALSE(platform::FileExists(FBackup));
        if (c.StartRefusals == 0) {
            EXPECT_EQ(FSleeps.size(), 10u) << "proved over its safety pauses";
        }
    }
}

TEST_F(InstallRenewellTaskTest, APrivateCopyLeftByARunThatWasCutOffIsRemoved) {
    // Another process's copy, and a file of the same pattern that belongs to another target.
    const std::string left = FTarget + ".~4242-0.tmp";
    const std::string other = FFolder / "bin/Watchwell.exe.~4242-0.tmp";
    testsupport::WriteFile(left, "half a copy");
    testsupport::WriteFile(other, "not ours");
    platform::RemoveFile(FStaged);
    EXPECT_TRUE(Run());
    EXPECT_FALSE(platform::FileExists(left));
    EXPECT_TRUE(platform::FileExists(other));
    EXPECT_EQ(Count(LogTexts(), "A cópia " + left + ", deixada por uma execução interrompida, foi removida"),
              1u);
    platform::RemoveFile(other);
}

// The usual run of a normal installation: nothing was downloaded, and that is no failure.
TEST_F(InstallRenewellTaskTest, NothingStagedSaysWhereItLookedAndSucceeds) {
    platform::RemoveFile(FStaged);
    EXPECT_TRUE(Run());
    auto texts = LogTexts();
    std::erase_if(texts, [](const std::string& AText) { return AText.ends_with(": "); });
    const std::string folder = FFolder / "downloads/bin";
    EXPECT_EQ(texts,
              (Strings{
                  "TInstallRenewellTask.Execute: *** TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO INICIADA ***",
                  "TInstallRenewellTask.DoExecute: Nenhum Renewell novo em " + folder,
                  "TInstallRenewellTask.Execute: *** TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO CONCLUÍDA "
                  "COM SUCESSO ***",
              }));
    EXPECT_TRUE(FScm->Requests().empty());
    EXPECT_EQ(FSleeps, std::vector<std::uint32_t>{}) << "no safety waits";
}

TEST_F(InstallRenewellTaskTest, UnverifiedFilesAreRefusedAndSetAside) {
    struct Case {
        const char* Name;
        std::string Content; // empty: the unversioned program
        bool AllowUnsigned;
        bool TestBuild;
        const char* Reason;
    };
    const std::string program = testsupport::ReadFile(KVersioned);
    const Case cases[] = {
        {"text file", "not a program", true, true, "não é um executável do Windows com recurso de versão"},
        {"no version resource", "", true, true, "não é um executável do Windows com recurso de versão"},
        // A download cut short, with or without its writer long gone.
        {"zero bytes", "zero bytes", true, true, "não é um executável do Windows com recurso de versão"},
        {"cut short before its sections", program.substr(0, 1024), true, true,
         "não é um executável do Windows com recurso de versão"},
        {"cut short in its version resource",
         program.substr(0, program.find(std::string("V\0S\0_\0V\0E\0R", 11)) + 64), true, true,
         "não é um executável do Windows com recurso de versão"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::RemoveFile(RefusedFileName(FStaged));
        if (c.Content == "versioned")
            Stage(testsupport::ReadFile(KVersioned));
        else if (c.Content == "zero bytes")
            Stage("");
        else if (c.Content.empty())
            Stage(testsupport::ReadFile(KUnversioned));
        else
            Stage(c.Content);
        EXPECT_FALSE(Run(c.AllowUnsigned, c.TestBuild));
        EXPECT_TRUE(FScm->Requests().empty()) << "Renewell is left untouched";
        EXPECT_EQ(Content(FTarget), "the installed Renewell");
        EXPECT_FALSE(platform::FileExists(FStaged));
        EXPECT_TRUE(platform::FileExists(RefusedFileName(FStaged)));
        auto texts = LogTexts();
        EXPECT_EQ(Count(texts, std::string("foi recusado e renomeado para ") + RefusedFileName(FStaged) +
                                   ": " + c.Reason),
                  1u);
        EXPECT_EQ(Count(texts, "[UPDATE] AllowUnsigned é ignorado por esta versão do Renewguard"),
                  c.AllowUnsigned && !c.TestBuild ? 1u : 0u);
        // The next run finds nothing staged.
        EXPECT_TRUE(Run(c.AllowUnsigned, c.TestBuild));
        EXPECT_TRUE(FScm->Requests().empty());
        ClearLog();
    }
}

// Support's check of a file: a run's checks, nothing changed, the answer in the exit code.
TEST_F(InstallRenewellTaskTest, VerifySaysWhetherAFileWouldBeInstalledAndChangesNothing) {
    testsupport::WriteFile(FTarget, testsupport::ReadFile(KVersioned)); // 9.0.3.0 installed
    const std::string older = FFolder / "support/older.exe";
    const std::string same = FFolder / "support/same.exe";
    testsupport::WriteFile(older, testsupport::ReadFile(KOlder));
    testsupport::WriteFile(same, testsupport::ReadFile(KVersioned));
    Settle(older);
    Settle(same);
    const std::string running = FFolder / "support/running.exe";
    testsupport::WriteFile(running, testsupport::ReadFile(KOlder));
    Settle(running);
    // Held for reading only, as a program that runs from it holds it: it is read all the same.
    platform::TFileHold program(running, platform::TFileHold::TKind::Locked);
    struct TCase {
        const char* Name;
        std::string File;
        int Code;
        std::string Says;
    };
    const TCase cases[] = {
        {"older", older, 1,
         "Não seria instalado: " + older + " é a versão 9.0.2.0, anterior à versão instalada 9.0.3.0"},
        // The test program is not signed: there is nothing to compare a signer with.
        {"the same version", same, 2, "A assinatura digital do próprio Renewguard ("},
        {"held by a program that runs it", running, 1,
         "Não seria instalado: " + running + " é a versão 9.0.2.0, anterior à versão instalada 9.0.3.0"},
        {"missing", FFolder / "support/none.exe", 2,
         "O arquivo " + (FFolder / "support/none.exe") + " não existe"},
        {"no file named", "", 2, "Uso: Renewguard /VERIFY <arquivo>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ostringstream out;
        EXPECT_EQ(VerifyStagedFile(c.File, out), c.Code);
        EXPECT_TRUE(out.str().starts_with(c.Says)) << out.str();
    }
    EXPECT_TRUE(FScm->Requests().empty());
    EXPECT_EQ(Content(FStaged), "<the staged program>");
    EXPECT_EQ(testsupport::ReadFile(FTarget), testsupport::ReadFile(KVersioned));
    EXPECT_TRUE(platform::FileExists(older) && platform::FileExists(same));
}

TEST(SignatureRefusalTest, TheSignerAndItsIssuerMustBeRenewguardsOwn) {
    platform::TCodeSignature own;
    own.Verified = true;
    own.Signer = "CN=Tankora Test Publisher, O=Tankora";
    own.Issuer = "CN=Vanteo Test Root";
    struct TCase {
        const char* Name;
        std::function<void(platform::TCodeSignature&)> Change;
        const char* Refusal; // empty: accepted
    };
    const TCase cases[] = {
        {"the same publisher", [](auto&) {}, ""},
        {"the same values under other attribute types",
         [](auto& S) { S.Signer = "CN=Tankora Test Publisher, OU=Tankora"; },
         "foi assinado por \"CN=Tankora Test Publisher, OU=Tankora\", e não por \"CN=Tankora Test Publisher, "
         "O=Tankora\""},
        {"the same subject from another issuer", [](auto& S) { S.Issuer = "CN=Someone's Root"; },
         "foi assinado com um certificado emitido por \"CN=Someone's Root\", e não por \"CN=Vanteo Test "
         "Root\""},
        {"a subject with a line break", [](auto& S) { S.Signer = "CN=Tankora\r\n(X) forged"; },
         "foi assinado por \"CN=Tankora\\x0D\\x0A(X) forged\", e não por \"CN=Tankora Test Publisher, "
         "O=Tankora\""},
        {"no valid signature",
         [](auto& S) {
             S = platform::TCodeSignature{};
             S.ErrorCode = 0x800B0100;
             S.ErrorText = "No signature";
         },
         "não tem assinatura digital válida (0x800B0100 No signature)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::TCodeSignature staged = own;
        c.Change(staged);
        EXPECT_EQ(SignatureRefusal(staged, own), c.Refusal);
    }
    platform::TCodeSignature unverifiedOwn;
    EXPECT_EQ(SignatureRefusal(own, unverifiedOwn),
              "a assinatura digital do Renewguard não pôde ser verificada para comparação");
}

} // namespace
