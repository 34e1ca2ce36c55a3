// Whole-file operations the configuration layer needs: reading a file at once, writing
// one so that no reader ever sees it half-written, copying and replacing in one step; the
// log writer's appends; and the held files of the installer, which installs exactly the
// bytes it checked.
// Paths are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The characters after the last of which a path's file-name part starts: "\" and ":" on
// Windows, "/" on POSIX.
std::string_view FileNameDelimiters();

// The running process's identifier.
std::uint32_t CurrentProcessId();

// The result of reading a whole file.
enum class TReadResult : std::uint8_t { Ok, Missing, Unreadable, TooLarge };

// Reads the whole file into AContent (bytes as stored). A file that does not exist is
// Missing; one that exists but cannot be opened or read is Unreadable; one that holds more
// than AMaxBytes (a damaged file, a device that never ends) is TooLarge, read no further.
// AContent is empty unless the result is Ok.
TReadResult ReadWholeFile(const std::string& APath, std::string& AContent,
                          std::uint64_t AMaxBytes = UINT64_MAX);

// Writes AContent to ATarget through a temporary file in the same folder, flushed to
// disk and then put in place in one step, so that ATarget is either the old file or the
// new one. False (and no temporary file left) when any step fails.
// A file replaced keeps who may use it (it may hold secrets): Windows: its DACL, with its
// protection from inheritance, its owner and group where this process may set them, and its
// hidden, system, archive and not-indexed attributes; POSIX: its mode, owner and group. When
// that cannot be given to the new content, the file is left as it was (false).
// On Windows an existing file is replaced with ReplaceFileW, which also keeps what belongs to
// the file rather than to its bytes (its audit list, alternate streams, compression or
// encryption, creation time); where that fails, the new file is renamed into place, with what
// was given to it above.
bool WriteFileAtomically(const std::string& ATarget, std::string_view AContent);

// Test seam: stands in for the system's replacement of the existing file ATarget by
// AReplacement beside it (Windows: ReplaceFileW; POSIX: a rename), which WriteFileAtomically
// tries first; it answers whether ATarget was replaced. Wine's ReplaceFileW keeps none of what
// Windows' keeps. An empty function restores the system's.
using TReplaceFileHandler = std::function<bool(const std::string& ATarget, const std::string& AReplacement)>;
void SetReplaceFileHandler(TReplaceFileHandler AHandler);

// Copies ASource to ATarget, which must not exist yet, and flushes it to disk. False when
// the copy is not complete; a partial target is removed.
bool CopyToNewFile(const std::string& ASource, const std::string& ATarget);

// Puts ASource in the place of ATarget in one step, replacing an existing ATarget (a
// rename within one volume, written through). False when ATarget was left as it was.
bool RenameReplacing(const std::string& ASource, const std::string& ATarget);

// The log writer's append of one entry: the file is opened for appending, written and closed
// within the call, so that nothing stays open between entries, and each entry lands whole at
// the end of the file, also beside other writers of it. Two calls with one open each, rather
// than a look for the file first: the look would cost a search of the path per entry.
// The wait is bounded: a file that others keep this process from writing (on Windows a
// sharing violation: the process that has just moved a new day's file into place holds it
// for a moment, and so may a scanner or a reader that shares no write access), or whose
// writers' lock another writer holds (one that hangs in the middle of its append), is waited
// for at most AWaitMilliseconds of real time, then Busy, with nothing written.
enum class TAppendResult : std::uint8_t { Ok, Missing, Exists, CannotOpen, CannotWrite, Busy };
// Appends AContent to the existing file APath. Missing, and nothing created, when there is
// no such file (or no such folder).
TAppendResult AppendToExistingFile(const std::string& APath, std::string_view AContent,
                                   std::uint32_t AWaitMilliseconds);
// Creates the file APath in its existing folder with AContent. Exists, and nothing written,
// when the file was there already (another writer created it first).
TAppendResult AppendToNewFile(const std::string& APath, std::string_view AContent);

