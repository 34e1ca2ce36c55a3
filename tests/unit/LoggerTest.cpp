#include "Logger.h"
#include "Logger.Utils.UniversalTimeCoordinated.h"
#include "TestSupport.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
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
        platform::SetClockSource(nullptr);
    }

    std::string LogFile() { return TLog::Instance().FileName(platform::Now()); }
    // The day's log as UTF-8 text.
    std::string LogText() { return platform::AnsiToUtf8(ReadFile(LogFile())); }
    std::vector<std::string> LogLines() { return Lines(LogText()); }
    static std::vector<std::string> Lines(const std::string& AText) {
        std::vector<std::string> lines;
        std::size_t from = 0, at;
        while ((at = AText.find("\r\n", from)) != std::string::npos) {
            lines.push_back(AText.substr(from, at - from));
            from = at + 2;
        }
        EXPECT_EQ(from, AText.size()) << "every line ends in CR LF";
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

TEST_F(LoggerTest, ValuesAreWrittenAsGiven) {
    // Only the caller's own text (a plain text, a format) turns backslash-n into a line
    // break; paths and messages put into it stay whole. Placeholders in any text stay too.
    const platform::Exception pathError("C:\\nova\\Nfe.ini");
    struct Case {
        const char* Name;
        std::function<void()> Write;
        std::vector<std::string> Expected; // each line from the sender text on
    };
    const std::vector<Case> cases = {
        {"format argument",
         [] { LogHint("S", "M", "Pasta %s", {"C:\\Tankora\\NovaLoja\\bin"}); },
         {"S.M: Pasta C:\\Tankora\\NovaLoja\\bin"}},
        {"format with a break of its own",
         [] { LogWarning("S", "M", "a\\n%s", {"b\\nc"}); },
         {"S.M: a", "S.M: b\\nc"}},
        {"real line break in an argument", [] { LogHint("S", "M", "%s", {"x\r\ny"}); }, {"S.M: x", "S.M: y"}},
        {"exception form", [&] { LogCritical("S", "M", pathError); }, {"S.M: Exception: C:\\nova\\Nfe.ini"}},
        {"format and exception",
         [&] { LogError("S", "M", "Falhou:\\n%s", pathError); },
         {"S.M: Falhou:", "S.M: Exception: C:\\nova\\Nfe.ini"}},
        {"placeholders in the text",
         [] { LogHint("S", "M", "v<VERSION> <text> <Icon>"); },
         {"S.M: v<VERSION> <text> <Icon>"}},
        {"placeholders in an argument",
         [] { LogDebug("S", "M", "%s", {"<THREAD><INDENT>"}); },
         {"S.M: <THREAD><INDENT>"}},
        {"placeholder in the sender", [] { LogHint("T<TEXT>", "M", "x"); }, {"T<TEXT>.M: x"}},
    };
    for (const Case& c : cases) {
        platform::RemoveFile(LogFile());
        c.Write();
        std::vector<std::string> texts;
        const std::regex prefix("^" + Prefix(".{3}"));
        for (const std::string& line : LogLines()) {
            ASSERT_TRUE(std::regex_search(line, prefix)) << line;
            texts.push_back(std::regex_replace(line, prefix, ""));
        }
        EXPECT_EQ(texts, c.Expected) << c.Name;
    }

    // A line break spelt as an overlong sequence stays in its line; how many "?" stand for the
    // malformed bytes is the system converter's choice.
    platform::RemoveFile(LogFile());
    LogHint("S", "M", "%s", {"x\xC0\x8Ay\xE0\x80\x8Dz"});
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex("S\\.M: x\\?+y\\?+z$"))) << lines[0];
}

