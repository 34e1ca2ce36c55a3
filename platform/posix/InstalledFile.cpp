#include "platform/InstalledFile.h"
#include "platform/BoundedRead.h"
#include "platform/Exception.h"
#include "platform/System.h"
#include "platform/posix/ReadChunk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct TInstalledFile::TState {
    int Handle = -1;
    TStatus Status = TStatus::Failed;
    std::string ErrorText;

    ~TState() {
        if (Handle >= 0)
            ::close(Handle);
    }
    bool Fail() {
        ErrorText = SysErrorMessage(static_cast<std::uint32_t>(errno));
        return false;
    }
};

TInstalledFile::TInstalledFile(std::unique_ptr<TState> AState) : FState(std::move(AState)) {}
TInstalledFile::TInstalledFile(TInstalledFile&&) noexcept = default;
TInstalledFile& TInstalledFile::operator=(TInstalledFile&&) noexcept = default;
TInstalledFile::~TInstalledFile() = default;

TInstalledFile TInstalledFile::Open(const std::string& APath) {
    auto state = std::make_unique<TState>();
    state->Handle = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (state->Handle >= 0 && ::fstat(state->Handle, &st) == 0)
        state->Status = S_ISDIR(st.st_mode) ? TStatus::Missing : TStatus::Held;
    else if (state->Handle < 0 && errno == ENOENT)
        state->Status = TStatus::Missing;
    else
        state->Fail();
    return TInstalledFile(std::move(state));
}

TInstalledFile::TStatus TInstalledFile::Status() const {
    return FState->Status;
}

const std::string& TInstalledFile::ErrorText() const {
    return FState->ErrorText;
}

bool TInstalledFile::ReadAll(std::string& AContent, std::uint64_t AMaxBytes) {
    AContent.clear();
    TState& state = *FState;
    if (state.Status != TStatus::Held)
        return false;
    return ReadWhole(ReadChunkOf(state.Handle), AContent, AMaxBytes, state.ErrorText,
                     [&] { return state.Fail(); });
}

void TInstalledFile::Release() {
    FState = std::make_unique<TState>();
}

bool GiveFolderSecurity(const THeldFile&, std::string&) {
    return true;
}

bool SameFilePath(const std::string& A, const std::string& B) {
    return ExpandFileName(A) == ExpandFileName(B);
}

} // namespace platform
