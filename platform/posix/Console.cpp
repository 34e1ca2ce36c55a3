// The console of a POSIX process: its standard streams, in UTF-8.
#include "platform/Console.h"

#include <csignal>
#include <cstdio>
#include <mutex>

namespace platform {

void SystemWriteConsoleLine(TConsoleStream AStream, const std::string& ALine) noexcept {
    // An output that goes away (a reader such as "| head -1" that has had enough) must not
    // end the run: the write then fails and the line is lost, while the log file gets it.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    std::FILE* stream = AStream == TConsoleStream::Error ? stderr : stdout;
    std::fwrite(ALine.data(), 1, ALine.size(), stream);
    std::fputc('\n', stream);
    // Someone watches the run as it happens, also through a pipe.
    std::fflush(stream);
}

} // namespace platform
