// The configuration as the services load it, from any Vanteo.ini and any two TKWin.ini files
// (the input holds the three files in that order, separated by the byte 0x1E; a missing
// Windows-folder file points at the point-of-sale one): loading never fails on content,
// every value lands in its limits, the database list has its default first and no
// duplicates, /SHOWCONFIG answers, and what Save writes loads back the same.
#include "FuzzSupport.h"
#include "Logger.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"

#include <algorithm>
#include <sstream>

namespace {

std::vector<std::string> Parts(const std::string& AText) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; parts.size() < 2 && (end = AText.find('\x1E', start)) != std::string::npos;
         start = end + 1)
        parts.push_back(AText.substr(start, end - start));
    parts.push_back(AText.substr(start));
    return parts;
}

void CheckLoaded(const Vanteo::TConfigEntity& AConfig) {
    const auto environment = static_cast<std::size_t>(AConfig.Environment);
    for (const Vanteo::TTimerSetting& setting : Vanteo::KTimerSettings) {
        const std::uint32_t value = AConfig.Timers().*setting.Field;
        FUZZ_CHECK(value >= setting.Minimum[environment] && value <= setting.Maximum[environment]);
    }
    const auto& databases = AConfig.Databases();
    for (std::size_t i = 0; i < databases.size(); ++i) {
        FUZZ_CHECK(!std::any_of(databases.begin(), databases.begin() + static_cast<std::ptrdiff_t>(i),
                                [&](const auto& AOther) {
                                    return platform::SameText(AOther->Database(), databases[i]->Database());
                                }));
    }
    FUZZ_CHECK(AConfig.DefaultDatabase.empty() ||
               (!databases.empty() && databases.front()->Database() == AConfig.DefaultDatabase));
}

// Whether a text Save writes as it is holds what would break its line.
bool BreaksALine(const Vanteo::TConfigEntity& AConfig) {
    for (const std::string* text : {&AConfig.Proxy().Address, &AConfig.Proxy().Username,
                                    &AConfig.Credentials().Username, &AConfig.Credentials().AdminUsername})
        if (text->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return true;
    return false;
}

// What Save writes, Load reads back: every value Load gave is one Save can store, but for a
// text that would break its line, which Save refuses, changing nothing.
void CheckSavedLoadsBack(const Vanteo::TConfigEntity& AConfig) {
    if (BreaksALine(AConfig)) {
        const std::string before = testsupport::ReadFile(fuzz::Scratch() / "app/Vanteo.ini");
        bool refused = false;
        try {
            Vanteo::ConfigController().Save(AConfig);
        } catch (const platform::EInOutError&) {
            refused = true;
        }
        FUZZ_CHECK(refused && testsupport::ReadFile(fuzz::Scratch() / "app/Vanteo.ini") == before);
        return;
    }
    Vanteo::ConfigController().Save(AConfig);
    const auto again = Vanteo::ConfigController().Get();
    FUZZ_CHECK(again->Environment == AConfig.Environment);
    FUZZ_CHECK(again->Proxy().Active == AConfig.Proxy().Active);
    FUZZ_CHECK(again->Proxy().Address == AConfig.Proxy().Address);
    FUZZ_CHECK(again->Proxy().Port == AConfig.Proxy().Port);
    FUZZ_CHECK(again->Proxy().Username == AConfig.Proxy().Username);
    FUZZ_CHECK(again->Proxy().Password == AConfig.Proxy().Password);
    for (const Vanteo::TTimerSetting& setting : Vanteo::KTimerSettings)
        FUZZ_CHECK(again->Timers().*setting.Field == AConfig.Timers().*setting.Field);
    FUZZ_CHECK(again->Log().Levelling == AConfig.Log().Levelling);
    FUZZ_CHECK(again->Log().CustomLevels == AConfig.Log().CustomLevels);
    FUZZ_CHECK(again->Log().UseUTC == AConfig.Log().UseUTC);
    FUZZ_CHECK(again->Credentials().Username == AConfig.Credentials().Username);
    FUZZ_CHECK(again->Credentials().Password == AConfig.Credentials().Password);
    FUZZ_CHECK(again->Credentials().AdminUsername == AConfig.Credentials().AdminUsername);
    FUZZ_CHECK(again->Credentials().AdminPassword == AConfig.Credentials().AdminPassword);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetExecutablePathOverride(fuzz::Scratch() / "app/Watchwell");
    Vanteo::SetWindowsFolderOverride(fuzz::Scratch() / "windows");
    // The log is the log writer's target; here it would only grow.
    Logger::SetLogLevels(Logger::TLevels());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::vector<std::string> parts = Parts(fuzz::Text(AData, ASize));
    const std::string pointOfSale = fuzz::Scratch() / "pos";
    testsupport::WriteFile(fuzz::Scratch() / "app/Vanteo.ini", parts[0]);
    testsupport::WriteFile(pointOfSale + "/config/TKWin.ini", parts.size() > 1 ? parts[1] : "");
    testsupport::WriteFile(fuzz::Scratch() / "windows/TKWin.ini",
                           parts.size() > 2 ? parts[2] : "[Instalacao]\r\nDiretorio=" + pointOfSale + "\r\n");

    const auto config = Vanteo::ConfigController().Get();
    CheckLoaded(*config);
    std::ostringstream shown;
    FUZZ_CHECK(Vanteo::ShowConfiguration(shown) == 0);
    CheckSavedLoadsBack(*config);
    return 0;
}
