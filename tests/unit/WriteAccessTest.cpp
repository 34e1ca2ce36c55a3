// The judge of who, besides SYSTEM, Administrators and TrustedInstaller, can change a file or
// the folders it lies in: Windows' judge driven with security descriptors written in SDDL (Wine
// renders a real file's descriptor from its Unix mode), and real folders of the build, made
// with chosen modes, in both builds.
#include "platform/WriteAccess.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::TWriteRole;

namespace {

const std::string KTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const std::string KUsers = "S-1-5-32-545";
const std::string KAuthenticatedUsers = "S-1-5-11";
const std::string KEveryone = "S-1-1-0";

} // namespace

TEST(WriteAccess, TheJudgeReadsASecurityDescriptor) {
    if (!platform::JudgesSecurityDescriptors()) {
        EXPECT_THROW(platform::OtherWritersOfSddl("O:SYD:", TWriteRole::File), platform::Exception);
        GTEST_SKIP() << "security descriptors are Windows'";
    }
    using TList = std::vector<std::string>;
    const TList none;
    const auto file = TWriteRole::File, folder = TWriteRole::Folder, above = TWriteRole::FolderAbove;
    const struct {
        const char* What;
        std::string Sddl;
        TWriteRole Role;
        TList Writers;
    } cases[] = {
        {"only the system's own accounts write", "O:SYG:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", file,
         none},
        {"TrustedInstaller owns and writes",
         "O:" + KTrustedInstaller + "D:(A;;FA;;;" + KTrustedInstaller + ")", file, none},
        {"write data", "O:BAD:(A;;0x2;;;BU)", file, {KUsers}},
        {"append", "O:BAD:(A;;0x4;;;BU)", file, {KUsers}},
        {"write extended attributes", "O:BAD:(A;;0x10;;;BU)", file, {KUsers}},
        {"write attributes", "O:BAD:(A;;0x100;;;BU)", file, {KUsers}},
        {"delete", "O:BAD:(A;;SD;;;BU)", file, {KUsers}},
        {"rewrite the DACL", "O:BAD:(A;;WD;;;BU)", file, {KUsers}},
        {"take ownership", "O:BAD:(A;;WO;;;BU)", file, {KUsers}},
        {"generic write", "O:BAD:(A;;GW;;;WD)", file, {KEveryone}},
        {"generic all, inherited", "O:BAD:(A;OICIID;GA;;;AU)", file, {KAuthenticatedUsers}},
        {"modify, inherited by a folder", "O:BAD:(A;OICIID;0x1301bf;;;AU)", folder, {KAuthenticatedUsers}},
        {"read and execute only", "O:BAD:(A;;0x1200a9;;;WD)", file, none},
        {"inherit-only: for what is created inside", "O:BAD:(A;OICIIO;FA;;;BU)", folder, none},
        {"CREATOR OWNER names nobody here", "O:BAD:(A;;FA;;;CO)(A;OICIIO;GA;;;CO)", folder, none},
        {"an owner may always rewrite the DACL", "O:BUD:(A;;FA;;;SY)", file, {KUsers}},
        {"unless OWNER RIGHTS say what it may", "O:BUD:(A;;0x1200a9;;;OW)(A;;FA;;;SY)", file, none},
        {"OWNER RIGHTS that write", "O:BUD:(A;;0x2;;;OW)", file, {KUsers}},
        {"inherit-only OWNER RIGHTS leave the owner's own", "O:BUD:(A;OICIIO;0x1200a9;;;OW)", file, {KUsers}},
        // (Windows reads "D:NO_ACCESS_CONTROL" as a null DACL, the same; Wine's reader does not.)
        {"no DACL: everyone does everything", "O:SY", above, {KEveryone}},
        {"an empty DACL: nobody", "O:SYD:", file, none},
        {"a deny for Everyone first", "O:SYD:(D;;0x2;;;WD)(A;;0x1200ab;;;BU)", file, none},
        {"a deny for the account first",
         "O:SYD:(D;;0x2;;;BU)(A;;0x1200ab;;;BU)(A;;0x2;;;AU)",
         file,
         {KAuthenticatedUsers}},
        {"a deny after the allow", "O:SYD:(A;;0x2;;;BU)(D;;0x2;;;WD)", file, {KUsers}},
        {"a deny of other rights", "O:SYD:(D;;SD;;;WD)(A;;0x2;;;BU)", file, {KUsers}},
        {"add a file to the folder that holds it", "O:BAD:(A;;0x2;;;BU)", folder, {KUsers}},
        {"add a folder to the folder that holds it", "O:BAD:(A;;0x4;;;BU)", folder, {KUsers}},
        {"delete what is inside the folder that holds it", "O:BAD:(A;;0x40;;;BU)", folder, {KUsers}},
        {"add a file further up", "O:BAD:(A;;0x2;;;BU)", above, none},
        {"a drive's root: users add folders",
         "O:" + KTrustedInstaller +
             "D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;"
             "OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)",
         above, none},
        {"generic write further up", "O:BAD:(A;;GW;;;WD)", above, none},
        {"delete what is inside, further up", "O:BAD:(A;;0x40;;;BU)", above, {KUsers}},
        {"delete further up", "O:BAD:(A;;SD;;;BU)", above, {KUsers}},
        {"rewrite the DACL further up", "O:BAD:(A;;WD;;;BU)", above, {KUsers}},
        {"generic all further up", "O:BAD:(A;;GA;;;BU)", above, {KUsers}},
        {"several, in the descriptor's order",
         "O:S-1-5-21-1-2-3-1001D:(A;;0x2;;;AU)(A;;FA;;;SY)(A;;0x4;;;BU)",
         file,
         {KAuthenticatedUsers, KUsers, "S-1-5-21-1-2-3-1001"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::OtherWritersOfSddl(c.Sddl, c.Role), c.Writers) << c.What << ": " << c.Sddl;
    EXPECT_THROW(platform::OtherWritersOfSddl("D:(A;;;", TWriteRole::File), platform::EOSError);
}

// Real folders: Everyone may write the open one, not the closed one inside it nor its file.
// Other accounts (an owner other than root, and under Wine the Wine user, owner of everything)
// may show as well.
TEST(WriteAccess, AFileAndEveryFolderAboveItAreJudged) {
    const char separator = platform::JudgesSecurityDescriptors() ? '\\' : '/';
    const std::string open = VANTEO_WRITE_ACCESS_DIR + std::string(1, separator) + "open";
    const std::string closed = open + separator + "closed";
    const std::string file = closed + separator + "file.txt";
    const std::vector<platform::TWriter> writers = platform::OtherWritersOfFileAndFolders(file);
    auto has = [&](const std::string& AObject, const std::string& AAccount) {
        for (const platform::TWriter& writer : writers)
            if (writer.Object == AObject && writer.Account == AAccount)
                return true;
        return false;
    };
    std::string listed;
    for (const platform::TWriter& writer : writers)
        listed += writer.Object + " (" + writer.Account + ")\n";
    EXPECT_TRUE(has(open, "Everyone")) << listed;
    EXPECT_FALSE(has(closed, "Everyone")) << listed;
    EXPECT_FALSE(has(file, "Everyone")) << listed;
    // From the file up: nothing is judged twice, and no object comes before one below it.
    for (std::size_t i = 1; i < writers.size(); ++i)
        EXPECT_LE(writers[i].Object.size(), writers[i - 1].Object.size()) << listed;
}
