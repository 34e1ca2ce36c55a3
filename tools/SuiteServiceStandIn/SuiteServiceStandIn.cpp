// A stand-in for a service of the installation. Its service name and display name are the
// registry's for its executable's file name; it does no work of its own. Settings beside
// it, in "<file name without extension>.ini", section "StandIn" (read at each start and stop):
//   StartDelay, StopDelay, PauseDelay, ContinueDelay  milliseconds each request takes
//   WaitHint                                           the wait hint it reports (1000)
//   AllowPause                                         0 refuses pause and continue (1)
//   ExitAfterStart                                     milliseconds after the start request
//                                                      at which the process dies without a
//                                                      word, as a crashing service does:
//                                                      still start-pending when less than
//                                                      StartDelay (-1: never)
//   LingerAfterStop                                    milliseconds the process lives on after
//                                                      it reported stopped, as a service that
//                                                      is still ending; at its end it appends
//                                                      to "<name>.linger.txt" beside it
//                                                      "replaced" when its executable was
//                                                      replaced while it still ran, else "kept"
// While a request takes its time the check point stands still: the framework reports one
// check point per pending state.
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/ServiceApplication.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

struct TSettings {
    std::uint32_t StartDelay = 0;
    std::uint32_t StopDelay = 0;
    std::uint32_t PauseDelay = 0;
    std::uint32_t ContinueDelay = 0;
    std::uint32_t WaitHint = 1000;
    bool AllowPause = true;
    std::int32_t ExitAfterStart = -1;
    std::uint32_t LingerAfterStop = 0;
};

std::string SettingsPath() {
    std::string path = platform::ExecutablePath();
    std::size_t dot = path.find_last_of('.');
    std::size_t name = path.find_last_of(std::string(platform::FileNameDelimiters()) + "/");
    if (dot != std::string::npos && (name == std::string::npos || dot > name))
        path.erase(dot);
    return path + ".ini";
}

TSettings ReadSettings() {
    TSettings settings;
    try {
        platform::TIniFile ini(SettingsPath());
        auto delay = [&](const char* AKey) {
            return static_cast<std::uint32_t>(std::max(0, ini.ReadInteger("StandIn", AKey, 0)));
        };
        settings.StartDelay = delay("StartDelay");
        settings.StopDelay = delay("StopDelay");
        settings.PauseDelay = delay("PauseDelay");
        settings.ContinueDelay = delay("ContinueDelay");
        settings.WaitHint =
            static_cast<std::uint32_t>(std::max(0, ini.ReadInteger("StandIn", "WaitHint", 1000)));
        settings.AllowPause = ini.ReadBool("StandIn", "AllowPause", true);
        settings.ExitAfterStart = ini.ReadInteger("StandIn", "ExitAfterStart", -1);
        settings.LingerAfterStop = delay("LingerAfterStop");
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s: %s\n", SettingsPath().c_str(), E.what());
    }
    return settings;
}

// Lives on as a process that reported stopped and is still ending, then records whether
// its executable was replaced meanwhile.
void Linger(std::uint32_t AMilliseconds, const std::string& AImage) {
    std::string now;
    bool replaced = false;
    for (std::uint32_t waited = 0; waited < AMilliseconds; waited += 100) {
        platform::Sleep(100);
        now.clear();
        replaced = replaced ||
                   platform::ReadWholeFile(platform::ExecutablePath(), now) != platform::TReadResult::Ok ||
                   now != AImage;
    }
    std::string path = SettingsPath();
    path.replace(path.size() - 4, 4, ".linger.txt");
    std::string record;
    platform::ReadWholeFile(path, record);
    platform::WriteFileAtomically(path, record + (replaced ? "replaced\n" : "kept\n"));
}

} // namespace

int main(int argc, char** argv) {
    platform::SetCommandLineArguments(argc, argv);
    platform::Application().Initialize();

    const std::string fileName = Vanteo::ExtractFileName(platform::ExecutablePath());
    const Vanteo::TServiceEntity* entry = nullptr;
    for (const auto& service : Vanteo::ServiceController().Services)
        if (!service->ExeFileName.empty() && platform::SameText(service->ExeFileName, fileName))
            entry = service.get();
    if (!entry) {
        std::fprintf(stderr, "%s is not the executable of a service of the installation\n", fileName.c_str());
        Vanteo::TServiceController::ReleaseInstance();
        return 2;
    }

    platform::TService service;
    service.Name = entry->Name;
    service.DisplayName = entry->DisplayName;
    Vanteo::TServiceController::ReleaseInstance();

    TSettings settings = ReadSettings();
    service.WaitHint = settings.WaitHint;
    service.AllowPause = settings.AllowPause;
    service.OnStart = [&](platform::TService& ASender, bool&) {
        settings = ReadSettings();
        ASender.WaitHint = settings.WaitHint;
        if (settings.ExitAfterStart >= 0)
            std::thread([delay = static_cast<std::uint32_t>(settings.ExitAfterStart)] {
                platform::Sleep(delay);
                std::_Exit(3);
            }).detach();
        platform::Sleep(settings.StartDelay);
    };
    service.OnStop = [&](platform::TService&, bool&) {
        // Read again: a test may ask a running stand-in to linger once it has stopped.
        settings = ReadSettings();
        platform::Sleep(settings.StopDelay);
    };
    service.OnPause = [&](platform::TService&, bool&) { platform::Sleep(settings.PauseDelay); };
    service.OnContinue = [&](platform::TService&, bool&) { platform::Sleep(settings.ContinueDelay); };
    std::string image;
    platform::ReadWholeFile(platform::ExecutablePath(), image);
    const int result = platform::Application().Run(service);
    if (settings.LingerAfterStop > 0)
        Linger(settings.LingerAfterStop, image);
    return result;
}
