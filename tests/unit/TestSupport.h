// Small helpers shared by the unit tests.
#pragma once

#include "platform/Console.h"
#include "platform/EventLog.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline std::string Utf8(const std::filesystem::path& APath) {
    auto text = APath.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

inline std::filesystem::path FromUtf8(const std::string& APath) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(APath.data()), APath.size()));
}

// A fresh folder under the system's temporary folder, removed with everything in it
// when the test ends.
class TTempFolder {
public:
    TTempFolder() {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        FPath = std::filesystem::temp_directory_path() /
                ("vanteo-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(FPath);
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // A path inside the folder, as UTF-8 text with the platform's separators.
    std::string operator/(const std::string& ARelative) const {
        return Utf8((FPath / FromUtf8(ARelative)).make_preferred());
    }

private:
    std::filesystem::path FPath;
};

inline std::string ReadFile(const std::string& APath) {
    std::ifstream file(FromUtf8(APath), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

inline void WriteFile(const std::string& APath, const std::string& AContent) {
    std::filesystem::create_directories(FromUtf8(APath).parent_path());
    std::ofstream file(FromUtf8(APath), std::ios::binary | std::ios::trunc);
    file << AContent;
}

// Polls until the condition holds; false after ATimeout rather than hanging the test.
inline bool Eventually(const std::function<bool()>& ACondition,
                       std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + ATimeout;
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Tests that need several real processes run this test program again in a role: its
// arguments are then "--role", the role's name and the role's own arguments. A role is a
// function registered with a static TRole; it answers the process's exit code.
using TRoleFunction = std::function<int(const std::vector<std::string>&)>;

inline std::map<std::string, TRoleFunction>& Roles() {
    static std::map<std::string, TRoleFunction> roles;
    return roles;
}

struct TRole {
    TRole(const char* AName, TRoleFunction AFunction) { Roles()[AName] = std::move(AFunction); }
};

// This test program's own path, taken at its start (tests override the platform's).
inline std::string& ThisProgram() {
    static std::string path;
    return path;
}

// Runs the role the command line names; none (and -1) when it names none.
inline int RunRole() {
    ThisProgram() = platform::ExecutablePath();
    const std::vector<std::string>& arguments = platform::CommandLineArguments();
    if (arguments.size() < 2 || arguments[0] != "--role")
        return -1;
    auto found = Roles().find(arguments[1]);
    return found == Roles().end() ? 2 : found->second({arguments.begin() + 2, arguments.end()});
}

// Starts this test program in a role, without waiting for it.
inline bool StartRole(const std::string& ARole, std::vector<std::string> AArguments) {
    AArguments.insert(AArguments.begin(), {"--role", ARole});
    return platform::StartProgram(ThisProgram(), AArguments, {});
}

// The entries of a log file, each as its icon, a blank and what follows the thread
// ("(!) TClass.Method: text"); lines of another shape are left out.
inline std::vector<std::string> LogEntries(const std::string& APath) {
    static const std::regex line("(.{3}) [^|]*\\| [^|]*\\| \\(\\d+\\) (.*)");
    std::string text = platform::AnsiToUtf8(ReadFile(APath));
    std::vector<std::string> entries;
    std::size_t from = 0, at;
    while ((at = text.find("\r\n", from)) != std::string::npos) {
        std::smatch match;
        std::string one = text.substr(from, at - from);
        if (std::regex_match(one, match, line))
            entries.push_back(match[1].str() + " " + match[2].str());
        from = at + 2;
    }
    return entries;
}

// Takes the reports meant for the system's log (event log, standard error) while it lives.
class TSystemEvents {
public:
    TSystemEvents() {
        platform::SetSystemEventHandler([this](platform::TEventType, const std::string& AText) {
            const std::string source = platform::EventSource();
            std::lock_guard lock(FLock);
            FTexts.push_back(AText);
            FSources.push_back(source);
        });
    }
    ~TSystemEvents() { platform::SetSystemEventHandler(nullptr); }
    TSystemEvents(const TSystemEvents&) = delete;
    TSystemEvents& operator=(const TSystemEvents&) = delete;

    std::vector<std::string> Texts() {
        std::lock_guard lock(FLock);
        return FTexts;
    }
    // The event source each report was made under.
    std::vector<std::string> Sources() {
        std::lock_guard lock(FLock);
        return FSources;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FTexts;
    std::vector<std::string> FSources;
};

// Takes the lines meant for the console while it lives.
class TConsoleLines {
public:
    TConsoleLines() {
        platform::SetConsoleHandler([this](platform::TConsoleStream AStream, const std::string& ALine) {
            std::lock_guard lock(FLock);
            (AStream == platform::TConsoleStream::Output ? FOutput : FError).push_back(ALine);
        });
    }
    ~TConsoleLines() { platform::SetConsoleHandler(nullptr); }
    TConsoleLines(const TConsoleLines&) = delete;
    TConsoleLines& operator=(const TConsoleLines&) = delete;

    std::vector<std::string> Output() {
        std::lock_guard lock(FLock);
        return FOutput;
    }
    std::vector<std::string> Error() {
        std::lock_guard lock(FLock);
        return FError;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FOutput;
    std::vector<std::string> FError;
};

} // namespace testsupport
