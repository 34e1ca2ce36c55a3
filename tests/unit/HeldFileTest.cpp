#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

using platform::THeldFile;
using TStatus = THeldFile::TStatus;

namespace {

void Settle(const std::string& APath) {
    const auto path = testsupport::FromUtf8(APath);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::minutes(1));
}

// Whether another opener can write the file at the moment.
bool Writable(const std::string& APath) {
    std::ofstream file(testsupport::FromUtf8(APath), std::ios::binary | std::ios::app);
    return static_cast<bool>(file);
}

bool SharingRules() {
    return platform::PathDelim == '\\';
}

class HeldFileTest : public testing::Test {
protected:
    testsupport::TTempFolder FFolder;
    const std::string FStaged = FFolder / "staged/Program.exe";
    const std::string FTarget = FFolder / "bin/Program.exe";
    THeldFile TakeStaged() const {
        return THeldFile::Take(testsupport::Utf8(FFolder.Path()), {"staged", "Program.exe"});
    }
};

TEST_F(HeldFileTest, ATakenFileIsHeldOnlyOnceItHasSettledAndNoWriterHasIt) {
    testsupport::WriteFile(FStaged, "staged");
    testsupport::WriteFile(FTarget, "installed");
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        TStatus Status;
    };
    std::unique_ptr<platform::TFileHold> writer;
    const TCase cases[] = {
        {"missing", [&] { platform::RemoveFile(FStaged); }, TStatus::Missing},
        {"written a moment ago", [&] { testsupport::WriteFile(FStaged, "staged"); }, TStatus::Busy},
        {"settled", [&] { Settle(FStaged); }, TStatus::Held},
        {"held open by its writer",
         [&] {
             writer = std::make_unique<platform::TFileHold>(FStaged, platform::TFileHold::TKind::Writing);
         },
         TStatus::Busy},
        {"a folder", [&] { writer.reset(); }, TStatus::Refused},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        THeldFile file = std::string(c.Name) == "a folder"
                             ? THeldFile::Take(testsupport::Utf8(FFolder.Path()), {"staged"})
                             : TakeStaged();
        EXPECT_EQ(file.Status(), c.Status);
    }
}

