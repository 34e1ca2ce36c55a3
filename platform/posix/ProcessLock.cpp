#include "platform/ProcessLock.h"
#include "platform/Exception.h"
#include "platform/System.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct TProcessLock::TState {
    int Descriptor = -1;
};

TProcessLock::TProcessLock(std::string AName) : FName(std::move(AName)), FState(std::make_unique<TState>()) {}

TProcessLock::~TProcessLock() {
    Release();
}

TProcessLock::TResult TProcessLock::TryAcquire(std::string& AError) {
    if (FState->Descriptor >= 0)
        return TResult::Acquired;
    std::string program = ExecutablePath();
    std::string folder = program.substr(0, program.find_last_of('/') + 1);
    ForceDirectories(folder);
    const std::string path = folder + FName + ".lock";
    // Private to this account, never through a link: a lock file someone else made (and so
    // could hold for ever) is not ours.
    TFacts facts;
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int error = errno;
    facts.Opened = descriptor >= 0;
    struct stat st {};
    if (facts.Opened) {
        facts.Own = ::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    st.st_nlink == 1 && (st.st_mode & 077) == 0;
        facts.Existed = !facts.Own;
    }
    if (facts.Own && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        facts.Held = error == EWOULDBLOCK;
        facts.Opened = facts.Held;
    }
    const TResult result = Judge(facts);
    if (result == TResult::Acquired) {
        FState->Descriptor = descriptor;
        return result;
    }
    if (result == TResult::Unavailable)
        AError =
            path + ": " +
            (facts.Opened && !facts.Own ? "the lock file belongs to another account or others may open it"
                                        : std::strerror(error));
    if (descriptor >= 0)
        ::close(descriptor);
    return result;
}

void TProcessLock::Release() {
    if (FState->Descriptor < 0)
        return;
    ::flock(FState->Descriptor, LOCK_UN);
    ::close(FState->Descriptor);
    FState->Descriptor = -1;
}

std::shared_ptr<void> MakeLockAsAnotherAccount(const std::string& AName) {
    const std::string program = ExecutablePath();
    const std::string path = program.substr(0, program.find_last_of('/') + 1) + AName + ".lock";
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return {};
    const bool opened = ::fchmod(descriptor, 0666) == 0;
    ::close(descriptor);
    if (!opened) {
        ::unlink(path.c_str());
        return {};
    }
    struct TLockFile {
        std::string Path;
        ~TLockFile() { ::unlink(Path.c_str()); }
    };
    auto file = std::make_shared<TLockFile>();
    file->Path = path;
    return file;
}

} // namespace platform
