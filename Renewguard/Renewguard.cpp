// Renewguard's program entry.
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Service.Renewguard.h"
#include "platform/ServiceApplication.h"
#include "platform/System.h"

#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    platform::SetCommandLineArguments(argc, argv);
    // Support: show the configuration as the service would load it, then stop.
    if (platform::FindCmdLineSwitch("SHOWCONFIG"))
        return Vanteo::ShowConfiguration(std::cout);
    platform::Application().Initialize();
    auto service = std::make_unique<Vanteo::TRenewguardService>();
    int exitCode;
    // The program's own switches; the framework reads "/INSTALL", "/UNINSTALL", "/SILENT"
    // and "/CONSOLE" in Run.
    if (platform::FindCmdLineSwitch("RUNONCE"))
        exitCode = service->RunTasksOnce() ? 0 : 1;
    else
        exitCode = platform::Application().Run(*service);
    return Vanteo::EndServiceProgram(std::move(service), exitCode);
}
