#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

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
        {"a folder", [&] { writer.reset(); }, TStatus::Failed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        const std::string path = std::string(c.Name) == "a folder" ? FFolder / "staged" : FStaged;
        THeldFile file = THeldFile::Take(path);
        EXPECT_EQ(file.Status(), c.Status);
        if (c.Status == TStatus::Failed) {
            EXPECT_FALSE(file.ErrorText().empty());
        }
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
        THeldFile staged = THeldFile::Take(FStaged);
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
    THeldFile staged = THeldFile::Take(FStaged);
    ASSERT_EQ(staged.Status(), TStatus::Held);
    testsupport::WriteFile(FStaged, "written meanwhile");
    std::string read;
    EXPECT_FALSE(staged.ReadAll(read));
    EXPECT_EQ(staged.Status(), TStatus::Busy);
    EXPECT_TRUE(staged.Remove());
    EXPECT_EQ(testsupport::ReadFile(FStaged), "written meanwhile");
}

} // namespace