// A text from outside (a program's name in its version resource, a certificate's subject) is
// shown whole in one entry, whether it is put into a text or is the text itself.
TEST_F(LoggerTest, OutsideTextNeverStartsAnEntryOfItsOwn) {
    struct TCase {
        std::string Text;
        std::string Shown;
    };
    const TCase cases[] = {
        {"Watchwell.exe\r\n(X) 12:00:00.000 | forged", "Watchwell.exe\\x0D\\x0A(X) 12:00:00.000 | forged"},
        {"a\rb\nc", "a\\x0Db\\x0Ac"},
        {"C:\\novo\\Nome", "C:\\x5Cnovo\\x5CNome"},
        {std::string("a\0b\x1B[31m\x7F", 9), "a\\x00b\\x1B[31m\\x7F"},
        {"C:\\Tankora\\bin Tankora® Vanteo", "C:\\Tankora\\bin Tankora® Vanteo"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shown);
        EXPECT_EQ(OutsideText(c.Text), c.Shown);
        platform::RemoveFile(LogFile());
        LogHint("S", "M", "%s", {OutsideText(c.Text)});
        LogHint("S", "M", OutsideText(c.Text));
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 2u);
        for (const std::string& line : lines)
            EXPECT_TRUE(line.ends_with("S.M: " + c.Shown)) << line;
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

TEST_F(LoggerTest, ProgramsOnANetworkPathOrAtARootLogBesideTheirFolder) {
    struct Case {
        std::string Program;
        std::string Expected;
    };
    std::vector<Case> cases = {{"/Watchwell", "/logs/Watchwell/Watchwell-2024-03-05.log"}};
    if (platform::PathDelim == '\\')
        cases = {{"\\\\server\\share\\App\\bin\\Watchwell.exe",
                  "\\\\server\\share\\App\\logs\\Watchwell\\Watchwell-2024-03-05.log"},
                 {"C:\\Watchwell.exe", "C:\\logs\\Watchwell\\Watchwell-2024-03-05.log"}};
    platform::TDateTime date;
    date.Year = 2024;
    date.Month = 3;
    date.Day = 5;
    for (const Case& c : cases) {
        platform::SetExecutablePathOverride(c.Program);
        EXPECT_EQ(TLog::Instance().FileName(date), c.Expected) << c.Program;
    }
}

TEST_F(LoggerTest, UniversalTimeComesFromTheUniversalClock) {
    // The hour repeated when daylight saving ends: 01:30 local is two instants, and each
    // entry must carry its own universal time.
    const bool zoneSet = platform::SetTimeZoneRule("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        std::int64_t Instant; // milliseconds since 1970, universal
        const char* Utc;
    };
    const Case cases[] = {{1699162200000, "05:30:00.000"}, {1699165800000, "06:30:00.000"}};
    ConfigureLog(TLevelling::Default, TLevels(), true);
    for (const Case& c : cases) {
        platform::SetClockSource([&] { return c.Instant; });
        EXPECT_EQ(NowUTC(), platform::UtcNow()) << c.Utc;
        if (zoneSet) {
            EXPECT_EQ(platform::Now().Hour, 1) << "both instants are 01:30 local";
            EXPECT_EQ(platform::Format("%.2d:%.2d", {NowUTC().Hour, NowUTC().Minute}),
                      std::string(c.Utc).substr(0, 5));
        }
        LogHint("S", "M", c.Utc);
    }
    const std::string text = platform::AnsiToUtf8(ReadFile(TLog::Instance().FileName(platform::UtcNow())));
    platform::SetClockSource(nullptr);
    platform::SetTimeZoneRule("");
    for (const Case& c : cases)
        EXPECT_NE(text.find(std::string("(i) ") + c.Utc + " |"), std::string::npos) << c.Utc << " in\n"
                                                                                    << text;
    EXPECT_NE(text.find("Arquivo de log de 05"), std::string::npos) << "the universal date, 5 November 2023";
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
    testsupport::TSystemEvents events;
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

// Support staff running a program by hand watch its entries on the console.
TEST_F(LoggerTest, ConsoleEchoShowsTheFilesLinesEvenWhenTheFileFails) {
    testsupport::TConsoleLines console;
    testsupport::TSystemEvents events;
    LogHint("S", "M", "not shown");
    EXPECT_EQ(console.Output(), std::vector<std::string>{}) << "off unless asked for";

    TLog::Instance().SetConsoleEcho(true);
    LogWarning("TWatchwellService", "ServiceStart", "O serviço %s foi iniciado", {"WatchwellService"},
               BlankLineBefore | 2);
    LogDebug("S", "M", "two\nlines");
    TLog::Instance().SetLogLevels(TLevels{TLevel::Error});
    LogHint("S", "M", "filtered out");
    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin()); // the entry written before the echo was on
    EXPECT_EQ(console.Output(), lines) << "the same lines, in UTF-8";
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(console.Output()[1].find("  O serviço WatchwellService foi iniciado"), std::string::npos);

    // A file that cannot be written: the entry still shows, and the writer still raises.
    testsupport::WriteFile(FFolder / "Other/logs", "a file where the folder should be");
    platform::SetExecutablePathOverride(FFolder / "Other/bin/Renewguard.exe");
    EXPECT_THROW(LogError("S", "M", "não gravado"), platform::EInOutError);
    ASSERT_EQ(console.Output().size(), 5u);
    EXPECT_TRUE(std::regex_match(console.Output()[4], std::regex(Prefix("\\(x\\)") + "S\\.M: não gravado")))
        << console.Output()[4];
    EXPECT_EQ(console.Error(), std::vector<std::string>{});
}

TEST_F(LoggerTest, ALostEntryIsReportedOncePerFailureUntilLoggingWorksAgain) {
    testsupport::TSystemEvents events;
    const std::string blocker = FFolder / "App/logs";
    const std::string folderError = "O log não pôde ser gravado: EInOutError: Unable to create directory \"" +
                                    platform::ExpandFileName(FFolder / "App/logs/Watchwell") + "\"";
    testsupport::WriteFile(blocker, "a file where the folder should be");
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(LogHint("S", "M", "lost"), platform::EInOutError);
    EXPECT_EQ(events.Texts(), std::vector<std::string>{folderError}) << "the same failure is told once";

    // Another failure is told as well.
    platform::SetExecutablePathOverride(FFolder / (std::string(240, 'x') + "/bin/Watchwell.exe"));
    EXPECT_THROW(LogHint("S", "M", "lost"), platform::EInOutError);
    ASSERT_EQ(events.Texts().size(), 2u);
    EXPECT_NE(events.Texts()[1].find("The file name is too long"), std::string::npos) << events.Texts()[1];

    // Once an entry is written again, a failure is news again.
    platform::SetExecutablePathOverride(FFolder / "App/bin/Watchwell.exe");
    platform::RemoveFile(blocker);
    LogHint("S", "M", "kept");
    platform::SetExecutablePathOverride(FFolder / (std::string(240, 'x') + "/bin/Watchwell.exe"));
    EXPECT_THROW(LogHint("S", "M", "lost"), platform::EInOutError);
    ASSERT_EQ(events.Texts().size(), 3u);
    EXPECT_EQ(events.Texts()[2], events.Texts()[1]);
}

TEST_F(LoggerTest, AnEntryNeverWaitsLongForTheDaysFile) {
    // A reader that keeps others from writing the file (Windows; on POSIX the hold makes the
    // file unwritable), and a writer that hangs while it holds the writers' lock: each entry
    // is written or lost within a bound, and the loss is told once.
    struct TCase {
        const char* Name;
        std::function<std::shared_ptr<void>(const std::string&)> Hold;
    };
    const TCase cases[] = {
        {"a reader that shares no write access",
         [](const std::string& APath) {
             return std::make_shared<platform::TFileHold>(APath, platform::TFileHold::TKind::Locked);
         }},
        {"a writer that hangs holding the lock",
         [](const std::string& APath) { return std::make_shared<platform::TAppendLockHold>(APath); }},
    };
    constexpr int KEntries = 5;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLog::ReleaseInstance();
        testsupport::TSystemEvents events;
        LogHint("S", "M", "before");
        std::shared_ptr<void> hold = c.Hold(LogFile());
        std::atomic<int> done{0};
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            for (int i = 0; i < KEntries; ++i, ++done) {
                try {
                    LogHint("S", "M", "while held");
                } catch (const platform::EInOutError&) {
                }
            }
        });
        const bool bounded =
            testsupport::Eventually([&] { return done == KEntries; }, std::chrono::seconds(3));
        const auto took = std::chrono::steady_clock::now() - start;
        hold.reset(); // a writer still waiting goes on now
        writer.join();
        EXPECT_TRUE(bounded) << "the entries waited " << std::chrono::duration<double>(took).count() << " s";
        EXPECT_LE(events.Texts().size(), 1u) << "a lost entry is told once";
        LogHint("S", "M", "after");
        EXPECT_NE(LogText().find("after"), std::string::npos);
    }
}

