#include "Vanteo.Entities.Service.h"
#include "Vanteo.Controllers.Service.h"

#include "platform/Files.h"

namespace Vanteo {

namespace {

// Where the extension of AText starts: its last "." when no path or drive separator
// follows it; npos when there is none.
std::size_t ExtensionStart(const std::string& AText) {
    std::string delimiters(platform::FileNameDelimiters());
    delimiters += '.';
    std::size_t position = AText.find_last_of(delimiters);
    return position != std::string::npos && AText[position] == '.' ? position : std::string::npos;
}

} // namespace

std::string ExecutablePathOf(const std::string& ABinaryPath) {
    std::string raw = ABinaryPath;
    std::size_t start = ExtensionStart(raw);
    std::string extension = start == std::string::npos ? std::string() : raw.substr(start);
    if (std::size_t blank = extension.find(' '); blank != std::string::npos)
        extension.erase(blank);
    if (!raw.empty() && raw.front() == '"')
        raw.erase(0, 1);
    if (!extension.empty() && extension.back() == '"')
        extension.pop_back();
    start = ExtensionStart(raw);
    return (start == std::string::npos ? raw : raw.substr(0, start)) + extension;
}

std::string DirectoryOf(const std::string& ABinaryPath) {
    std::size_t position = ABinaryPath.find_last_of(platform::FileNameDelimiters());
    return position == std::string::npos ? std::string() : ABinaryPath.substr(0, position + 1);
}

TServiceState TServiceEntity::State() {
    ServiceController().UpdateState(*this);
    return LastState;
}

bool TServiceEntity::IsStopped() {
    return State() == TServiceState::Stopped;
}

std::string TServiceEntity::BinaryPath() {
    ServiceController().UpdateBinaryPath(*this);
    return LastBinaryPath;
}

std::string TServiceEntity::ExecutablePath() {
    return ExecutablePathOf(BinaryPath());
}

std::string TServiceEntity::Directory() {
    return DirectoryOf(BinaryPath());
}

std::int64_t TServiceEntity::CurrentVersion() {
    ServiceController().UpdateCurrentVersion(*this);
    return LastCurrentVersion;
}

void TServiceEntity::Install() {
    ServiceController().Install(*this);
}

void TServiceEntity::Start() {
    ServiceController().Start(*this);
}

void TServiceEntity::Stop() {
    ServiceController().Stop(*this);
}

} // namespace Vanteo
