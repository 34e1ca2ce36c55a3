#include "Logger.h"
#include "TestSupport.h"
#include "platform/Exception.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace Logger;
using testsupport::ReadFile;

namespace {

class TWatchwellService {
public:
    const char* ClassName() const { return "TWatchwellService"; }
};

class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        TLog::ReleaseInstance();
        platform::SetExecutablePathOverride(FFolder / "App/bin/Watchwell.exe");
    }
    void TearDown() override {
        TLog::ReleaseInstance();
        platform::SetExecutablePathOverride("");
    }

    std::string LogFile() { return TLog::Instance().FileName(platform::Now()); }
    // The day's log as UTF-8 text.
    std::string LogText() { return platform::AnsiToUtf8(ReadFile(LogFile())); }
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        std::string text = LogText();
        std::size_t from = 0, at;
        while ((at = text.find("\r\n", from)) != std::string::npos) {
            lines.push_back(text.substr(from, at - from));
            from = at + 2;
        }
        EXPECT_EQ(from, text.size()) << "every line ends in CR LF";
        return lines;
    }
    std::string Prefix(const std::string& AIcon) {
        return AIcon + " \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\| " +
               std::regex_replace(TLog::Instance().Version(), std::regex("\\."), "\\.") +
               " \\| \\(\\d{6,}\\) ";
    }

    testsupport::TTempFolder FFolder;
};

TEST_F(LoggerTest, WritesTheDocumentedLine) {
    TWatchwellService service;
    LogWarning(&service, "ServiceStart", "O serviço %s foi iniciado", {"WatchwellService"});

    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(Prefix("\\(!\\)") +
                             "TWatchwellService\\.ServiceStart: O serviço WatchwellService foi iniciado")))
        << lines[0];
    EXPECT_NE(lines[0].find(platform::Format("(%6.6d)", {platform::CurrentThreadId()})), std::string::npos);
    // The file is in the ANSI code page: the accent is one byte.
    EXPECT_NE(ReadFile(LogFile()).find("servi\xE7o"), std::string::npos);
}

TEST_F(LoggerTest, FileNameFollowsTheTemplate) {
    platform::TDateTime date;
    date.Year = 2024;
    date.Month = 3;
    date.Day = 5;
    std::string expected = FFolder / "App/logs/Watchwell/Watchwell-2024-03-05.log";
    EXPECT_EQ(TLog::Instance().FileName(date), platform::ExpandFileName(expected));
}

TEST_F(LoggerTest, SplitsTextIntoLinesWithOnePrefix) {
    struct Case {
        std::string Text;
        int Flags;
        std::vector<std::string> Expected; // the text part of each line
    };
    const std::vector<Case> cases = {
        {"a\\nb", 0, {"a", "b"}},
        {"a\\Nb", 0, {"a", "b"}},
        {"a\r\nb", 0, {"a", "b"}},
        {"a\rb", 0, {"a", "b"}},
        {"a\nb", 0, {"a", "b"}},
        {"a\n\nb", 0, {"a", "", "b"}},
        {"ab\r\n", 0, {"ab"}},
        {"", 0, {}},
        {std::string("a\0b", 3), 0, {"a"}},
        {"", BlankLineBefore, {""}},
        {"x", BlankLineBefore | BlankLineAfter, {"", "x", ""}},
        {"a\\nb", 2 | BlankLineAfter, {"  a", "  b", "  "}},
        {"v<version>", 0, {"v" + TLog::Instance().Version()}},
    };
    for (const auto& c : cases) {
        TLog::ReleaseInstance();
        platform::RemoveFile(LogFile());
        LogHint("TTask", "Execute", c.Text, c.Flags);
        auto lines = LogLines();
        ASSERT_EQ(lines.size(), c.Expected.size()) << "text: " << c.Text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], lines[i].substr(0, lines[i].find("TTask.Execute: ")) +
                                    "TTask.Execute: " + c.Expected[i])
                << "text: " << c.Text;
    }
}

TEST_F(LoggerTest, SenderText) {
    TWatchwellService service;
    EXPECT_EQ(SenderText(&service, "ServiceStart"), "TWatchwellService.ServiceStart: ");
    EXPECT_EQ(SenderText(service, ""), "TWatchwellService: ");
    EXPECT_EQ(SenderText("Texto", "Metodo"), "Texto.Metodo: ");
    EXPECT_EQ(SenderText(TSender(), "Metodo"), "Metodo: ");
    EXPECT_EQ(SenderText(TSender(), ""), "");
    EXPECT_EQ(SenderText(static_cast<const TWatchwellService*>(nullptr), "M"), "M: ");
}

TEST_F(LoggerTest, LevelFilteringChoosesWhatIsWritten) {
    ConfigureLog(TLevelling::None, TLevels(), false);
    LogCritical("S", "M", "never");
    EXPECT_FALSE(platform::FileExists(LogFile()));

    ConfigureLog(TLevelling::Custom, TLevels(), false);
    LogError("S", "M", "never");
    EXPECT_FALSE(platform::FileExists(LogFile()));

    ConfigureLog(TLevelling::Switch, TLevels(), false);
    EXPECT_EQ(LevelsFromSwitches({"/debug", "-ERROR", "/other", "debug"}),
              (TLevels{TLevel::Debug, TLevel::Error}));
    EXPECT_EQ(LevelsFromSwitches({"/"}), TLevels{TLevel::Verbose});
    TLog::Instance().SetLogLevels(LevelsFromSwitches({"/debug", "-ERROR"}));
    LogDebug("S", "M", "debug entry");
    LogError("S", "M", "error entry");
    LogWarning("S", "M", "warning entry");
    LogHint("S", "M", "hint entry");
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 3), "( )");
    EXPECT_EQ(lines[1].substr(0, 3), "(x)");

    // An ordinal outside the table keeps the set as it is.
    ConfigureLog(static_cast<TLevelling>(7), TLevels(), false);
    EXPECT_EQ(TLog::Instance().LogLevels(), (TLevels{TLevel::Debug, TLevel::Error}));
    ConfigureLog(TLevelling::Default, TLevels(), false);
    EXPECT_EQ(TLog::Instance().LogLevels(), KDefaultLevels);
}

