// The registry takes the catalogue's offers as the available versions of the suite's services.
#include "TestSupport.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.Catalogue.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/System.h"

#include <gtest/gtest.h>

using namespace Vanteo;
using platform::TServiceControlStandIn;

namespace {

class AvailableVersionsTest : public testing::Test {
protected:
    void SetUp() override {
        TServiceController::ReleaseInstance();
        platform::SetServiceControl(FScm);
        platform::SetExecutablePathOverride(FFolder / "bin/Renewguard.exe");
        TServiceControlStandIn::TService watchwell;
        watchwell.Name = "WatchwellService";
        watchwell.State = platform::scm::Running;
        FScm->Add(watchwell);
    }
    void TearDown() override {
        TServiceController::ReleaseInstance();
        platform::SetExecutablePathOverride("");
        platform::SetServiceControl({});
    }

    static std::uint64_t Available(const char* AID) {
        const TServiceController& controller = ServiceController();
        return static_cast<std::uint64_t>(
            controller.Services[static_cast<std::size_t>(controller.IndexOf(AID))]->AvailableVersion);
    }

    std::shared_ptr<TServiceControlStandIn> FScm = std::make_shared<TServiceControlStandIn>();
    testsupport::TTempFolder FFolder;
};

} // namespace

TEST_F(AvailableVersionsTest, OffersRaiseTheSuiteServicesVersionsAndNeverLowerThem) {
    TLastVersionOfPrograms offer;
    offer.SteerwellVersion = ParseVersion("7.0");
    offer.FetchwellVersion = ParseVersion("1.2.3.4");
    offer.DatawellVersion = ParseVersion("2.0");
    offer.WatchwellVersion = ParseVersion("9.0.5.0");
    offer.RenewellVersion = ParseVersion("3.0");
    offer.RenewguardVersion = ParseVersion("4.0");
    ServiceController().UpdateAvailableVersions(offer);

    TLastVersionOfPrograms later;
    later.WatchwellVersion = ParseVersion("9.0.3.0");
    // Beyond the signed range of the record's field: still the higher version.
    later.RenewellVersion = ParseVersion("40000.0");
    ServiceController().UpdateAvailableVersions(later);

    struct TCase {
        const char* ID;
        const char* Version;
    };
    const TCase cases[] = {{"FETCHWELL", "1.2.3.4"}, {"DATAWELL", "2.0"},   {"WATCHWELL", "9.0.5.0"},
                           {"RENEWELL", "40000.0"},  {"RENEWGUARD", "4.0"}, {"TKSOA", "0"},
                           {"FIREBIRD", "0"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ID);
        EXPECT_EQ(Available(c.ID), ParseVersion(c.Version));
    }
    // Each record was looked up, so its state is fresh.
    EXPECT_EQ(ServiceController().Services[2]->LastState, TServiceState::Running);
    EXPECT_EQ(ServiceController().Services[0]->LastState, TServiceState::NotFound);
}