// Test support: holds the lock that every writer of the log file APath takes around its
// append, until the object goes, as a writer that hangs in the middle of an append would.
class TAppendLockHold {
public:
    explicit TAppendLockHold(const std::string& APath);
    ~TAppendLockHold();
    TAppendLockHold(const TAppendLockHold&) = delete;
    TAppendLockHold& operator=(const TAppendLockHold&) = delete;
    bool Active() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The names (not paths) of the regular files in AFolder, in no particular order; none when
// the folder cannot be listed.
std::vector<std::string> FileNamesIn(const std::string& AFolder);

// A name for a temporary file beside ATarget that no other file has at the moment:
// "<ATarget>.~<process identifier>-<number>.tmp".
std::string TemporaryNameBeside(const std::string& ATarget);

// Of a file name (without its folder) that TemporaryNameBeside gives, the name of the file it
// stands beside and the process that named it; none for any other name.
struct TTemporaryName {
    std::string Target;
    std::uint32_t ProcessId = 0;
};
std::optional<TTemporaryName> ParseTemporaryName(std::string_view AName);

// Removes the temporary files beside ATarget that other processes named with
// TemporaryNameBeside and did not remove (a process ended in the middle of its work). Only for
// a caller that knows no other process is working on ATarget. Answers the paths removed.
std::vector<std::string> RemoveTemporariesLeftBeside(const std::string& ATarget);

// A file this process holds so that no other process can write it: a staged file taken for
// installation, or a private file created beside the file it is to replace. What is read
// from a held file, checked and put in place is therefore what was read, and a taken file
// is removed or renamed through the same hold, so what is removed is what was copied.
//
// A taken file lies in folders that less trusted processes can write. It is found once: the
// walk opens the trusted folder by its path and every step after it (each folder, then the
// file) relative to the handle of the step before, none followed when it is a link, and
// nothing is ever found again by its path. What a step finds is judged on its handle: a
// symbolic link, a junction or mount point (any reparse point), anything that is not a
// plain file on disk, or an entry whose final path lies outside its folder is Refused,
// unread, its handle closed, and left where it is: it is never renamed, removed or changed.
// Only a regular file proved to lie in the held folder (Proved) may be renamed within that
// folder or removed, also when it is refused for having a second hard link; the attributes
// that its other names share are never changed then.
//
// Windows: NtCreateFile with RootDirectory (the folder's handle), FILE_OPEN_REPARSE_POINT and,
// where the system has it, OBJ_DONT_REPARSE (refused with an invalid parameter before Windows
// 10 1709, and then left out: the reparse point is judged on the handle); the final path of
// each handle is compared with its folder's (Wine shows a Linux link as what it leads to). A
// taken file is opened for reading and deleting and shared for reading only, so nobody can
// open it for writing, rename or delete it while it is held; a writer that still has it open
// makes the take fail with a sharing violation (Busy). Renames go through the held handle,
// relative to the held folder's handle (NtSetInformationFile; the Win32 form is refused by
// Wine), and where the system refuses that, the entry stays where it is. A created file gets
// a security descriptor of its own (SYSTEM and Administrators only) and is shared with
// nobody.
//
// POSIX has no sharing modes. Folders are opened with openat(O_NOFOLLOW | O_DIRECTORY) from
// the trusted folder, the file is looked at with fstatat(AT_SYMLINK_NOFOLLOW) before it is
// opened with O_NOFOLLOW, and renamed or removed with renameat/unlinkat in the held folder,
// only while its name still leads to the file held. A taken file is Busy while another
// process holds a lock on it (flock, as a cooperating downloader does while it writes) and
// when it changed while it was read; it is removed only while its name still leads to that
// same, unchanged file (a file staged anew in its place is left for the next run). A created
// file is made exclusively with mode 0600 in the target's folder; whoever could still replace
// it there could replace the target itself.
//
// In both builds a taken file whose last change is less than KSettleSeconds old by the
// platform's clock (System.h) is Busy: a downloader may write in bursts without holding the
// file in between.
class THeldFile {
public:
    enum class TStatus : std::uint8_t { Held, Missing, Busy, Failed, Refused };
    // What a Refused entry was found to be.
    enum class TFound : std::uint8_t { Nothing, Link, HardLinked, NotAFile, Outside };
    static constexpr int KSettleSeconds = 5;

    // What a file is taken for: to be installed (read, then removed or set aside: Windows asks
    // for delete and attribute access), or only to be inspected (read access alone, so that
    // it works on read-only media and shares, and beside a program that runs the file).
    enum class TPurpose : std::uint8_t { Install, Inspect };

    // Takes the file reached from the trusted folder ARoot through ASteps (folder names, then
    // the file's name; each a plain name). Its Path is ARoot joined with the steps reached.
    static THeldFile Take(const std::string& ARoot, const std::vector<std::string>& ASteps,
                          TPurpose APurpose = TPurpose::Install);
    // Creates a new private file beside ATarget (whose folder must exist), to be put in its
    // place with RenameTo.
    static THeldFile CreateBeside(const std::string& ATarget);

    THeldFile(THeldFile&& AOther) noexcept;
    THeldFile& operator=(THeldFile&& AOther) noexcept;
    // Releases the hold; a created file that was not renamed is removed.
    ~THeldFile();

    TStatus Status() const;
    // What a Refused entry is (Nothing otherwise).
    TFound Found() const;
    // The system's reason when Status is Failed, or when an operation below failed.
    const std::string& ErrorText() const;
    // Whether the last failure was a sharing or access refusal, which a process that is
    // still ending, a scanner or a backup program causes for a moment.
    bool TransientFailure() const;
    // The file's current name.
    const std::string& Path() const;
    // The file's size in bytes as held (0 unless Held).
    std::uint64_t Size() const;
    // Whether the entry is a regular file proved to lie in the held folder (a created file
    // too): only such an entry can be renamed or removed.
    bool Proved() const;
    // When the entry reached last changed, as the system records it, in milliseconds since
    // 1970-01-01T00:00:00Z; also for a Busy entry that another process holds. 0 when unknown.
    std::int64_t LastChange() const;

