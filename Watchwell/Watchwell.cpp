// Watchwell's program entry.
#include "Vanteo.Service.Watchwell.h"
#include "platform/ServiceApplication.h"
#include "platform/System.h"

#include <memory>

int main(int argc, char** argv) {
    platform::SetCommandLineArguments(argc, argv);
    platform::Application().Initialize();
    auto service = std::make_unique<Vanteo::TWatchwellService>();
    int exitCode;
    // The program's own switches; the framework reads "/INSTALL", "/UNINSTALL", "/SILENT"
    // and "/CONSOLE" in Run.
    if (platform::FindCmdLineSwitch("RUNONCE"))
        exitCode = service->RunTasksOnce() ? 0 : 1;
    else
        exitCode = platform::Application().Run(*service);
    return Vanteo::EndServiceProgram(std::move(service), exitCode);
}
