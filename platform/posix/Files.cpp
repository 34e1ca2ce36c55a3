#include "platform/Files.h"
#include "platform/System.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

TReadResult ReadWholeFile(const std::string& APath, std::string& AContent) {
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
    }
}

// Creates APath (which must not exist) with AContent, flushed to disk, with the access
// mode of AModelPath when that exists.
bool WriteNewFile(const std::string& APath, std::string_view AContent, const std::string& AModelPath) {
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(AModelPath.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    TDescriptor file(::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!file.Valid())
        return false;
    bool ok = WriteAll(file.Get(), AContent.data(), AContent.size()) && ::fsync(file.Get()) == 0;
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

bool RenameReplacing(const std::string& ASource, const std::string& ATarget) {
    if (::rename(ASource.c_str(), ATarget.c_str()) != 0)
        return false;
    SyncFolderOf(ATarget);
    return true;
}

struct TFileHold::TState {
    std::string Path;
    bool Immutable = false;
    std::string Folder;
    mode_t FolderMode = 0;
    bool FolderLocked = false;
};

TFileHold::TFileHold(const std::string& APath, TKind) : FState(std::make_unique<TState>()) {
    FState->Path = APath;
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
    return FState->Immutable || FState->FolderLocked;
}

} // namespace platform