    // Writes the whole content of a created file and flushes it to disk.
    bool Write(std::string_view AContent);
    // Reads the whole file from its start, never more than AMaxBytes (a file that has more
    // fails). A taken file that changed meanwhile fails and becomes Busy.
    bool ReadAll(std::string& AContent, std::uint64_t AMaxBytes = UINT64_MAX);
    // Renames the file in one step to ATarget, replacing an existing file; the hold goes
    // on under the new name. A created file takes the access mode of the file it replaces.
    // A read-only file it replaces gives way.
    bool RenameTo(const std::string& ATarget);
    // Renames a Proved entry to ANewName (a plain name) within the folder it was found in,
    // replacing a file of that name. Its hold ends. False, and nothing changed, for any other
    // entry, or where the system refuses a rename relative to the folder's handle.
    bool RenameInFolder(const std::string& ANewName);
    // Removes a Proved file through its hold and releases it. True when it is gone (POSIX: or
    // when another file now has its name, which is left alone). A read-only taken file with
    // one name is removed too; one with more names is not made writable for it. False, and
    // nothing changed, for an entry that is not Proved.
    bool Remove();
    // Releases the hold now, so that others may open the file again (a program that is to
    // run from it); a created file that was not renamed is removed.
    void Release();

    // The system's handle of the file, for other facilities of this layer (signatures).
    std::intptr_t NativeHandle() const;

    struct TState;

    // What an entry opened (or looked at) without following links is, as the system
    // describes it: the facts each platform reads, and one judgement for both.
    struct TEntryFacts {
        // A symbolic link; on Windows any reparse point (junction, mount point, link).
        bool Link = false;
        bool Folder = false;
        // A file or folder of a disk, not a pipe, a device, a socket or a console.
        bool OnDisk = true;
        std::uint32_t Links = 1;
    };
    // Why such an entry is not what a step wants (a folder on the way, or the file itself);
    // Nothing when it is. A file must have one name only: through another, someone could
    // change it after it was checked.
    static TFound Judge(const TEntryFacts& AFacts, bool AWantFolder);

private:
    explicit THeldFile(std::unique_ptr<TState> AState);
    std::unique_ptr<TState> FState;
};

// Test seam of builds for testing (TestBuild.h): AHandler is called by THeldFile::Take each time
// a folder of the walk is held, with the path reached, so that a test can change the file
// system between two steps. An empty function removes it; a product build never calls it.
void SetWalkStepHandler(std::function<void(const std::string& AReached)> AHandler);

// Test support: makes ALink a symbolic link to the folder ATarget as the system's own file
// system does (POSIX: symlink; under Wine, a link of the Linux file system, which Wine shows
// as the folder it leads to; Windows: a directory symbolic link). An entry of that name is
// moved to ALink + ".moved" first, whatever handles are open on it (under Wine through Linux's
// mv, which Wine's sharing rules do not reach), as a user who turns a folder into a mount point
// does. False when it cannot.
bool MakeFolderLink(const std::string& ALink, const std::string& ATarget);

// Test support: gives a file access rights and attributes unlike those a new file gets in its
// folder, so that a test sees whether they survive a replacement. Windows: a DACL protected
// from inheritance for LocalSystem and Administrators only, and the hidden attribute; POSIX:
// mode 0660 and, with the privilege to do so, owner and group 1. False when refused, or when
// the platform does not keep them as set (Wine renders a DACL from the Unix mode).
bool SetUnusualFileAccess(const std::string& APath);
// Test support: a file's access rights and attributes as text to compare (Windows: owner,
// group and DACL in SDDL and the attributes WriteFileAtomically keeps; POSIX: mode, owner and
// group). Empty when they cannot be read.
std::string FileAccessText(const std::string& APath);

// Test support: from now on this process's writes beyond ABytes of any file fail as on a full
// disk (POSIX: the file-size limit, its signal ignored). False where the platform has no such
// limit (Windows).
bool LimitFileSizesOfThisProcess(std::uint64_t ABytes);

// Test support: keeps a file from being deleted while the object lives. On Windows the
// file is opened without sharing (locked) or marked read-only; on POSIX it is marked
// immutable (needs the privilege to do so) or, failing that, its folder is made read-only.
// Writing and Exclusive hold it as another program does (see TKind).
class TFileHold {
public:
    // Writing: holds the file open for writing as a downloader does while it writes
    // (Windows: shared for reading and writing only; POSIX: with an exclusive flock).
    // Exclusive: holds it open without sharing, as an editor or a backup program may
    // (Windows: nobody else can open it; POSIX has no such lock and takes an exclusive
    // flock, which keeps no reader out).
    enum class TKind : std::uint8_t { Locked, ReadOnly, Writing, Exclusive };
    TFileHold(const std::string& APath, TKind AKind);
    ~TFileHold();
    TFileHold(const TFileHold&) = delete;
    TFileHold& operator=(const TFileHold&) = delete;
    // Whether the file is actually held (the platform may refuse).
    bool Active() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace platform
