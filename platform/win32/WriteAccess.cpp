#include "platform/WriteAccess.h"

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <memory>

namespace platform {

namespace {

const char* const KTrusted[] = {"S-1-5-18", "S-1-5-32-544",
                                "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};
const char* const KEveryone = "S-1-1-0";
const char* const KOwnerRights = "S-1-3-4";
// CREATOR OWNER, CREATOR GROUP and their server forms: placeholders of inherited ACEs.
const char* const KCreators[] = {"S-1-3-0", "S-1-3-1", "S-1-3-2", "S-1-3-3"};

// The rights that change an object, by where it lies (see the header).
constexpr DWORD KChangesFile = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                               DELETE | WRITE_DAC | WRITE_OWNER;
constexpr DWORD KChangesFolder = KChangesFile | FILE_DELETE_CHILD;
constexpr DWORD KReplacesBelow = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

DWORD ChangingRights(TWriteRole ARole) {
    return ARole == TWriteRole::File     ? KChangesFile
           : ARole == TWriteRole::Folder ? KChangesFolder
                                         : KReplacesBelow;
}

// Generic rights as a file or folder understands them.
DWORD Specific(DWORD AMask) {
    if (AMask & GENERIC_ALL)
        AMask |= FILE_ALL_ACCESS;
    if (AMask & GENERIC_WRITE)
        AMask |= FILE_GENERIC_WRITE;
    return AMask;
}

std::string SidText(PSID ASid) {
    LPWSTR text = nullptr;
    if (!ASid || !ConvertSidToStringSidW(ASid, &text))
        return {};
    std::string result = win32::Narrow(text);
    LocalFree(text);
    return result;
}

bool IsOneOf(const std::string& ASid, const auto& AList) {
    return std::any_of(std::begin(AList), std::end(AList), [&](const char* S) { return ASid == S; });
}

struct TAceFacts {
    bool Allow;
    DWORD Mask;
    std::string Sid;
};

// The ACEs of a DACL that apply to the object itself, in order; inherit-only ones and types
// that carry no plain SID (object ACEs, which files do not use) are left out.
std::vector<TAceFacts> ApplyingAces(PACL ADacl) {
    std::vector<TAceFacts> aces;
    for (DWORD i = 0; i < ADacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(ADacl, i, &ace))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        const BYTE type = header->AceType;
        const bool allow = type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        const bool deny = type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE;
        if (!allow && !deny)
            continue;
        // The allowed and denied forms share one layout: header, mask, SID.
        auto* body = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        aces.push_back({allow, Specific(body->Mask), SidText(&body->SidStart)});
    }
    return aces;
}

// The one judge: the accounts other than the system's own that ADescriptor lets change an
// object in ARole.
std::vector<std::string> OtherWriters(PSECURITY_DESCRIPTOR ADescriptor, TWriteRole ARole) {
    PSID ownerSid = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorOwner(ADescriptor, &ownerSid, &defaulted);
    GetSecurityDescriptorDacl(ADescriptor, &present, &dacl, &defaulted);
    if (!present || !dacl)
        return {KEveryone};
    const std::string owner = SidText(ownerSid);
    std::vector<std::string> order;
    std::map<std::string, DWORD> granted, denied;
    bool ownerRights = false;
    for (TAceFacts ace : ApplyingAces(dacl)) {
        if (IsOneOf(ace.Sid, KCreators))
            continue;
        if (ace.Sid == KOwnerRights) {
            ownerRights = true;
            ace.Sid = owner;
        }
        if (!ace.Allow) {
            denied[ace.Sid] |= ace.Mask;
            continue;
        }
        if (!granted.count(ace.Sid))
            order.push_back(ace.Sid);
        granted[ace.Sid] |= ace.Mask & ~(denied[ace.Sid] | denied[KEveryone]);
    }
    // The owner may always rewrite the DACL, whatever a deny ACE says, unless OWNER RIGHTS
    // ACEs say what the owner may.
    if (!ownerRights && !owner.empty()) {
        if (!granted.count(owner))
            order.push_back(owner);
        granted[owner] |= WRITE_DAC;
    }
    std::vector<std::string> writers;
    for (const std::string& sid : order)
        if ((granted[sid] & ChangingRights(ARole)) != 0 && !IsOneOf(sid, KTrusted))
            writers.push_back(sid);
    return writers;
}

// An account as the system names it ("DOMAIN\name", or the name alone), else its SID.
std::string AccountName(const std::string& ASid) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(win32::Widen(ASid).c_str(), &sid))
        return ASid;
    wchar_t name[256], domain[256];
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use;
    const bool known = LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use);
    LocalFree(sid);
    if (!known)
        return ASid;
    const std::string account = win32::Narrow(name);
    return domainLength > 0 ? win32::Narrow(domain) + "\\" + account : account;
}

void JudgeObject(const std::string& AObject, TWriteRole ARole, std::vector<TWriter>& AWriters) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(win32::Widen(AObject).c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        AWriters.push_back(
            {AObject, Format("its security could not be read: %s (%d)", {SysErrorMessage(error), error})});
        return;
    }
    for (const std::string& sid : OtherWriters(descriptor, ARole))
        AWriters.push_back({AObject, AccountName(sid)});
    LocalFree(descriptor);
}

} // namespace

bool JudgesSecurityDescriptors() {
    return true;
}

std::vector<std::string> OtherWritersOfSddl(const std::string& ASddl, TWriteRole ARole) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::Widen(ASddl).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        RaiseLastOSError(GetLastError());
    std::vector<std::string> writers = OtherWriters(descriptor, ARole);
    LocalFree(descriptor);
    return writers;
}

std::vector<TWriter> OtherWritersOfFileAndFolders(const std::string& APath) {
    std::string object = APath;
    std::replace(object.begin(), object.end(), '/', '\\');
    std::vector<TWriter> writers;
    JudgeObject(object, TWriteRole::File, writers);
    TWriteRole role = TWriteRole::Folder;
    // Each folder up to the drive's root ("C:\").
    for (std::size_t cut = object.find_last_of('\\'); cut != std::string::npos && cut > 0;
         cut = object.find_last_of('\\')) {
        const bool root = object.find('\\') == cut;
        object.resize(root ? cut + 1 : cut);
        JudgeObject(object, role, writers);
        role = TWriteRole::FolderAbove;
        if (root)
            break;
    }
    return writers;
}

} // namespace platform
