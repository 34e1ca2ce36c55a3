#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Task.InstallRenewell.h"
#include "Vanteo.Utils.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/Shell.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Vanteo;
using platform::TServiceControlStandIn;
namespace scm = platform::scm;
using TCall = TServiceControlStandIn::TCall;

namespace {

const std::string KVersioned = std::string(VANTEO_VERSION_FIXTURES_DIR) + platform::PathDelim + "full.exe";
const std::string KUnversioned =
    std::string(VANTEO_VERSION_FIXTURES_DIR) + platform::PathDelim + "noresource.exe";

// Renewguard in <tmp>/bin with the suite's services in a stand-in manager; sleeps are
// counted instead of slept and the shell's launches are recorded.
class InstallRenewellTaskTest : public testing::Test {
protected:
    void SetUp() override {
        Logger::TLog::ReleaseInstance();
        TServiceController::ReleaseInstance();
        platform::SetServiceControl(FScm);
        platform::SetSleepHandler([this](std::uint32_t AMilliseconds) { FSleeps.push_back(AMilliseconds); });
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

        Add("RenewellService", scm::Running);
        Add("WatchwellService", scm::Running);
        Add("DatawellService", scm::Stopped);
        Add("FetchwellService", scm::Stopped);
        testsupport::WriteFile(FTarget, "the installed Renewell");
        std::filesystem::create_directories(testsupport::FromUtf8(FStaged).parent_path());
        std::filesystem::copy_file(testsupport::FromUtf8(KVersioned), testsupport::FromUtf8(FStaged));
    }
    void TearDown() override {
        TServiceController::ReleaseInstance();
        Logger::TLog::ReleaseInstance();
        platform::SetExecutablePathOverride("");
        platform::SetShellOpenHandler({});
        platform::SetSleepHandler({});
        platform::SetServiceControl({});
    }

    void Add(const std::string& AName, std::uint32_t AState) {
        TServiceControlStandIn::TService service;
        service.Name = AName;
        service.DisplayName = AName;
        service.State = AState;
        service.BinaryPath = FFolder / ("bin/" + AName + ".exe");
        FScm->Add(service);
    }

