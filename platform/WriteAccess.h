// Who, besides the system's own accounts, can change a file or the folders it lies in: the
// judge of the library a service running as LocalSystem loads (Watchwell's database client),
// and of any folder such a service acts in (Renewguard's staging folder). The system's own
// accounts are SYSTEM (S-1-5-18), Administrators (S-1-5-32-544) and TrustedInstaller
// (S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464).
//
// Windows judges an object's security descriptor, in one function: its owner (who may always
// rewrite the DACL, unless an OWNER RIGHTS ACE says what the owner may), and every ACE of the
// DACL that applies to the object itself (an inherit-only ACE applies to what is created in a
// folder; CREATOR OWNER and CREATOR GROUP name somebody only in what is inherited) and grants a
// right that changes the object, less what an earlier deny ACE takes from that account or from
// Everyone. A descriptor without a DACL lets everyone do everything. Which rights change an
// object depends on where it lies (TWriteRole): for the file, any write, delete or rewrite of
// its security; for the folder that holds it, also adding a file or a folder (a library
// beside it is loaded with it); for a folder further up only what lets one replace the folder
// below it (delete child, delete, rewrite its security or owner, generic all): adding a new
// entry does not, and the root of every Windows drive lets each user add folders.
//
// POSIX judges owner, group and mode: an owner other than root, a group other than root's that
// may write, and Everyone when others may write (in a folder further up with the sticky bit,
// nobody replaces what others own).
//
// Wine renders a file's descriptor from its Unix owner and mode, with the Wine user as the
// owner of everything: real files are judged only loosely there; the judge itself is tested
// with descriptors written in SDDL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class TWriteRole : std::uint8_t { File, Folder, FolderAbove };

// Whether this build judges security descriptors (Windows).
bool JudgesSecurityDescriptors();

// The accounts (SIDs as text, in the order the descriptor names them) other than the system's
// own that the security descriptor written in SDDL lets change an object in ARole. EOSError
// for a text the system cannot read; Exception on POSIX, which has no security descriptors.
std::vector<std::string> OtherWritersOfSddl(const std::string& ASddl, TWriteRole ARole);

// One account that can change one object.
struct TWriter {
    std::string Object;
    // As the system names it ("BUILTIN\Users", "Everyone"), else its SID; or why the object's
    // security could not be read (which counts as a writer: the check fails closed).
    std::string Account;
};

// The file APath and every folder above it, up to the root: each account other than the
// system's own that can change one of them, object by object from the file up.
std::vector<TWriter> OtherWritersOfFileAndFolders(const std::string& APath);

} // namespace platform