TEST_F(LoggerTest, OverlongPathRaisesInOutError) {
    testsupport::TSystemEvents events;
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

// "<AProduct>-yyyy-mm-dd.log" of the day ADaysAgo days before today (after it when negative).
std::string DailyName(const std::string& AProduct, int ADaysAgo) {
    using namespace std::chrono;
    const platform::TDateTime now = platform::Now();
    const year_month_day date{sys_days(year_month_day(year(now.Year), month(static_cast<unsigned>(now.Month)),
                                                      day(static_cast<unsigned>(now.Day)))) -
                              days(ADaysAgo)};
    return platform::Format("%s-%.4d-%.2d-%.2d.log", {AProduct, static_cast<int>(date.year()),
                                                      static_cast<int>(unsigned(date.month())),
                                                      static_cast<int>(unsigned(date.day()))});
}

// Noon of 15 March 2024, universal time.
constexpr std::int64_t KFixedInstant = 1710504000000;
constexpr std::int64_t KOneDay = 86400000;

TEST_F(LoggerTest, RetentionRemovesOnlyTheProgramsOwnDailyFilesOlderThanKeepDays) {
    platform::SetClockSource([] { return KFixedInstant; });
    struct TCase {
        std::string Name;
        bool Removed;
    };
    // With today's, the newest three daily files are those of 3 days ahead, today and 1 day
    // ago: the others go when they are more than three days old.
    const TCase cases[] = {
        {DailyName("Watchwell", 4), true},
        {DailyName("Watchwell", 400), true},
        {DailyName("WATCHWELL", 45), true}, // the program's name as Windows compares it
        {DailyName("Watchwell", 3), false}, // exactly KeepDays old
        {DailyName("Watchwell", 1), false},
        {DailyName("Watchwell", -3), false}, // dated after today: a clock put right
        {DailyName("Renewguard", 100), false},
        {DailyName("WatchwellBeta", 100), false},
        {"Watchwell-2001-01-01.log.bak", false},
        {"Watchwell-2001-01-01.txt", false},
        {"Watchwell-2001-02-30.log", false}, // no such day
        {"Watchwell-01-01-2001.log", false},
        {"Watchwell-2001-1-01.log", false},
        {"Watchwell.log", false},
        {"notes.txt", false},
    };
    const std::string folder = FFolder / "App/logs/Watchwell";
    for (const TCase& c : cases)
        testsupport::WriteFile(folder + platform::PathDelim + c.Name, "old");
    // A folder is nothing the writer made, whatever its name.
    const std::string subfolder = folder + platform::PathDelim + DailyName("Watchwell", 50);
    testsupport::WriteFile(subfolder + platform::PathDelim + "inside.txt", "kept");

    TLog::Instance().SetKeepDays(3);
    LogHint("S", "M", "the day's first entry");
    for (const TCase& c : cases)
        EXPECT_EQ(platform::FileExists(folder + platform::PathDelim + c.Name), !c.Removed) << c.Name;
    EXPECT_TRUE(platform::FileExists(subfolder + platform::PathDelim + "inside.txt"));
    EXPECT_NE(LogText().find("the day's first entry"), std::string::npos);
}

TEST_F(LoggerTest, RetentionSweepsOncePerDayAndNeverCostsAnEntry) {
    std::int64_t instant = KFixedInstant;
    platform::SetClockSource([&] { return instant; });
    const std::string folder = FFolder / "App/logs/Watchwell";
    auto old = [&](int ADaysAgo) {
        const std::string path = folder + platform::PathDelim + DailyName("Watchwell", ADaysAgo);
        testsupport::WriteFile(path, "old");
        return path;
    };
    old(1); // yesterday's: the log has come up to today
    const std::string first = old(60);
    LogHint("S", "M", "not configured yet");
    EXPECT_TRUE(platform::FileExists(first)) << "until the configuration says otherwise, every file is kept";
    TLog::Instance().SetKeepDays(0);
    LogHint("S", "M", "zero");
    EXPECT_TRUE(platform::FileExists(first)) << "0 keeps every file";

    TLog::Instance().SetKeepDays(1);
    LogHint("S", "M", "configured");
    EXPECT_FALSE(platform::FileExists(first));
    const std::string second = old(60);
    LogHint("S", "M", "same day");
    EXPECT_TRUE(platform::FileExists(second)) << "one sweep per day";

    // The next day: a file held open cannot be removed on Windows; the entry is written all
    // the same, and the file goes the day after.
    instant += KOneDay;
    const std::string held = old(90);
    {
        std::ifstream holder(testsupport::FromUtf8(held));
        ASSERT_TRUE(holder.is_open());
        LogHint("S", "M", "next day");
        EXPECT_NE(LogText().find("next day"), std::string::npos);
    }
    EXPECT_FALSE(platform::FileExists(second));
    instant += KOneDay;
    LogHint("S", "M", "the day after");
    EXPECT_FALSE(platform::FileExists(held));
}

TEST_F(LoggerTest, RetentionSurvivesAClockSetAYearAheadForDays) {
    std::int64_t instant = KFixedInstant;
    platform::SetClockSource([&] { return instant; });
    const std::string folder = FFolder / "App/logs/Watchwell";
    std::vector<std::string> real;
    for (int ago = 12; ago >= 1; --ago) {
        real.push_back(folder + platform::PathDelim + DailyName("Watchwell", ago));
        testsupport::WriteFile(real.back(), "old");
    }
    TLog::Instance().SetKeepDays(30);
    // Each wrong day's file is the newest the next wrong day sees: the files of the wrong
    // dates must not become the measure of what is old.
    for (int day = 0; day < 3; ++day) {
        instant = KFixedInstant + (365 + day) * KOneDay;
        LogHint("S", "M", "written with the clock a year ahead");
    }
    instant = KFixedInstant;
    LogHint("S", "M", "the clock put right");
    for (const std::string& path : real)
        EXPECT_TRUE(platform::FileExists(path)) << path;
    EXPECT_NE(LogText().find("the clock put right"), std::string::npos);
}

TEST_F(LoggerTest, RetentionKeepsTheNewestKeepDaysFilesWhateverTheirDates) {
    // After weeks off (or with the clock far ahead) every file looks old: the newest KeepDays
    // of them stay, today's among them, and those beyond go at once.
    platform::SetClockSource([] { return KFixedInstant; });
    const std::string folder = FFolder / "App/logs/Watchwell";
    const int ago[] = {96, 97, 98, 99, 100};
    for (int days : ago)
        testsupport::WriteFile(folder + platform::PathDelim + DailyName("Watchwell", days), "old");
    TLog::Instance().SetKeepDays(3);
    LogHint("S", "M", "back after weeks");
    for (int days : ago)
        EXPECT_EQ(platform::FileExists(folder + platform::PathDelim + DailyName("Watchwell", days)),
                  days <= 97)
            << days;
}

// Arguments: the path of a daily file. Leaves a temporary of the log writer's beside it, with a
// header and an entry, as a writer ended in the middle of creating the file leaves it, and
// writes its name to <path>.left.
int LeaveATemporaryRole(const std::vector<std::string>& AArguments) {
    const std::string temporary = platform::TemporaryNameBeside(AArguments.at(0));
    testsupport::WriteFile(temporary, "Arquivo de log de 14/03/2024.\r\n\r\n(i) 23:59:59.999 | entry\r\n");
    testsupport::WriteFile(AArguments.at(0) + ".left", temporary);
    return 0;
}
const testsupport::TRole KLeaveATemporary("leave-a-temporary", LeaveATemporaryRole);

TEST_F(LoggerTest, TheDailySweepRemovesTemporariesOnlyOfWritersThatHaveEnded) {
    platform::SetClockSource([] { return KFixedInstant; });
    const std::string folder = FFolder / "App/logs/Watchwell";
    const std::string yesterday = folder + platform::PathDelim + DailyName("Watchwell", 1);
    testsupport::WriteFile(yesterday, "yesterday's entries\r\n");
    ASSERT_TRUE(testsupport::StartRole("leave-a-temporary", {yesterday}));
    ASSERT_TRUE(testsupport::Eventually([&] { return platform::FileExists(yesterday + ".left"); }));
    const std::string abandoned = ReadFile(yesterday + ".left");
    platform::RemoveFile(yesterday + ".left");
    // The role's process identifier, from the name it gave its temporary.
    const std::string pid = abandoned.substr(abandoned.rfind(".~") + 2);
    ASSERT_TRUE(platform::WaitForProcessEnd(static_cast<std::uint32_t>(std::stoul(pid)), 60000));
    // A second name of yesterday's file, as a writer ended between linking it into place and
    // removing its temporary name leaves it (where the file system has links).
    const std::string ended = pid.substr(0, pid.find('-'));
    const std::string linked = yesterday + ".~" + ended + "-77.tmp";
    std::error_code error;
    std::filesystem::create_hard_link(testsupport::FromUtf8(yesterday), testsupport::FromUtf8(linked), error);
    // This process is alive: a temporary of its own may be about to be named.
    const std::string live = platform::TemporaryNameBeside(yesterday);
    testsupport::WriteFile(live, "header\r\n");
    // Names that are not the writer's temporaries of this program's daily files.
    const std::string others[] = {
        folder + platform::PathDelim + DailyName("Renewguard", 1) + ".~" + ended + "-0.tmp",
        folder + platform::PathDelim + "notes.~" + ended + "-0.tmp",
        yesterday + ".~" + ended + "-0.tmp.bak",
        yesterday + ".~" + ended + ".tmp",
    };
    for (const std::string& other : others)
        testsupport::WriteFile(other, "not the writer's");

    TLog::Instance().SetKeepDays(30);
    LogHint("S", "M", "the day's first entry");
    EXPECT_FALSE(platform::FileExists(abandoned));
    EXPECT_FALSE(platform::FileExists(linked));
    EXPECT_TRUE(platform::FileExists(live));
    for (const std::string& other : others)
        EXPECT_TRUE(platform::FileExists(other)) << other;
    EXPECT_EQ(ReadFile(yesterday), "yesterday's entries\r\n");
}

// Processes of one program writing its log at once, as the service and a support run do.
// The roles below run in processes of their own (testsupport::StartRole).

// Waits, spinning, for a file another process makes: both processes then go on at the same
// moment. False after ten seconds.
bool MeetAt(const std::string& APath) {
    // Spins a little, then sleeps between looks: two processes that only spin starve the one
    // that has to write (under Wine every look is a round trip to its one server).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int look = 0; !platform::FileExists(APath); ++look) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (look > 100)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

std::string Signal(const std::string& AFolder, const std::string& AName) {
    return AFolder + platform::PathDelim + AName;
}

// Arguments: the program's path, this process's name, the other's, the rounds, the folder of
// the signals. Each round is a day of its own, so both processes find its file missing and
// create it at the same moment, with its header.
int CreateTheDaysFileRole(const std::vector<std::string>& AArguments) {
    platform::SetExecutablePathOverride(AArguments.at(0));
    const std::string& own = AArguments.at(1);
    const std::string& other = AArguments.at(2);
    const std::string& signals = AArguments.at(4);
    std::int64_t instant = KFixedInstant;
    platform::SetClockSource([&] { return instant; });
    TLog::Instance().SetUseUTC(true);
    for (int round = 0; round < std::stoi(AArguments.at(3)); ++round) {
        instant = KFixedInstant + round * KOneDay;
        testsupport::WriteFile(Signal(signals, own + std::to_string(round)), "");
        if (!MeetAt(Signal(signals, other + std::to_string(round))))
            return 3;
        try {
            LogHint(own, "Race", "round %d", {round});
        } catch (const std::exception& E) {
            testsupport::WriteFile(Signal(signals, own + "-failed"),
                                   "round " + std::to_string(round) + ": " + E.what());
            return 4;
        }
    }
    testsupport::WriteFile(Signal(signals, own + "-done"), "");
    return 0;
}
const testsupport::TRole KCreateTheDaysFile("create-the-days-file", CreateTheDaysFileRole);

// Arguments: the program's path, this process's name, the entries to write (0: write entries
// that find no room until a process named "writer" is done), the folder of the signals.
int AppendBesideAFullDiskRole(const std::vector<std::string>& AArguments) {
    platform::SetExecutablePathOverride(AArguments.at(0));
    const std::string& own = AArguments.at(1);
    const int entries = std::stoi(AArguments.at(2));
    const std::string& signals = AArguments.at(3);
    platform::SetClockSource([] { return KFixedInstant; });
    if (entries == 0 && !platform::LimitFileSizesOfThisProcess(0)) {
        testsupport::WriteFile(Signal(signals, own + "-unsupported"), "");
        return 0;
    }
    testsupport::WriteFile(Signal(signals, own + "-ready"), "");
    if (!MeetAt(Signal(signals, "go")))
        return 3;
    for (int i = 0; i < entries; ++i)
        LogHint(own, "Append", "entry %d " + std::string(100, 'w'), {i});
    while (entries == 0 && !platform::FileExists(Signal(signals, "writer-done"))) {
        try {
            LogHint(own, "Append", std::string(300, 'x'));
        } catch (const platform::EInOutError&) {
            // No room: the entry is lost, and must take nothing else with it.
        }
    }
    testsupport::WriteFile(Signal(signals, own + "-done"), "");
    return 0;
}
const testsupport::TRole KAppendBesideAFullDisk("append-beside-a-full-disk", AppendBesideAFullDiskRole);

class LoggerProcessesTest : public LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        platform::SetClockSource([] { return KFixedInstant; });
        std::filesystem::create_directories(testsupport::FromUtf8(FSignals));
    }
    // Whether every named role ran to its end; a role that failed says why.
    bool Finished(std::initializer_list<const char*> ANames) {
        bool failed = false;
        const bool ended = testsupport::Eventually(
            [&] {
                bool done = true;
                for (const char* name : ANames) {
                    const std::string failure = Signal(FSignals, std::string(name) + "-failed");
                    if (platform::FileExists(failure)) {
                        ADD_FAILURE() << name << ": " << ReadFile(failure);
                        failed = true;
                    }
                    done = done && platform::FileExists(Signal(FSignals, std::string(name) + "-done"));
                }
                return done || failed;
            },
            std::chrono::seconds(180));
        return ended && !failed;
    }

    const std::string FProgram = FFolder / "App/bin/Watchwell.exe";
    const std::string FSignals = FFolder / "signals";
};