    bool Run(bool AAllowUnsigned = true) {
        auto task = TCustomTask::Create<TInstallRenewellTask>(1800000u, true, AAllowUnsigned);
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

    testsupport::TTempFolder FFolder;
    const std::string FStaged = FFolder / "downloads/bin/Renewell.exe";
    const std::string FTarget = FFolder / "bin/Renewell.exe";
    std::shared_ptr<TServiceControlStandIn> FScm = std::make_shared<TServiceControlStandIn>();
    std::vector<std::uint32_t> FSleeps;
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

    EXPECT_EQ(FScm->Requests(),
              (std::vector<std::string>{"stop RenewellService", "start DatawellService",
                                        "start FetchwellService", "start RenewellService"}));
    EXPECT_EQ(FSleeps, std::vector<std::uint32_t>(30, 1000));
    EXPECT_FALSE(platform::FileExists(FStaged));
    EXPECT_EQ(testsupport::ReadFile(FTarget), testsupport::ReadFile(KVersioned));
    EXPECT_FALSE(platform::FileExists(BackupFileName(FTarget))) << "the backup goes once the new one runs";
    EXPECT_TRUE(FLaunches.empty());
}

TEST_F(InstallRenewellTaskTest, UnregisteredRenewellIsInstalledThenStarted) {
    FScm->Remove("RenewellService");
    EXPECT_TRUE(Run());
    EXPECT_EQ(FLaunches, (std::vector<std::string>{FTarget + " /INSTALL /SILENT"}));
    EXPECT_EQ(FScm->Find("RenewellService")->State, scm::Running);
    auto texts = LogTexts();
    EXPECT_EQ(Count(texts, "Serviço RenewellService: Não instalado"), 1u);
}

TEST_F(InstallRenewellTaskTest, RunningServicesAreLeftAloneAndTheWaitsStillRun) {
    FScm->Find("DatawellService")->State = scm::Running;
    FScm->Find("FetchwellService")->State = scm::Paused;
    EXPECT_TRUE(Run());
    EXPECT_EQ(FScm->Requests(), (std::vector<std::string>{"stop RenewellService", "start RenewellService"}));
    EXPECT_EQ(FSleeps.size(), 30u);
}

TEST_F(InstallRenewellTaskTest, FailedMoveLeavesRenewellStoppedAndTheStagedFileInPlace) {
    // A folder where the installed file should be cannot be replaced by a file.
    platform::RemoveFile(FTarget);
    std::filesystem::create_directories(testsupport::FromUtf8(FTarget));
    EXPECT_FALSE(Run());
    EXPECT_EQ(FScm->Requests(), (std::vector<std::string>{"stop RenewellService"}));
    EXPECT_EQ(FScm->Find("RenewellService")->State, scm::Stopped);
    EXPECT_TRUE(platform::FileExists(FStaged));
    auto texts = LogTexts();
    EXPECT_EQ(Count(texts, "TInstallRenewellTask.DoExecute: Exception: Erro na cópia - o arquivo destino"),
              1u);
    EXPECT_EQ(Count(texts, "EXECUÇÃO FINALIZADA COM ERRO"), 1u);
    // The next run repeats the installation and finds Renewell already stopped.
    std::filesystem::remove(testsupport::FromUtf8(FTarget));
    FScm->ClearRequests();
    EXPECT_TRUE(Run());
    EXPECT_EQ(FScm->Requests().front(), "start DatawellService");
}

TEST_F(InstallRenewellTaskTest, NewRenewellThatDoesNotStartIsRolledBack) {
    FScm->Refuse(TCall::Start, 1053, "RenewellService");
    EXPECT_FALSE(Run());
    EXPECT_EQ(testsupport::ReadFile(FTarget), "the installed Renewell") << "the previous executable is back";
    EXPECT_FALSE(platform::FileExists(BackupFileName(FTarget)));
    auto texts = LogTexts();
    EXPECT_EQ(Count(texts, "A nova versão do Renewell não iniciou: "), 1u);
    EXPECT_EQ(Count(texts, "A versão anterior do Renewell foi restaurada em " + FTarget), 1u);
    EXPECT_EQ(Count(texts, "EXECUÇÃO FINALIZADA COM ERRO"), 1u);
}

TEST_F(InstallRenewellTaskTest, NothingStagedEndsWithTheErrorBanner) {
    platform::RemoveFile(FStaged);
    EXPECT_FALSE(Run());
    auto texts = LogTexts();
    std::erase_if(texts, [](const std::string& AText) { return AText.ends_with(": "); });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find("*** TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO FINALIZADA COM ERRO ***"),
              std::string::npos);
    EXPECT_TRUE(FScm->Requests().empty());
}

TEST_F(InstallRenewellTaskTest, UnverifiedFilesAreRefusedAndSetAside) {
    struct Case {
        const char* Name;
        std::string Content; // empty: the unversioned program
        bool AllowUnsigned;
        const char* Reason;
    };
    const Case cases[] = {
        {"text file", "not a program", true, "não é um executável do Windows com recurso de versão"},
        {"no version resource", "", true, "não é um executável do Windows com recurso de versão"},
        // Neither the staged file nor the test program is signed.
        {"unsigned", "versioned", false, "não tem assinatura digital válida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::RemoveFile(FStaged);
        platform::RemoveFile(RefusedFileName(FStaged));
        if (c.Content == "versioned")
            std::filesystem::copy_file(testsupport::FromUtf8(KVersioned), testsupport::FromUtf8(FStaged));
        else if (c.Content.empty())
            std::filesystem::copy_file(testsupport::FromUtf8(KUnversioned), testsupport::FromUtf8(FStaged));
        else
            testsupport::WriteFile(FStaged, c.Content);
        EXPECT_FALSE(Run(c.AllowUnsigned));
        EXPECT_TRUE(FScm->Requests().empty()) << "Renewell is left untouched";
        EXPECT_EQ(testsupport::ReadFile(FTarget), "the installed Renewell");
        EXPECT_FALSE(platform::FileExists(FStaged));
        EXPECT_TRUE(platform::FileExists(RefusedFileName(FStaged)));
        EXPECT_EQ(Count(LogTexts(), std::string("foi recusado e renomeado para ") + RefusedFileName(FStaged) +
                                        ": " + c.Reason),
                  1u);
        // The next run finds nothing staged.
        EXPECT_FALSE(Run(c.AllowUnsigned));
        EXPECT_TRUE(FScm->Requests().empty());
        Logger::TLog::ReleaseInstance();
        platform::RemoveFile(Logger::TLog::Instance().FileName(platform::Now()));
        Logger::ConfigureLog(Logger::TLevelling::Custom, Logger::KDefaultLevels, false);
    }
}

} // namespace
