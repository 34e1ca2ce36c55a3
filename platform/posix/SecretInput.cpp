// A secret from standard input on POSIX: at a terminal without echo, the terminal's settings
// put back also when the program is interrupted while it waits.
#include "platform/SecretInput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

termios GSaved{};
volatile std::sig_atomic_t GEchoOff = 0;

void RestoreEcho() {
    if (GEchoOff) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &GSaved);
        GEchoOff = 0;
    }
}

// Only async-signal-safe calls: put the terminal back, then end as the signal would.
void Interrupted(int ASignal) {
    RestoreEcho();
    std::signal(ASignal, SIG_DFL);
    std::raise(ASignal);
}

bool EchoOff() {
    termios quiet{};
    if (tcgetattr(STDIN_FILENO, &GSaved) != 0)
        return false;
    quiet = GSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(signal, Interrupted);
    GEchoOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        GEchoOff = 0;
    return GEchoOff != 0;
}

// The bytes up to the line break, which is not kept; false at the end of the input before any.
bool ReadLineBytes(std::string& ABytes) {
    bool any = false;
    char byte;
    ssize_t count;
    while ((count = read(STDIN_FILENO, &byte, 1)) == 1 || (count < 0 && errno == EINTR)) {
        if (count < 0)
            continue;
        any = true;
        if (byte == '\n')
            break;
        ABytes += byte;
    }
    if (!ABytes.empty() && ABytes.back() == '\r')
        ABytes.pop_back();
    return any;
}

} // namespace

bool ReadSecretLine(const std::string& APrompt, std::string& ALine) {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    // Echo off before the prompt: whatever is typed once it shows is not shown.
    if (terminal) {
        EchoOff();
        std::fputs(APrompt.c_str(), stderr);
        std::fflush(stderr);
    }
    std::string bytes;
    const bool read = ReadLineBytes(bytes);
    if (terminal) {
        RestoreEcho();
        std::fputc('\n', stderr);
    }
    ALine = SecretInputText(bytes);
    return read;
}

} // namespace platform
