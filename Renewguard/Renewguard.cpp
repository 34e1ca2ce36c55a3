// Renewguard's program entry.
#include "Vanteo.Service.Renewguard.h"
#include "Vanteo.Task.InstallRenewell.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <iostream>

int main(int argc, char** argv) {
    // Support: would this Renewguard install that file? Nothing is changed.
    platform::SetCommandLineArguments(argc, argv);
    const std::vector<std::string>& arguments = platform::CommandLineArguments();
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (platform::SameText(arguments[i], "/VERIFY") || platform::SameText(arguments[i], "-VERIFY"))
            return Vanteo::VerifyStagedFile(i + 1 < arguments.size() ? arguments[i + 1] : std::string(),
                                            std::cout);
    return Vanteo::RunServiceProgram(argc, argv, [] {
        return std::unique_ptr<Vanteo::TCustomServiceModule>(std::make_unique<Vanteo::TRenewguardService>());
    });
}
