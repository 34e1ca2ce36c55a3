#include "platform/ProcessLock.h"
#include "platform/Exception.h"
#include "platform/System.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    std::string path = folder + FName + ".lock";
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        AError = path + ": " + std::strerror(errno);
        return TResult::Unavailable;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        FState->Descriptor = descriptor;
        return TResult::Acquired;
    }
    int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK)
        return TResult::Busy;
    AError = path + ": " + std::strerror(error);
    return TResult::Unavailable;
}

void TProcessLock::Release() {
    if (FState->Descriptor < 0)
        return;
    ::flock(FState->Descriptor, LOCK_UN);
    ::close(FState->Descriptor);
    FState->Descriptor = -1;
}

} // namespace platform