TEST_F(HeldFileTest, APrivateCopyIsWrittenCheckedAndPutInPlaceWhileNobodyElseCanWriteIt) {
    testsupport::WriteFile(FTarget, "installed");
    THeldFile copy = THeldFile::CreateBeside(FTarget);
    ASSERT_EQ(copy.Status(), TStatus::Held) << copy.ErrorText();
    EXPECT_NE(copy.Path(), FTarget);
    ASSERT_TRUE(copy.Write("new program"));
    std::string read;
    ASSERT_TRUE(copy.ReadAll(read));
    EXPECT_EQ(read, "new program");
    if (SharingRules()) {
        EXPECT_FALSE(Writable(copy.Path())) << "held without write sharing";
    } else {
        EXPECT_EQ(std::filesystem::status(testsupport::FromUtf8(copy.Path())).permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    const std::string temporary = copy.Path();
    ASSERT_TRUE(copy.RenameTo(FTarget)) << copy.ErrorText();
    EXPECT_EQ(copy.Path(), FTarget);
    EXPECT_FALSE(platform::FileExists(temporary));
    copy.Release();
    EXPECT_EQ(testsupport::ReadFile(FTarget), "new program");
    EXPECT_TRUE(Writable(FTarget)) << "released";
}

TEST_F(HeldFileTest, APrivateCopyThatIsNotPutInPlaceIsRemoved) {
    std::filesystem::create_directories(testsupport::FromUtf8(FFolder / "bin"));
    std::string temporary;
    {
        THeldFile copy = THeldFile::CreateBeside(FTarget);
        ASSERT_TRUE(copy.Write("abandoned"));
        temporary = copy.Path();
        EXPECT_TRUE(platform::FileExists(temporary));
    }
    EXPECT_FALSE(platform::FileExists(temporary));
    EXPECT_FALSE(platform::FileExists(FTarget));
}

TEST_F(HeldFileTest, ATakenFileIsRemovedThroughItsHoldAndOnlyAsItWasTaken) {
    testsupport::WriteFile(FStaged, "staged");
    Settle(FStaged);
    {
        THeldFile staged = TakeStaged();
        ASSERT_EQ(staged.Status(), TStatus::Held);
        std::string read;
        ASSERT_TRUE(staged.ReadAll(read));
        EXPECT_EQ(read, "staged");
        if (SharingRules()) {
            EXPECT_FALSE(Writable(FStaged)) << "held without write sharing";
        }
        EXPECT_TRUE(staged.Remove()) << staged.ErrorText();
        EXPECT_FALSE(platform::FileExists(FStaged));
    }
    if (SharingRules())
        return;
    // Without sharing rules a writer can still change the file: what it wrote is a new
    // staging, and stays.
    testsupport::WriteFile(FStaged, "staged");
    Settle(FStaged);
    THeldFile staged = TakeStaged();
    ASSERT_EQ(staged.Status(), TStatus::Held);
    testsupport::WriteFile(FStaged, "written meanwhile");
    std::string read;
    EXPECT_FALSE(staged.ReadAll(read));
    EXPECT_EQ(staged.Status(), TStatus::Busy);
    EXPECT_TRUE(staged.Remove());
    EXPECT_EQ(testsupport::ReadFile(FStaged), "written meanwhile");
}

// A user who can write the staging folder must not make a privileged reader read, rename or
// remove anything else: what a name leads to elsewhere is refused unread, and only the entry
// itself is set aside, within the folder it was found in.
// What each platform reads of an entry, judged alike. Wine cannot make some of these (a
// junction or a mount point shows as the folder it leads to, a named pipe is no entry of a
// folder), so the judgement is checked on the facts as Windows reports them.
TEST(HeldFileJudgement, OnlyAPlainFileWithOneNameAndPlainFoldersOnTheWayPass) {
    using TFound = THeldFile::TFound;
    struct TCase {
        const char* Name;
        THeldFile::TEntryFacts Facts;
        bool WantFolder;
        TFound Found;
    };
    const TCase cases[] = {
        {"a plain file", {false, false, true, 1}, false, TFound::Nothing},
        {"a plain folder on the way, however many names", {false, true, true, 3}, true, TFound::Nothing},
        {"a file with a second hard link", {false, false, true, 2}, false, TFound::HardLinked},
        {"a symbolic link to a file", {true, false, true, 1}, false, TFound::Link},
        {"a junction or mount point as the staging folder", {true, true, true, 1}, true, TFound::Link},
        {"a junction or mount point under the file's name", {true, true, true, 1}, false, TFound::Link},
        {"a folder under the file's name", {false, true, true, 1}, false, TFound::NotAFile},
        {"a file where a folder should be", {false, false, true, 1}, true, TFound::NotAFile},
        {"a named pipe, a device or a console", {false, false, false, 1}, false, TFound::NotAFile},
        {"a pipe that is hard linked too", {false, false, false, 2}, false, TFound::NotAFile},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(THeldFile::Judge(c.Facts, c.WantFolder), c.Found) << c.Name;
}

TEST_F(HeldFileTest, ANameLeadingElsewhereIsRefusedUnreadAndOnlyAPlainFileIsSetAside) {
    namespace fs = std::filesystem;
    const std::string victim = FFolder / "elsewhere/Secret.exe";
    testsupport::WriteFile(victim, "secret");
    Settle(victim);
    // Each case in a folder of its own: a link is never renamed or removed here (Wine shows it
    // as the folder it leads to, and would follow it).
    struct TCase {
        const char* Name;
        std::function<bool(const std::string& AStaged)> Arrange; // false: not made here
        THeldFile::TFound Found;
        const char* Entry; // what was reached, relative to the case's folder
    };
    const auto from = [](const std::string& APath) { return testsupport::FromUtf8(APath); };
    const TCase cases[] = {
        {"a symbolic link to a file",
         [&](const std::string& AStaged) {
             std::error_code error;
             fs::create_symlink(from(victim), from(AStaged + "/Program.exe"), error);
             return !error;
         },
         THeldFile::TFound::Link, "staged/Program.exe"},
        {"the staging folder a link to another folder",
         [&](const std::string& AStaged) {
             fs::remove_all(from(AStaged));
             fs::copy_file(from(victim), from(FFolder / "elsewhere/Program.exe"),
                           fs::copy_options::overwrite_existing);
             return platform::MakeFolderLink(AStaged, FFolder / "elsewhere");
         },
         THeldFile::TFound::Link, "staged"},
        {"a second name of another file",
         [&](const std::string& AStaged) {
             std::error_code error;
             fs::create_hard_link(from(victim), from(AStaged + "/Program.exe"), error);
             return !error;
         },
         THeldFile::TFound::HardLinked, "staged/Program.exe"},
        {"a pipe",
         [&](const std::string& AStaged) {
             return !SharingRules() && std::system(("mkfifo '" + AStaged + "/Program.exe'").c_str()) == 0;
         },
         THeldFile::TFound::NotAFile, "staged/Program.exe"},
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string root = FFolder / ("case" + std::to_string(round++));
        fs::create_directories(from(root + platform::PathDelim + "staged"));
        if (!c.Arrange(root + platform::PathDelim + "staged")) {
            std::cout << "not made on this platform: " << c.Name << "\n";
            continue;
        }
        THeldFile staged = THeldFile::Take(root, {"staged", "Program.exe"});
        ASSERT_EQ(staged.Status(), TStatus::Refused);
        // Wine shows a link of the Linux file system as the file it leads to, which lies
        // outside the folder; Windows and POSIX show the link itself.
        const bool outsideForLink =
            c.Found == THeldFile::TFound::Link && staged.Found() == THeldFile::TFound::Outside;
        EXPECT_TRUE(staged.Found() == c.Found || (SharingRules() && outsideForLink))
            << static_cast<int>(staged.Found());
        const std::string entry = root + platform::PathDelim + fs::path(c.Entry).make_preferred().string();
        EXPECT_EQ(staged.Path(), entry);
        std::string read;
        EXPECT_FALSE(staged.ReadAll(read));
        const bool plainFile = c.Found == THeldFile::TFound::HardLinked;
        EXPECT_EQ(staged.Proved(), plainFile);
        EXPECT_EQ(staged.RenameInFolder(fs::path(c.Entry).filename().string() + ".recusado"), plainFile)
            << staged.ErrorText();
        EXPECT_EQ(fs::exists(fs::symlink_status(from(entry + ".recusado"))), plainFile);
        EXPECT_NE(fs::exists(fs::symlink_status(from(entry))), plainFile)
            << "anything else stays where it is";
        EXPECT_FALSE(staged.Remove());
        EXPECT_EQ(testsupport::ReadFile(victim), "secret") << "what it leads to is untouched";
    }
}

// A link is neither renamed nor removed, and an earlier refused file stays as it was; a plain
// file refused later takes its name.
TEST_F(HeldFileTest, ALinkIsLeftAsItIsAndAnEarlierRefusedFileGivesWayToAPlainFile) {
    namespace fs = std::filesystem;
    const std::string victim = FFolder / "elsewhere/Secret.exe";
    testsupport::WriteFile(victim, "secret");
    testsupport::WriteFile(FStaged + ".recusado", "refused before");
    std::error_code error;
    fs::create_symlink(testsupport::FromUtf8(victim), testsupport::FromUtf8(FStaged), error);
    if (!error) {
        THeldFile staged = TakeStaged();
        ASSERT_EQ(staged.Status(), TStatus::Refused);
        EXPECT_FALSE(staged.RenameInFolder("Program.exe.recusado"));
        EXPECT_FALSE(staged.Remove());
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(testsupport::FromUtf8(FStaged))));
        EXPECT_EQ(testsupport::ReadFile(FStaged + ".recusado"), "refused before");
        EXPECT_EQ(testsupport::ReadFile(victim), "secret");
        fs::remove(testsupport::FromUtf8(FStaged));
    }
    testsupport::WriteFile(FStaged, "not a program");
    Settle(FStaged);
    THeldFile staged = TakeStaged();
    ASSERT_EQ(staged.Status(), TStatus::Held);
    ASSERT_TRUE(staged.RenameInFolder("Program.exe.recusado")) << staged.ErrorText();
    EXPECT_EQ(testsupport::ReadFile(FStaged + ".recusado"), "not a program");
    EXPECT_FALSE(platform::FileExists(FStaged));
}

// A file with a second name shares its attributes with that name: setting it aside never makes
// the other name writable, not even when only a removal would set it aside.
TEST_F(HeldFileTest, ASecondNameKeepsItsAttributesWhenTheEntryIsSetAside) {
    namespace fs = std::filesystem;
    const auto from = [](const std::string& APath) { return testsupport::FromUtf8(APath); };
    const std::string other = FFolder / "elsewhere/Secret.exe";
    testsupport::WriteFile(other, "secret");
    std::error_code error;
    fs::create_directories(from(FFolder / "staged"));
    fs::create_hard_link(from(other), from(FStaged), error);
    if (error)
        GTEST_SKIP() << "no hard links here: " << error.message();
    fs::permissions(from(other), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::perms before = fs::status(from(other)).permissions();
    // The refused name is taken by a folder with content: the entry can only be removed.
    testsupport::WriteFile(FStaged + ".recusado/inside", "x");
    THeldFile staged = TakeStaged();
    ASSERT_EQ(staged.Found(), THeldFile::TFound::HardLinked);
    EXPECT_FALSE(staged.RenameInFolder("Program.exe.recusado"));
    staged.Remove();
    EXPECT_EQ(fs::status(from(other)).permissions(), before)
        << "the other name's attributes are as they were";
    EXPECT_EQ(testsupport::ReadFile(other), "secret");
    fs::permissions(from(other), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(HeldFileTest, ReadingIsBoundedAndTheSizeIsKnownBeforehand) {
    testsupport::WriteFile(FStaged, std::string(1000, 'x'));
    Settle(FStaged);
    THeldFile staged = TakeStaged();
    ASSERT_EQ(staged.Status(), TStatus::Held);
    EXPECT_EQ(staged.Size(), 1000u);
    std::string read;
    EXPECT_FALSE(staged.ReadAll(read, 999));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(staged.ReadAll(read, 1000));
    EXPECT_EQ(read.size(), 1000u);
}

} // namespace
