// The stand-in service manager's seed file on any bytes: the services it describes are
// listed once each with what the file says, a registered command line gives an executable
// and a folder that lie inside it, and every handle opened is closed again.
#include "FuzzSupport.h"
#include "Vanteo.Entities.Service.h"
#include "Vanteo.Utils.ServiceManager.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/Text.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string seed = fuzz::Scratch() / "services.txt";
    const std::string text = fuzz::Text(AData, ASize);
    testsupport::WriteFile(seed, text);
    auto standIn = std::make_shared<platform::TServiceControlStandIn>();
    FUZZ_CHECK(standIn->LoadFromFile(seed));

    platform::SetServiceControl(standIn);
    {
        Vanteo::TServiceManager manager;
        manager.SetActive(true);
        std::set<std::string> names;
        for (int i = 0; i < manager.ServiceCount(); ++i) {
            Vanteo::TServiceInfo* service = manager.GetService(i);
            const std::string name = service->ServiceName();
            FUZZ_CHECK(!name.empty() && text.find(name) != std::string::npos);
            FUZZ_CHECK(names.insert(platform::UpperCase(name)).second);
            FUZZ_CHECK(manager.GetServiceByName(name) == service);
            service->State();
            service->StartType();
            service->Accepts();
            const std::string binaryPath = service->BinaryPath();
            const std::string executable = Vanteo::ExecutablePathOf(binaryPath);
            const std::string folder = Vanteo::DirectoryOf(binaryPath);
            FUZZ_CHECK(binaryPath.find(executable) != std::string::npos);
            FUZZ_CHECK(binaryPath.starts_with(folder));
            service->DependentCount();
        }
    }
    platform::SetServiceControl({});
    FUZZ_CHECK(standIn->OpenHandleCount() == 0);
    return 0;
}