TEST_F(LoggerTest, UniversalTimeFileStartsWithHeader) {
    ConfigureLog(TLevelling::Default, TLevels(), true);
    LogHint("S", "M", "first");
    platform::TDateTime utc = platform::UtcNow();
    std::string file = TLog::Instance().FileName(utc);
    std::string date = platform::Format("%.4d-%.2d-%.2d", {utc.Year, utc.Month, utc.Day});
    EXPECT_NE(file.find("Watchwell-" + date + ".log"), std::string::npos);

    std::string sep = platform::DateSeparator();
    std::string header =
        platform::Format("Arquivo de log de %.2d%s%.2d%s%.4d. Essa data e os horários descritos na "
                         "primeira coluna de cada linha, estão expressos de acordo com o tempo "
                         "universal coordenado (UTC).\r\n\r\n",
                         {utc.Day, sep, utc.Month, sep, utc.Year});
    std::string text = platform::AnsiToUtf8(ReadFile(file));
    ASSERT_EQ(text.substr(0, header.size()), header);
    EXPECT_NE(text.find("S.M: first\r\n", header.size()), std::string::npos);

    // A header is never added to an existing file, and a local-time file has none.
    LogHint("S", "M", "second");
    text = platform::AnsiToUtf8(ReadFile(file));
    EXPECT_EQ(text.find("Arquivo de log", 1), std::string::npos);
}

TEST_F(LoggerTest, LocalTimeFileHasNoHeader) {
    LogHint("S", "M", "");
    EXPECT_TRUE(platform::FileExists(LogFile())) << "an empty text still creates the file";
    EXPECT_EQ(ReadFile(LogFile()), "");
}

TEST_F(LoggerTest, UnwritableFolderRaisesAndTheNextEntrySucceeds) {
    std::string blocker = FFolder / "App/logs";
    testsupport::WriteFile(blocker, "a file where the folder should be");
    EXPECT_THROW(LogHint("S", "M", "lost"), platform::EInOutError);
    platform::RemoveFile(blocker);
    // The lock was released and no state of the failed entry remains.
    LogHint("S", "M", "kept");
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("S.M: kept"), std::string::npos);
}

TEST_F(LoggerTest, OverlongPathRaisesInOutError) {
    platform::SetExecutablePathOverride(FFolder / (std::string(240, 'x') + "/bin/Watchwell.exe"));
    EXPECT_THROW(LogHint("S", "M", "text"), platform::EInOutError);
}

TEST_F(LoggerTest, FormatMismatchRaisesBeforeWriting) {
    EXPECT_THROW(LogError("S", "M", "%d", {"not a number"}), platform::EConvertError);
    EXPECT_FALSE(platform::FileExists(LogFile()));
}

TEST_F(LoggerTest, ExceptionForms) {
    platform::EConvertError error("bad value");
    EXPECT_EQ(ExceptionText(error), "EConvertError: bad value");
    EXPECT_EQ(ExceptionText(static_cast<const std::exception*>(nullptr)), "");
    EXPECT_EQ(ExceptionText(platform::EOSError("denied", 5)), "EOSError: denied");

    LogError("S", "M", "Falhou: %s", error);
    LogCritical("S", "M", error);
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("S.M: Falhou: EConvertError: bad value"), std::string::npos);
    EXPECT_EQ(lines[1].substr(0, 3), "[X]");
}

TEST_F(LoggerTest, ConcurrentEntriesStayWhole) {
    const int perThread = 150;
    auto writer = [](const std::string& AWho) {
        for (int i = 0; i < perThread; ++i)
            LogHint(AWho, "Run", std::string(200, AWho[0]) + "\\n" + std::string(50, AWho[0]));
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(4 * perThread));
    std::regex whole(Prefix("\\(i\\)") + "(A\\.Run: (A{200}|A{50})|B\\.Run: (B{200}|B{50}))");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
        // The two lines of one entry are adjacent.
        if (i % 2 == 1) {
            ASSERT_EQ(lines[i].substr(lines[i].find(") ") + 2, 1),
                      lines[i - 1].substr(lines[i - 1].find(") ") + 2, 1));
        }
    }
}

TEST(LoggerLevels, TablesAndIntegerForms) {
    EXPECT_EQ(LevelIcon(TLevel::Debug), "( )");
    EXPECT_EQ(LevelCaption(TLevel::Error), "Erro   ");
    EXPECT_EQ(LevelSwitchName(TLevel::Verbose), "");
    std::string unchanged = "keep";
    LevelIcon(static_cast<TLevel>(8), unchanged);
    LevelCaption(static_cast<TLevel>(200), unchanged);
    EXPECT_EQ(unchanged, "keep");
    EXPECT_EQ(LevelsToInteger(KDefaultLevels), 254);
    EXPECT_EQ(IntegerToLevels(260), TLevels{TLevel::Error});
    EXPECT_EQ(LevellingToInteger(TLevelling::None), 3);
    EXPECT_EQ(IntegerToLevelling(2), TLevelling::Custom);
}

} // namespace
