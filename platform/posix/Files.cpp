#include "platform/Files.h"
#include "platform/BoundedRead.h"
#include "platform/RetryDeadline.h"
#include "platform/System.h"
#include "platform/posix/ReadChunk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

class TDescriptor {
public:
    explicit TDescriptor(int AHandle) : FHandle(AHandle) {}
    ~TDescriptor() {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return FHandle; }
    bool Valid() const { return FHandle >= 0; }
    // Closes now and tells whether the close succeeded (a late write error shows here).
    bool Close() {
        int handle = FHandle;
        FHandle = -1;
        return handle < 0 || ::close(handle) == 0;
    }

private:
    int FHandle;
};

bool WriteAll(int AHandle, const char* AData, std::size_t ASize) {
    while (ASize > 0) {
        ssize_t written = ::write(AHandle, AData, ASize);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        AData += written;
        ASize -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string FolderOf(const std::string& APath) {
    std::size_t cut = APath.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : APath.substr(0, cut);
}

// A rename is durable only once its folder is flushed.
void SyncFolderOf(const std::string& APath) {
    TDescriptor folder(::open(FolderOf(APath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid())
        ::fsync(folder.Get());
}

} // namespace

std::string_view FileNameDelimiters() {
    return "/";
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

TReadResult ReadWholeFile(const std::string& APath, std::string& AContent, std::uint64_t AMaxBytes) {
    AContent.clear();
    struct stat st {};
    if (APath.empty() || ::stat(APath.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR || APath.empty()) ? TReadResult::Missing
                                                                      : TReadResult::Unreadable;
    if (S_ISDIR(st.st_mode))
        return TReadResult::Unreadable;
    TDescriptor file(::open(APath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        return TReadResult::Unreadable;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            AContent.clear();
            return TReadResult::Unreadable;
        }
        if (count == 0)
            return TReadResult::Ok;
        AContent.append(buffer, static_cast<std::size_t>(count));
        if (AContent.size() > AMaxBytes) {
            AContent.clear();
            return TReadResult::TooLarge;
        }
    }
}

namespace {

// Gives the new file the mode, owner and group of the file it is to replace. The owner goes
// first: a change of owner clears the set-user and set-group bits.
bool TakeAccessOf(int AHandle, const struct stat& AModel) {
    struct stat own {};
    if (::fstat(AHandle, &own) != 0)
        return false;
    if ((own.st_uid != AModel.st_uid || own.st_gid != AModel.st_gid) &&
        ::fchown(AHandle, AModel.st_uid, AModel.st_gid) != 0)
        return false;
    return ::fchmod(AHandle, AModel.st_mode & 07777) == 0;
}

} // namespace

// Creates APath (which must not exist) with AContent, flushed to disk, with the access mode,
// owner and group of AModelPath when that exists. Private until then: the content may be
// secret.
bool WriteNewFile(const std::string& APath, std::string_view AContent, const std::string& AModelPath) {
    struct stat model {};
    const bool modelled = ::stat(AModelPath.c_str(), &model) == 0;
    TDescriptor file(::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modelled ? 0600 : 0644));
    if (!file.Valid())
        return false;
    bool ok = (!modelled || TakeAccessOf(file.Get(), model)) &&
              WriteAll(file.Get(), AContent.data(), AContent.size()) && ::fsync(file.Get()) == 0;
    ok = file.Close() && ok;
    if (!ok)
        ::unlink(APath.c_str());
    return ok;
}

bool CopyToNewFile(const std::string& ASource, const std::string& ATarget) {
    TDescriptor source(::open(ASource.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.Valid())
        return false;
    struct stat st {};
    if (::fstat(source.Get(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    TDescriptor target(::open(ATarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (!target.Valid())
        return false;
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(source.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        if (!WriteAll(target.Get(), buffer, static_cast<std::size_t>(count))) {
            ok = false;
            break;
        }
    }
    ok = ok && ::fsync(target.Get()) == 0;
    ok = target.Close() && ok;
    if (!ok)
        ::unlink(ATarget.c_str());
    return ok;
}

// A rename: it keeps nothing of the file it replaces, which WriteNewFile gave the new one.
bool SystemReplaceFile(const std::string& ATarget, const std::string& AReplacement) {
    return RenameReplacing(AReplacement, ATarget);
}

bool RenameReplacing(const std::string& ASource, const std::string& ATarget) {
    if (::rename(ASource.c_str(), ATarget.c_str()) != 0)
        return false;
    SyncFolderOf(ATarget);
    return true;
}

namespace {

// Holds the lock every writer of a log file takes around its append and its undo, so that an
// undo cuts exactly what its own write added. Advisory: readers are not kept out. Asked for
// without waiting, again and again until the deadline: a writer that hangs with the lock must
// not hang this one.
class TAppendLock {
public:
    TAppendLock(int AHandle, const TRetryDeadline& ADeadline) : FHandle(AHandle) {
        for (;;) {
            FLocked = ::flock(FHandle, LOCK_EX | LOCK_NB) == 0;
            if (FLocked || (errno != EINTR && (errno != EWOULDBLOCK || !ADeadline.Pause())))
                return;
        }
    }
    ~TAppendLock() {
        if (FLocked)
            ::flock(FHandle, LOCK_UN);
    }
    TAppendLock(const TAppendLock&) = delete;
    TAppendLock& operator=(const TAppendLock&) = delete;
    bool Locked() const { return FLocked; }

private:
    int FHandle;
    bool FLocked = false;
};

// Puts the complete file ATemporary in place as ATarget unless ATarget exists: a hard link
// fails on an existing name, in one step; where the file system has no links, a rename that
// does not replace.
TAppendResult LinkInPlace(const std::string& ATemporary, const std::string& ATarget) {
    if (::link(ATemporary.c_str(), ATarget.c_str()) == 0)
        return TAppendResult::Ok;
    if (errno == EEXIST)
        return TAppendResult::Exists;
    if (::renameat2(AT_FDCWD, ATemporary.c_str(), AT_FDCWD, ATarget.c_str(), RENAME_NOREPLACE) == 0)
        return TAppendResult::Ok;
    return errno == EEXIST ? TAppendResult::Exists : TAppendResult::CannotOpen;
}

} // namespace

TAppendResult AppendToExistingFile(const std::string& APath, std::string_view AContent,
                                   std::uint32_t AWaitMilliseconds) {
    TDescriptor file(::open(APath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!file.Valid())
        return errno == ENOENT || errno == ENOTDIR ? TAppendResult::Missing : TAppendResult::CannotOpen;
    bool written = false;
    {
        TAppendLock lock(file.Get(), TRetryDeadline(AWaitMilliseconds));
        if (!lock.Locked())
            return TAppendResult::Busy;
        // Under the lock the end is where this write begins: nobody else appends meanwhile.
        struct stat before {};
        const bool sized = ::fstat(file.Get(), &before) == 0;
        written = WriteAll(file.Get(), AContent.data(), AContent.size());
        // A full disk can take part of the content: nothing of it stays, or the cut line would
        // run into the next writer's.
        if (!written && sized && ::ftruncate(file.Get(), before.st_size) != 0) {
            // Nothing more to do: the entry is reported lost either way.
        }
    }
    return file.Close() && written ? TAppendResult::Ok : TAppendResult::CannotWrite;
}

TAppendResult AppendToNewFile(const std::string& APath, std::string_view AContent) {
    // Written whole beside the file and only then given its name: whoever opens the file finds
    // its first line (the header) already there.
    const std::string temporary = TemporaryNameBeside(APath);
    TDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.Valid())
        return errno == ENOENT || errno == ENOTDIR ? TAppendResult::Missing : TAppendResult::CannotOpen;
    const bool written = WriteAll(file.Get(), AContent.data(), AContent.size());
    const TAppendResult result =
        file.Close() && written ? LinkInPlace(temporary, APath) : TAppendResult::CannotWrite;
    ::unlink(temporary.c_str());
    return result;
}

struct TAppendLockHold::TState {
    int Handle = -1;
    bool Locked = false;
};

TAppendLockHold::TAppendLockHold(const std::string& APath) : FState(std::make_unique<TState>()) {
    FState->Handle = ::open(APath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    FState->Locked = FState->Handle >= 0 && ::flock(FState->Handle, LOCK_EX | LOCK_NB) == 0;
}

TAppendLockHold::~TAppendLockHold() {
    if (FState->Handle >= 0)
        ::close(FState->Handle);
}

bool TAppendLockHold::Active() const {
    return FState->Locked;
}

// ---------------------------------------------------------------------------------------
// THeldFile

struct THeldFile::TState {
    int Handle = -1;
    // The folder the entry was found in, and its name there (taken files).
    int Folder = -1;
    std::string Name;
    std::string Path;
    TStatus Status = TStatus::Failed;
    TFound Found = TFound::Nothing;
    std::string ErrorText;
    int Error = 0;
    bool Created = false;
    bool Renamed = false;
    bool Proved = false;
    std::int64_t LastChange = 0;
    // Identity and last change of a taken file when it was taken.
    struct stat Taken {};

    ~TState() {
        if (Handle >= 0) {
            if (Created && !Renamed)
                UnlinkIfStill(false);
            ::close(Handle);
        }
        if (Folder >= 0)
            ::close(Folder);
    }

    bool Fail() {
        Error = errno;
        ErrorText = std::strerror(errno);
        return false;
    }

    bool Refuse(TFound AFound) {
        Status = TStatus::Refused;
        Found = AFound;
        return false;
    }

    bool NotProved() {
        ErrorText = "the entry is not a regular file of its folder: it is left where it is";
        return false;
    }

    // Whether the name still leads to the file held.
    bool NameLeadsToHeld() {
        struct stat named {
        }, held{};
        if (StatName(named) != 0 || ::fstat(Handle, &held) != 0)
            return Fail();
        if (named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return true;
        ErrorText = "the file's name leads to another file";
        return false;
    }

    // The entry's current state under its name, without following it.
    int StatName(struct stat& ANamed) const {
        if (Folder >= 0)
            return ::fstatat(Folder, Name.c_str(), &ANamed, AT_SYMLINK_NOFOLLOW);
        return ::lstat(Path.c_str(), &ANamed);
    }
    int UnlinkName() const {
        return Folder >= 0 ? ::unlinkat(Folder, Name.c_str(), 0) : ::unlink(Path.c_str());
    }

    // Whether the name still leads to the held file (and, with AUnchanged, to its content
    // as taken); unlinks it then. True when the name no longer leads to it.
    bool UnlinkIfStill(bool AUnchanged) {
        struct stat named {
        }, held{};
        if (StatName(named) != 0)
            return errno == ENOENT || Fail();
        if (::fstat(Handle, &held) != 0)
            return Fail();
        if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            return true;
        if (AUnchanged && !SameContent(named, Taken))
            return true;
        return UnlinkName() == 0 || Fail();
    }

    static bool SameContent(const struct stat& A, const struct stat& B) {
        return A.st_size == B.st_size && A.st_mtim.tv_sec == B.st_mtim.tv_sec &&
               A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
    }
};

void WalkStep(const std::string& AReached);
bool PlainStepName(const std::string& AName);

namespace {

// A change less than the settle time ago, or in the future by as much (a clock that was
// set back), means a writer may still be at work.
bool Settled(std::int64_t ALastChange) {
    const std::int64_t age = UnixMilliseconds() - ALastChange;
    const std::int64_t settle = THeldFile::KSettleSeconds * 1000LL;
    return age >= settle || age <= -settle;
}

std::int64_t UnixMillisecondsOf(const struct stat& AStat) {
    return static_cast<std::int64_t>(AStat.st_mtim.tv_sec) * 1000 + AStat.st_mtim.tv_nsec / 1000000;
}

bool Missing(int AError) {
    return AError == ENOENT;
}

// Enters the folder AName of the held folder without following a link; what is not a plain
// folder is left as it is.
bool EnterFolder(THeldFile::TState& AState, const std::string& AName) {
    const int next = ::openat(AState.Folder, AName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
        ::close(AState.Folder);
        AState.Folder = next;
        return true;
    }
    const int error = errno;
    struct stat named {};
    if (Missing(error)) {
        AState.Status = THeldFile::TStatus::Missing;
        return false;
    }
    if (::fstatat(AState.Folder, AName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0)
        return AState.Refuse(S_ISLNK(named.st_mode) ? THeldFile::TFound::Link : THeldFile::TFound::NotAFile);
    errno = error;
    return AState.Fail();
}

// What the named entry is, before anything opens it: only a plain file with one name is
// opened at all (a pipe or a device could block or act on the open).
bool Acceptable(THeldFile::TState& AState, const struct stat& AStat) {
    THeldFile::TEntryFacts facts;
    facts.Link = S_ISLNK(AStat.st_mode);
    facts.Folder = S_ISDIR(AStat.st_mode);
    facts.OnDisk = S_ISREG(AStat.st_mode) || S_ISDIR(AStat.st_mode);
    facts.Links = static_cast<std::uint32_t>(AStat.st_nlink);
    const THeldFile::TFound found = THeldFile::Judge(facts, false);
    return found == THeldFile::TFound::Nothing || AState.Refuse(found);
}

bool OpenEntry(THeldFile::TState& AState) {
    struct stat named {};
    if (AState.StatName(named) != 0) {
        if (Missing(errno))
            AState.Status = THeldFile::TStatus::Missing;
        return Missing(errno) ? false : AState.Fail();
    }
    // A regular file with a second name is opened all the same: it may be set aside.
    if (!Acceptable(AState, named) && AState.Found != THeldFile::TFound::HardLinked)
        return false;
    // Non-blocking, so that a pipe put in the file's place meanwhile cannot hang the open.
    AState.Handle = ::openat(AState.Folder, AState.Name.c_str(),
                             O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (AState.Handle < 0) {
        if (errno == ELOOP)
            return AState.Refuse(THeldFile::TFound::Link);
        if (Missing(errno))
            AState.Status = THeldFile::TStatus::Missing;
        return Missing(errno) ? false : AState.Fail();
    }
    if (::fstat(AState.Handle, &AState.Taken) != 0)
        return AState.Fail();
    // What was opened is judged again: the name may have been given to something else.
    AState.Status = THeldFile::TStatus::Failed;
    AState.Found = THeldFile::TFound::Nothing;
    const bool acceptable = Acceptable(AState, AState.Taken);
    AState.Proved = acceptable || AState.Found == THeldFile::TFound::HardLinked;
    AState.LastChange = UnixMillisecondsOf(AState.Taken);
    return acceptable;
}

} // namespace

THeldFile::THeldFile(std::unique_ptr<TState> AState) : FState(std::move(AState)) {}
THeldFile::THeldFile(THeldFile&&) noexcept = default;
THeldFile& THeldFile::operator=(THeldFile&&) noexcept = default;
THeldFile::~THeldFile() = default;

// POSIX opens files for reading only, whatever they are taken for.
THeldFile THeldFile::Take(const std::string& ARoot, const std::vector<std::string>& ASteps, TPurpose) {
    auto state = std::make_unique<TState>();
    TState& s = *state;
    // The path names the entry reached so far: what is refused is named as found.
    s.Path = ARoot;
    const auto reach = [&s](const std::string& AStep) {
        s.Path += (s.Path.empty() || s.Path.back() == '/' ? "" : "/") + AStep;
    };
    if (ASteps.empty() || !std::all_of(ASteps.begin(), ASteps.end(), PlainStepName)) {
        s.ErrorText = "the path to walk is not a list of plain names";
        return THeldFile(std::move(state));
    }
    // The trusted folder is the one name resolved from the root.
    s.Folder = ::open(ARoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.Folder < 0) {
        s.Status = Missing(errno) ? TStatus::Missing : TStatus::Failed;
        s.Fail();
        return THeldFile(std::move(state));
    }
    WalkStep(s.Path);
    for (std::size_t i = 0; i + 1 < ASteps.size(); ++i) {
        reach(ASteps[i]);
        if (!EnterFolder(s, ASteps[i]))
            return THeldFile(std::move(state));
        WalkStep(s.Path);
    }
    s.Name = ASteps.back();
    reach(s.Name);
    if (!OpenEntry(s)) {
        // Nothing but a proved file is kept to be set aside.
        if (!s.Proved) {
            s.Name.clear();
            if (s.Handle >= 0)
                ::close(s.Handle);
            s.Handle = -1;
        }
        return THeldFile(std::move(state));
    }
    if (::flock(s.Handle, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        s.Status = TStatus::Busy;
        return THeldFile(std::move(state));
    }
    s.Status = Settled(s.LastChange) ? TStatus::Held : TStatus::Busy;
    return THeldFile(std::move(state));
}

THeldFile THeldFile::CreateBeside(const std::string& ATarget) {
    auto state = std::make_unique<TState>();
    state->Path = TemporaryNameBeside(ATarget);
    state->Handle = ::open(state->Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (state->Handle < 0) {
        state->Fail();
        return THeldFile(std::move(state));
    }
    state->Created = true;
    state->Proved = true;
    state->Status = TStatus::Held;
    return THeldFile(std::move(state));
}

THeldFile::TStatus THeldFile::Status() const {
    return FState->Status;
}

THeldFile::TFound THeldFile::Found() const {
    return FState->Found;
}

const std::string& THeldFile::ErrorText() const {
    return FState->ErrorText;
}

bool THeldFile::TransientFailure() const {
    return FState->Error == EACCES || FState->Error == EPERM || FState->Error == EBUSY ||
           FState->Error == ETXTBSY;
}

bool THeldFile::Proved() const {
    return FState->Proved;
}

std::int64_t THeldFile::LastChange() const {
    return FState->LastChange;
}

const std::string& THeldFile::Path() const {
    return FState->Path;
}

std::uint64_t THeldFile::Size() const {
    struct stat st {};
    if (FState->Status != TStatus::Held || ::fstat(FState->Handle, &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::intptr_t THeldFile::NativeHandle() const {
    return FState->Handle;
}

bool THeldFile::Write(std::string_view AContent) {
    TState& state = *FState;
    if (state.Status != TStatus::Held || !state.Created)
        return false;
    if (::lseek(state.Handle, 0, SEEK_SET) != 0 || ::ftruncate(state.Handle, 0) != 0 ||
        !WriteAll(state.Handle, AContent.data(), AContent.size()) || ::fsync(state.Handle) != 0)
        return state.Fail();
    return true;
}

bool THeldFile::ReadAll(std::string& AContent, std::uint64_t AMaxBytes) {
    AContent.clear();
    TState& state = *FState;
    if (state.Status != TStatus::Held)
        return false;
    if (!ReadWhole(ReadChunkOf(state.Handle), AContent, AMaxBytes, state.ErrorText,
                   [&] { return state.Fail(); }))
        return false;
    struct stat now {};
    if (!state.Created && (::fstat(state.Handle, &now) != 0 || !TState::SameContent(now, state.Taken))) {
        AContent.clear();
        state.Status = TStatus::Busy;
        return false;
    }
    return true;
}

bool THeldFile::RenameTo(const std::string& ATarget) {
    TState& state = *FState;
    if (state.Status != TStatus::Held)
        return false;
    struct stat named {
    }, held{};
    if (state.StatName(named) != 0 || ::fstat(state.Handle, &held) != 0)
        return state.Fail();
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        state.ErrorText = "the file's name leads to another file";
        return false;
    }
    if (state.Created) {
        struct stat replaced {};
        const mode_t mode = ::stat(ATarget.c_str(), &replaced) == 0 ? replaced.st_mode & 07777 : 0644;
        if (::fchmod(state.Handle, mode) != 0)
            return state.Fail();
    }
    if (::rename(state.Path.c_str(), ATarget.c_str()) != 0)
        return state.Fail();
    SyncFolderOf(ATarget);
    state.Path = ATarget;
    state.Renamed = true;
    return true;
}

bool THeldFile::RenameInFolder(const std::string& ANewName) {
    TState& state = *FState;
    if (!state.Proved || state.Handle < 0 || state.Folder < 0 || state.Name.empty() ||
        !PlainStepName(ANewName))
        return state.NotProved();
    if (!state.NameLeadsToHeld())
        return false;
    if (::renameat(state.Folder, state.Name.c_str(), state.Folder, ANewName.c_str()) != 0)
        return state.Fail();
    ::fsync(state.Folder);
    state.Path = state.Path.substr(0, state.Path.size() - state.Name.size()) + ANewName;
    state.Name.clear();
    if (state.Handle >= 0)
        ::close(state.Handle);
    state.Handle = -1;
    state.Status = TStatus::Failed;
    state.Proved = false;
    return true;
}

bool THeldFile::Remove() {
    TState& state = *FState;
    if (!state.Proved || state.Handle < 0)
        return state.NotProved();
    bool removed = state.UnlinkIfStill(!state.Created);
    ::close(state.Handle);
    state.Handle = -1;
    state.Status = TStatus::Failed;
    state.Proved = false;
    if (removed && state.Folder >= 0)
        ::fsync(state.Folder);
    else if (removed)
        SyncFolderOf(state.Path);
    return removed;
}

void THeldFile::Release() {
    auto released = std::make_unique<TState>();
    released->Path = FState->Path;
    FState = std::move(released);
}

bool LimitFileSizesOfThisProcess(std::uint64_t ABytes) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = static_cast<rlim_t>(ABytes);
    return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool MakeFolderLink(const std::string& ALink, const std::string& ATarget) {
    if (::rename(ALink.c_str(), (ALink + ".moved").c_str()) != 0 && errno != ENOENT)
        return false;
    return ::symlink(ATarget.c_str(), ALink.c_str()) == 0;
}

bool SetUnusualFileAccess(const std::string& APath) {
    if (::chmod(APath.c_str(), 0660) != 0)
        return false;
    return ::geteuid() != 0 || ::chown(APath.c_str(), 1, 1) == 0;
}

std::string FileAccessText(const std::string& APath) {
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04o %u:%u", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    return text;
}

// ---------------------------------------------------------------------------------------
// TFileHold

struct TFileHold::TState {
    std::string Path;
    bool Immutable = false;
    std::string Folder;
    mode_t FolderMode = 0;
    bool FolderLocked = false;
    int Writer = -1;
};

TFileHold::TFileHold(const std::string& APath, TKind AKind) : FState(std::make_unique<TState>()) {
    FState->Path = APath;
    if (AKind == TKind::Writing || AKind == TKind::Exclusive) {
        FState->Writer = ::open(APath.c_str(), (AKind == TKind::Writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (FState->Writer >= 0 && ::flock(FState->Writer, LOCK_EX | LOCK_NB) != 0) {
            ::close(FState->Writer);
            FState->Writer = -1;
        }
        return;
    }
    // POSIX has neither mandatory locks nor a read-only bit that stops a delete; the
    // immutable flag does, and a read-only folder does for an unprivileged user.
    TDescriptor file(::open(APath.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (file.Valid() && ::ioctl(file.Get(), FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        FState->Immutable = ::ioctl(file.Get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (FState->Immutable || ::geteuid() == 0)
        return;
    FState->Folder = FolderOf(APath);
    struct stat st {};
    if (::stat(FState->Folder.c_str(), &st) == 0 && ::chmod(FState->Folder.c_str(), 0555) == 0) {
        FState->FolderMode = st.st_mode & 07777;
        FState->FolderLocked = true;
    }
}

TFileHold::~TFileHold() {
    if (FState->Writer >= 0)
        ::close(FState->Writer);
    if (FState->Immutable) {
        TDescriptor file(::open(FState->Path.c_str(), O_RDONLY | O_CLOEXEC));
        int flags = 0;
        if (file.Valid() && ::ioctl(file.Get(), FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(file.Get(), FS_IOC_SETFLAGS, &flags);
        }
    }
    if (FState->FolderLocked)
        ::chmod(FState->Folder.c_str(), FState->FolderMode);
}

bool TFileHold::Active() const {
    return FState->Immutable || FState->FolderLocked || FState->Writer >= 0;
}

} // namespace platform
