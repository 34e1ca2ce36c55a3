#include "platform/WriteAccess.h"

#include "platform/Exception.h"
#include "platform/Format.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace platform {

namespace {

std::string UserName(uid_t AUser) {
    const passwd* user = getpwuid(AUser);
    return user ? user->pw_name : Format("uid %d", {static_cast<std::int64_t>(AUser)});
}

std::string GroupName(gid_t AGroup) {
    const group* found = getgrgid(AGroup);
    return "group " +
           (found ? std::string(found->gr_name) : Format("%d", {static_cast<std::int64_t>(AGroup)}));
}

void JudgeObject(const std::string& AObject, TWriteRole ARole, std::vector<TWriter>& AWriters) {
    struct stat facts {};
    if (::stat(AObject.c_str(), &facts) != 0) {
        AWriters.push_back(
            {AObject, Format("its owner and mode could not be read: %s", {std::strerror(errno)})});
        return;
    }
    // In a folder further up with the sticky bit, only an entry's owner may replace it.
    const bool othersReplace = ARole != TWriteRole::FolderAbove || !(facts.st_mode & S_ISVTX);
    if (facts.st_uid != 0)
        AWriters.push_back({AObject, UserName(facts.st_uid)});
    if ((facts.st_mode & S_IWGRP) && facts.st_gid != 0 && othersReplace)
        AWriters.push_back({AObject, GroupName(facts.st_gid)});
    if ((facts.st_mode & S_IWOTH) && othersReplace)
        AWriters.push_back({AObject, "Everyone"});
}

} // namespace

bool JudgesSecurityDescriptors() {
    return false;
}

std::vector<std::string> OtherWritersOfSddl(const std::string&, TWriteRole) {
    throw Exception("Security descriptors are Windows': this build judges owners and modes");
}

// The file as the system holds it (links resolved), and its folders up to "/".
std::vector<TWriter> OtherWritersOfFileAndFolders(const std::string& APath) {
    char resolved[PATH_MAX];
    std::string object = ::realpath(APath.c_str(), resolved) ? std::string(resolved) : APath;
    std::vector<TWriter> writers;
    JudgeObject(object, TWriteRole::File, writers);
    TWriteRole role = TWriteRole::Folder;
    for (std::size_t cut = object.find_last_of('/'); cut != std::string::npos;
         cut = object.find_last_of('/')) {
        object.resize(cut == 0 ? 1 : cut);
        JudgeObject(object, role, writers);
        role = TWriteRole::FolderAbove;
        if (cut == 0)
            break;
    }
    return writers;
}

} // namespace platform