TEST_F(LoggerProcessesTest, TwoProcessesCreatingTheDaysFileAtOnceLeaveItsHeaderFirst) {
    const int rounds = 1000;
    ASSERT_TRUE(testsupport::StartRole("create-the-days-file",
                                       {FProgram, "a", "b", std::to_string(rounds), FSignals}));
    ASSERT_TRUE(testsupport::StartRole("create-the-days-file",
                                       {FProgram, "b", "a", std::to_string(rounds), FSignals}));
    ASSERT_TRUE(Finished({"a", "b"}));
    const std::string folder = FFolder / "App/logs/Watchwell";
    std::vector<std::string> names = platform::FileNamesIn(folder);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(rounds)) << "no file left beside the day's files";
    const std::regex entry(Prefix("\\(i\\)") + "(a|b)\\.Race: round \\d+");
    int wrong = 0;
    for (const std::string& name : names) {
        const std::vector<std::string> lines = Lines(ReadFile(folder + platform::PathDelim + name));
        const bool whole = lines.size() == 4 && lines[0].starts_with("Arquivo de log de ") &&
                           lines[1].empty() && std::regex_match(lines[2], entry) &&
                           std::regex_match(lines[3], entry) &&
                           lines[2].find(") a.") != lines[3].find(") a.");
        if (!whole && ++wrong == 1)
            ADD_FAILURE() << name << ":\n" << ReadFile(folder + platform::PathDelim + name);
    }
    EXPECT_EQ(wrong, 0) << "of " << rounds << " files";
}

