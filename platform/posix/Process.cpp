#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// The process's environment with AEnvironment's names set (replacing what was there).
std::vector<std::string> EnvironmentWith(const TEnvironmentAdditions& AEnvironment) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : AEnvironment)
            replaced = replaced || text.starts_with(name + "=");
        if (!replaced)
            result.push_back(std::move(text));
    }
    for (const auto& [name, value] : AEnvironment)
        result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& ATexts) {
    std::vector<char*> pointers;
    for (std::string& text : ATexts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

bool SystemStartProgram(const std::string& AFileName, const std::vector<std::string>& AArguments,
                        const TEnvironmentAdditions& AEnvironment) {
    std::vector<std::string> arguments = AArguments;
    arguments.insert(arguments.begin(), AFileName);
    std::vector<std::string> environment = EnvironmentWith(AEnvironment);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    // "No window": the program gets no terminal input and its output goes nowhere, so it
    // can neither wait for a keyboard nor hold this process's output open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int result = posix_spawn(&child, AFileName.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return false;
    // Nobody waits for the program, but its exit status must still be collected, or it
    // stays behind as a zombie for the life of this process.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool WaitForProcessEnd(std::uint32_t AProcessId, std::uint32_t ATimeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout);
    for (;;) {
        // A child of this process that ended is reaped, else it would linger as a zombie.
        ::waitpid(static_cast<pid_t>(AProcessId), nullptr, WNOHANG);
        if (::kill(static_cast<pid_t>(AProcessId), 0) != 0 && errno == ESRCH)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace platform
