#include "platform/Shell.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// The parameters as a shell would split them: at blanks, double quotes grouping.
std::vector<std::string> SplitParameters(const std::string& AParameters) {
    std::vector<std::string> result;
    std::string current;
    bool quoted = false, any = false;
    for (char c : AParameters) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                result.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        result.push_back(current);
    return result;
}

} // namespace

bool SystemShellOpen(const std::string& AFileName, const std::string& AParameters) {
    std::vector<std::string> arguments = SplitParameters(AParameters);
    arguments.insert(arguments.begin(), AFileName);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, AFileName.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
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

} // namespace platform