TEST_F(LoggerProcessesTest, AnEntryTheDiskHadNoRoomForTakesNothingElseWithIt) {
    LogHint("Test", "Run", "the day's file");
    const int entries = 2000;
    ASSERT_TRUE(testsupport::StartRole("append-beside-a-full-disk", {FProgram, "full", "0", FSignals}));
    ASSERT_TRUE(testsupport::Eventually([&] {
        return platform::FileExists(Signal(FSignals, "full-ready")) ||
               platform::FileExists(Signal(FSignals, "full-unsupported"));
    }));
    if (platform::FileExists(Signal(FSignals, "full-unsupported")))
        GTEST_SKIP() << "this platform cannot limit one process's file sizes";
    ASSERT_TRUE(testsupport::StartRole("append-beside-a-full-disk",
                                       {FProgram, "writer", std::to_string(entries), FSignals}));
    ASSERT_TRUE(
        testsupport::Eventually([&] { return platform::FileExists(Signal(FSignals, "writer-ready")); }));
    testsupport::WriteFile(Signal(FSignals, "go"), "");
    ASSERT_TRUE(Finished({"writer", "full"}));

    const std::vector<std::string> lines = Lines(ReadFile(LogFile()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(entries) + 1);
    const std::regex written(Prefix("\\(i\\)") + "writer\\.Append: entry (\\d+) w{100}");
    for (int i = 0; i < entries; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[static_cast<std::size_t>(i) + 1], match, written)) << lines[i + 1];
        ASSERT_EQ(match[1].str(), std::to_string(i));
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
