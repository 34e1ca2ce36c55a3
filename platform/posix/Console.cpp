// The console of a POSIX process: its standard streams, in UTF-8.
#include "platform/Console.h"

#include <cstdio>

namespace platform {

void SystemWriteConsoleLine(TConsoleStream AStream, const std::string& ALine) noexcept {
    std::FILE* stream = AStream == TConsoleStream::Error ? stderr : stdout;
    std::fwrite(ALine.data(), 1, ALine.size(), stream);
    std::fputc('\n', stream);
    // Someone watches the run as it happens, also through a pipe.
    std::fflush(stream);
}

} // namespace platform
