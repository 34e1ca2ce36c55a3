// Holds a file as another program would (open without sharing, as an editor or a backup
// program may hold an ini file; open for writing, as a downloader has it; or readable by
// others but not to be replaced, as a process that is still ending holds its executable)
// until the test removes a signal file, at most two minutes; creates the signal file once
// the hold is in place. Exits 1 when the platform refuses the hold.
// Usage: filehold exclusive|writing|locked <file> <signal file>
#include "platform/Files.h"
#include "platform/System.h"

#include <cstdio>
#include <map>
#include <string>

int main(int argc, char** argv) {
    platform::SetCommandLineArguments(argc, argv);
    const auto& arguments = platform::CommandLineArguments();
    using TKind = platform::TFileHold::TKind;
    const std::map<std::string, TKind> kinds = {
        {"exclusive", TKind::Exclusive}, {"writing", TKind::Writing}, {"locked", TKind::Locked}};
    if (arguments.size() != 3 || !kinds.contains(arguments[0])) {
        std::fputs("usage: filehold exclusive|writing|locked <file> <signal file>\n", stderr);
        return 2;
    }
    const TKind kind = kinds.at(arguments[0]);
    platform::TFileHold hold(arguments[1], kind);
    if (!hold.Active()) {
        std::fprintf(stderr, "filehold: %s could not be held\n", arguments[1].c_str());
        return 1;
    }
    const std::string signal = arguments[2];
    if (!platform::WriteFileAtomically(signal, "held\n"))
        return 1;
    for (int waited = 0; platform::FileExists(signal) && waited < 120000; waited += 100)
        platform::Sleep(100);
    return 0;
}
