#include "Vanteo.Utils.ServiceManager.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/System.h"

#include <gtest/gtest.h>

using namespace Vanteo;
using platform::TServiceControlStandIn;
namespace scm = platform::scm;
using TCall = TServiceControlStandIn::TCall;
using Strings = std::vector<std::string>;

namespace {

// Every test talks to a fresh stand-in manager; sleeps are recorded, not slept.
class ServiceManagerTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SetServiceControl(FScm);
        // Recording instead of sleeping lets the wait tests check minutes of waiting without
        // spending them.
        platform::SetSleepHandler([this](std::uint32_t AMilliseconds) { FSleeps.push_back(AMilliseconds); });
    }
    void TearDown() override {
        // No operation may leave a handle or the database lock behind, also when it failed.
        EXPECT_EQ(FScm->OpenHandleCount(), 0u);
        // The handler captures this, so it must be gone before the fixture is destroyed.
        platform::SetSleepHandler({});
        platform::SetServiceControl({});
    }

    TServiceControlStandIn::TService& Add(const std::string& AName, std::uint32_t AState = scm::Stopped) {
        TServiceControlStandIn::TService service;
        service.Name = AName;
        service.DisplayName = AName + " display";
        service.State = AState;
        service.BinaryPath = "C:\\Vanteo\\" + AName + ".exe";
        FScm->Add(service);
        return *FScm->Find(AName);
    }

    // The message of the exception that AAction raises, empty when it raises none.
    template <typename F> static std::string MessageOf(F AAction) {
        try {
            AAction();
        } catch (const platform::Exception& E) {
            return E.Message();
        }
        return {};
    }

    // GoogleTest builds a new fixture object for each test, so services, refusals and recorded
    // requests do not carry over from one test to the next. Within a test they do, which is why
    // the loops below clear them.
    std::shared_ptr<TServiceControlStandIn> FScm = std::make_shared<TServiceControlStandIn>();
    std::vector<std::uint32_t> FSleeps;
};

// Gives 0 when nothing is raised. An exception of another type is not caught here and fails the
// test, so a plain message error cannot pass for an operating system error.
std::uint32_t OSErrorCode(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const platform::EOSError& E) {
        return E.ErrorCode();
    }
    return 0;
}

} // namespace

TEST_F(ServiceManagerTest, ActivationTakesASnapshotInTheManagersOrder) {
    TServiceManager empty;
    // No services is a valid result: the manager is active with a count of zero, unlike a failed
    // activation, which leaves it inactive.
    empty.SetActive(true);
    EXPECT_TRUE(empty.Active());
    EXPECT_EQ(empty.ServiceCount(), 0);
    empty.SetActive(false);

    Add("Beta", scm::Running);
    Add("alpha");
    TServiceManager manager;
    EXPECT_FALSE(manager.Active());
    manager.SetActive(true);
    ASSERT_EQ(manager.ServiceCount(), 2);
    // "Beta" stays before "alpha", so the snapshot keeps the order of the control manager and is
    // not sorted.
    EXPECT_EQ(manager.GetService(0)->ServiceName(), "Beta");
    EXPECT_EQ(manager.GetService(0)->DisplayName(), "Beta display");
    EXPECT_EQ(manager.GetService(1)->Index(), 1);
    EXPECT_EQ(manager.GetService(0)->State(), TServState::ssRunning);
    // Look-up by name ignores case, matches the service name but not the display name, and gives
    // null for an unknown name.
    EXPECT_EQ(manager.GetServiceByName("BETA"), manager.GetService(0));
    EXPECT_EQ(manager.GetServiceByName("Alpha"), manager.GetService(1));
    EXPECT_EQ(manager.GetServiceByName("Gamma"), nullptr);
    EXPECT_EQ(manager.GetServiceByName("Beta display"), nullptr);
    // With two services the valid indexes are 0 and 1; -1 and 2 are the nearest values outside.
    for (int index : {-1, 2})
        EXPECT_EQ(MessageOf([&] { manager.GetService(index); }), "Index out of bounds") << index;

    manager.SetActive(false);
    EXPECT_FALSE(manager.Active());
    EXPECT_EQ(manager.ServiceCount(), 0);
}

TEST_F(ServiceManagerTest, SettingsAndListRulesDependOnActivation) {
    Add("Alpha");
    TServiceManager manager;
    EXPECT_EQ(MessageOf([&] { manager.RebuildServicesList(); }), "BuildServicesList only works when active");
    // The machine name and the locking permission are settled before activation and are fixed
    // until the manager is inactive again.
    manager.SetMachineName("OTHER");
    manager.SetAllowLocking(true);
    manager.SetActive(true);
    EXPECT_EQ(MessageOf([&] { manager.SetMachineName("X"); }), "Cannot change machine name while active");
    EXPECT_EQ(MessageOf([&] { manager.SetAllowLocking(false); }), "Cannot change allow locking while active");
    EXPECT_EQ(manager.MachineName(), "OTHER");
    EXPECT_TRUE(manager.AllowLocking());
    EXPECT_THROW(manager.DeleteService(0), platform::ENotImplemented);
    EXPECT_EQ(MessageOf([&] { manager.DeleteService(0); }), "Not implemented");

    // A service added after activation enters the list through a rebuild, without deactivating
    // first.
    Add("Gamma");
    manager.RebuildServicesList();
    EXPECT_EQ(manager.ServiceCount(), 2);
}

TEST_F(ServiceManagerTest, ActivationFailuresCarryTheWindowsErrorCode) {
    Add("Alpha");
    struct TCase {
        TCall Call;
        std::uint32_t Code;
    };
    // Activation asks for the platform, opens the manager and measures the list. A refusal at any
    // of these steps must surface with its own code and leave the manager inactive.
    for (TCase c : {TCase{TCall::QueryPlatformId, 87}, TCase{TCall::OpenManager, scm::ErrorAccessDenied},
                    TCase{TCall::EnumerateSize, scm::ErrorAccessDenied}}) {
        // A refusal given without a count stays in force, so the one from the previous round would
        // otherwise stop activation at the earlier step.
        FScm->ClearRefusals();
        FScm->Refuse(c.Call, c.Code);
        TServiceManager manager;
        EXPECT_EQ(OSErrorCode([&] { manager.SetActive(true); }), c.Code);
        EXPECT_FALSE(manager.Active());
    }
    FScm->ClearRefusals();

    FScm->SetPlatformId(1);
    TServiceManager old;
    EXPECT_EQ(MessageOf([&] { old.SetActive(true); }), "This program only works on Windows NT, 2000 or XP");
    // Put back so that the managers below get past the platform check and reach the step under
    // test.
    FScm->SetPlatformId(scm::PlatformWin32NT);

    // A failed reading of the list is an error, never an empty snapshot (that would make every
    // service read as not installed).
    FScm->Refuse(TCall::EnumerateFill, scm::ErrorAccessDenied);
    TServiceManager failing;
    EXPECT_EQ(OSErrorCode([&] { failing.SetActive(true); }), scm::ErrorAccessDenied);
    EXPECT_FALSE(failing.Active());
    FScm->ClearRefusals();

    // A list that grows between measuring and reading is measured again, a few times.
    FScm->Refuse(TCall::EnumerateFill, scm::ErrorMoreData, {}, 2);
    TServiceManager racing;
    // The first two reads answer that there is more data; the third succeeds and finds Alpha.
    racing.SetActive(true);
    EXPECT_EQ(racing.ServiceCount(), 1);
    racing.SetActive(false);
    // Without a count the refusal outlasts the retries, and the last error is raised instead of
    // looping on.
    FScm->Refuse(TCall::EnumerateFill, scm::ErrorMoreData);
    EXPECT_EQ(OSErrorCode([&] { racing.SetActive(true); }), scm::ErrorMoreData);
    EXPECT_FALSE(racing.Active());
}

TEST_F(ServiceManagerTest, StateComesFromTheSnapshotUnlessLive) {
    Add("Alpha", scm::Running);
    TServiceManager manager;
    manager.SetActive(true);
    TServiceInfo* alpha = manager.GetService(0);
    // The service changes behind the manager's back. The snapshot still says running until the
    // info object is made live.
    FScm->Find("Alpha")->State = scm::Paused;
    EXPECT_EQ(alpha->State(), TServState::ssRunning);
    EXPECT_EQ(alpha->Accepts(), (TServiceAccepts{TServiceAccept::saStop, TServiceAccept::saPauseContinue,
                                                 TServiceAccept::saShutdown}));
    alpha->SetLive(true);
    EXPECT_EQ(alpha->State(), TServState::ssPaused);

    // The seven status codes run from 1 to 7. The info object is live here, so each round reads
    // the code just set.
    const std::pair<std::uint32_t, TServState> KStates[] = {
        {1, TServState::ssStopped}, {2, TServState::ssStartPending},    {3, TServState::ssStopPending},
        {4, TServState::ssRunning}, {5, TServState::ssContinuePending}, {6, TServState::ssPausePending},
        {7, TServState::ssPaused}};
    for (auto [code, state] : KStates) {
        FScm->Find("Alpha")->State = code;
        EXPECT_EQ(alpha->State(), state) << code;
    }
    // 0 and 8 lie just outside the known codes. They raise an error rather than being mapped to a
    // neighbouring state.
    for (std::uint32_t code : {0u, 8u}) {
        FScm->Find("Alpha")->State = code;
        EXPECT_EQ(MessageOf([&] { alpha->State(); }), "Service State unknown") << code;
    }
    // A stopped service takes no controls, so the set is empty although the same service offered
    // three while running.
    FScm->Find("Alpha")->State = scm::Stopped;
    EXPECT_EQ(alpha->Accepts(), TServiceAccepts{});
}

TEST_F(ServiceManagerTest, ControlsNeedTheControlToBeAcceptedBeforeAnythingIsSent) {
    Add("Stopped");
    // This service runs but takes nothing except a stop, so pause and continue are refused because
    // of what it accepts, not because of its state.
    Add("NoPause", scm::Running).Accepts = scm::AcceptStop;
    TServiceManager manager;
    manager.SetActive(true);
    TServiceInfo* stopped = manager.GetServiceByName("Stopped");
    TServiceInfo* noPause = manager.GetServiceByName("NoPause");
    EXPECT_EQ(MessageOf([&] { stopped->ServiceStop(true); }), "Service cannot be Stopped");
    EXPECT_EQ(MessageOf([&] { stopped->ServicePause(false); }), "Service cannot be paused");
    EXPECT_EQ(MessageOf([&] { noPause->ServicePause(true); }), "Service cannot be paused");
    EXPECT_EQ(MessageOf([&] { noPause->ServiceContinue(true); }), "Service cannot be continued");
    // The refusal comes before any request or wait, and it does not depend on whether the caller
    // asked to wait.
    EXPECT_TRUE(FScm->Requests().empty());
    EXPECT_TRUE(FSleeps.empty());
}

TEST_F(ServiceManagerTest, ControlsReachTheirTargetState) {
    Add("Alpha");
    TServiceManager manager;
    manager.SetActive(true);
    TServiceInfo* alpha = manager.GetService(0);
    // A waiting call returns once the target state is reached and also updates the stored state,
    // so State() is right below although the info object is not live.
    alpha->ServiceStart(true);
    EXPECT_EQ(alpha->State(), TServState::ssRunning);
    alpha->ServicePause(true);
    EXPECT_EQ(alpha->State(), TServState::ssPaused);
    alpha->ServiceContinue(true);
    EXPECT_EQ(alpha->State(), TServState::ssRunning);
    alpha->ServiceStop(true);
    EXPECT_EQ(alpha->State(), TServState::ssStopped);
    EXPECT_EQ(FScm->Requests(), (Strings{"start Alpha", "pause Alpha", "continue Alpha", "stop Alpha"}));

    // Without waiting the request is sent and the snapshot is left as it was.
    alpha->ServiceStart(false);
    EXPECT_EQ(alpha->State(), TServState::ssStopped);
    EXPECT_EQ(FScm->Find("Alpha")->State, scm::Running);
}

TEST_F(ServiceManagerTest, RefusedRequestsRaiseTheOperatingSystemError) {
    Add("Alpha");
    Add("Disabled").StartType = scm::Disabled;
    TServiceManager manager;
    manager.SetActive(true);
    EXPECT_EQ(OSErrorCode([&] { manager.GetServiceByName("Disabled")->ServiceStart(true); }),
              scm::ErrorServiceDisabled);
    // Given a service name, the refusal applies to that service.
    FScm->Refuse(TCall::OpenService, scm::ErrorAccessDenied, "Alpha");
    EXPECT_EQ(OSErrorCode([&] { manager.GetServiceByName("Alpha")->ServiceStart(true); }),
              scm::ErrorAccessDenied);
    FScm->ClearRefusals();
    // The start itself is not refused here. The status reading is, and its error reaches the
    // caller just the same.
    FScm->Refuse(TCall::QueryStatus, 1053);
    EXPECT_EQ(OSErrorCode([&] { manager.GetServiceByName("Alpha")->ServiceStart(true); }), 1053u);
    try {
        manager.GetServiceByName("Alpha")->SetLive(true);
        manager.GetServiceByName("Alpha")->State();
        // Reached only when State() returns without raising, which would otherwise go unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const platform::EOSError& E) {
        EXPECT_NE(E.Message().find("1053"), std::string::npos) << E.Message();
    }
}

// A request puts the service in a pending state for a number of status reads; the wait
// reads once, then sleeps and reads again at most five times.
TEST_F(ServiceManagerTest, WaitRoundsAreBoundedByCheckPointAndCount) {
    struct TCase {
        // Number of status reads that still answer pending before the target state shows.
        std::uint32_t PendingReads;
        // Whether the check point moves on between reads. A check point that stands still means no
        // progress and ends the wait early.
        bool Advances;
        // Milliseconds the service asks for between reads. For a hint of 0 the wait uses 5000.
        std::uint32_t WaitHint;
        std::string Error;
        std::vector<std::uint32_t> Sleeps;
    };
    // With 3 pending reads, reads one to three are pending and the fourth arrives, giving three
    // sleeps. With 5, the sixth read arrives after five sleeps; with 6 it is still pending and the
    // wait gives up. A frozen check point with a hint of 300 is judged at the second read, after
    // one sleep. A hint of 25000 is split into 10000, 10000 and 5000 first. At a hint of 70000
    // five rounds would take 350 s, so the limit of 300 s comes first, after 30 checks of 10 s.
    const TCase KCases[] = {
        {0, true, 300, "", {}},
        {3, true, 300, "", {300, 300, 300}},
        {5, true, 300, "", {300, 300, 300, 300, 300}},
        {6, true, 300, "Não foi possível mudar o status", {300, 300, 300, 300, 300}},
        {50, true, 0, "Não foi possível mudar o status", {5000, 5000, 5000, 5000, 5000}},
        {3, false, 300, "Service did not react within timeframe given", {300}},
        {2, true, 0, "", {5000, 5000}},
        // A long hint is waited for in checks of at most 10 s: an arrival ends the wait early,
        // and a frozen check point is judged once the whole hint has passed.
        {1, true, 120000, "", {10000}},
        {5, false, 25000, "Service did not react within timeframe given", {10000, 10000, 5000}},
        // However long the hints, the whole wait ends after 5 minutes.
        {1000, true, 3600000, "Não foi possível mudar o status", std::vector<std::uint32_t>(30, 10000)},
        {1000, true, 70000, "Não foi possível mudar o status", std::vector<std::uint32_t>(30, 10000)},
    };
    for (const TCase& c : KCases) {
        SCOPED_TRACE(testing::Message()
                     << c.PendingReads << (c.Advances ? " advancing" : " frozen") << " hint " << c.WaitHint);
        // The recorded sleeps pile up over the cases, and the comparison below is for one case.
        FSleeps.clear();
        auto& service = Add("Slow");
        service.Transition = {c.PendingReads, c.Advances, c.WaitHint};
        TServiceManager manager;
        manager.SetActive(true);
        // An empty expected message stands for a wait that ended without an exception.
        EXPECT_EQ(MessageOf([&] { manager.GetService(0)->ServiceStart(true); }), c.Error);
        EXPECT_EQ(FSleeps, c.Sleeps);
    }
}

TEST_F(ServiceManagerTest, WritingStateTakesTheStepsNeeded) {
    struct TCase {
        std::uint32_t Initial;
        TServState Target;
        Strings Requests;
        std::uint32_t Final;
    };
    // A stopped service must run before it can be paused, so that case takes two requests. A
    // service already in its target state gets none.
    const TCase KCases[] = {
        {scm::Running, TServState::ssStopped, {"stop S"}, scm::Stopped},
        {scm::Paused, TServState::ssStopped, {"stop S"}, scm::Stopped},
        {scm::Stopped, TServState::ssStopped, {}, scm::Stopped},
        {scm::Stopped, TServState::ssRunning, {"start S"}, scm::Running},
        {scm::Paused, TServState::ssRunning, {"continue S"}, scm::Running},
        {scm::Running, TServState::ssRunning, {}, scm::Running},
        {scm::Stopped, TServState::ssPaused, {"start S", "pause S"}, scm::Paused},
        {scm::Running, TServState::ssPaused, {"pause S"}, scm::Paused},
        {scm::Paused, TServState::ssPaused, {}, scm::Paused},
        // A pending state is settled first.
        {scm::StartPending, TServState::ssStopped, {"stop S"}, scm::Stopped},
        {scm::StopPending, TServState::ssRunning, {"start S"}, scm::Running},
        {scm::PausePending, TServState::ssRunning, {"continue S"}, scm::Running},
        {scm::ContinuePending, TServState::ssPaused, {"pause S"}, scm::Paused},
    };
    // The state in which a pending one comes to rest: stop pending ends stopped, pause pending
    // ends paused, and start or continue pending ends running.
    auto settled = [](std::uint32_t APending) {
        return APending == scm::StopPending    ? scm::Stopped
               : APending == scm::PausePending ? scm::Paused
                                               : scm::Running;
    };
    for (const TCase& c : KCases) {
        SCOPED_TRACE(testing::Message() << "from " << c.Initial << " to " << static_cast<int>(c.Target));
        FScm->ClearRequests();
        auto& service = Add("S", scm::Stopped);
        // One pending read after each request, so going from stopped to paused works only if the
        // start is waited for before the pause is sent.
        service.Transition = {1, true, 100};
        // A pending state needs to know where it leads, so it goes through SetPending. A resting
        // state can simply be assigned.
        if (c.Initial == scm::Stopped || c.Initial == scm::Running || c.Initial == scm::Paused)
            service.State = c.Initial;
        else
            FScm->SetPending("S", c.Initial, settled(c.Initial));
        TServiceManager manager;
        manager.SetActive(true);
        manager.GetService(0)->SetState(c.Target);
        EXPECT_EQ(FScm->Requests(), c.Requests);
        EXPECT_EQ(FScm->Find("S")->State, c.Final);
        // The status codes begin at 1 and TServState at 0, in the same order: Paused, code 7,
        // becomes 6, which is ssPaused.
        EXPECT_EQ(manager.GetService(0)->State(), static_cast<TServState>(c.Final - 1));
    }
}

TEST_F(ServiceManagerTest, TransitionalTargetIsRefusedAfterSettling) {
    Add("S").Transition = {1, true, 100};
    FScm->SetPending("S", scm::StopPending, scm::Stopped);
    TServiceManager manager;
    manager.SetActive(true);
    // The pending stop is waited out before the target is looked at. The service therefore ends
    // stopped with no request sent, although the call raises an error.
    EXPECT_EQ(MessageOf([&] { manager.GetService(0)->SetState(TServState::ssStartPending); }),
              "Cannot set a transitional state in TServiceInfo.");
    EXPECT_EQ(FScm->Find("S")->State, scm::Stopped);
    EXPECT_TRUE(FScm->Requests().empty());
}

TEST_F(ServiceManagerTest, PauseRefusedAfterAStartStopsTheServiceAgain) {
    // Once for a service that does not accept pausing, once for a manager that refuses it.
    Add("NoPause").Accepts = scm::AcceptStop;
    Add("Refused");
    FScm->Refuse(TCall::Pause, scm::ErrorServiceCannotAcceptControl, "Refused");
    TServiceManager manager;
    manager.SetActive(true);
    EXPECT_EQ(MessageOf([&] { manager.GetServiceByName("NoPause")->SetState(TServState::ssPaused); }),
              "Service cannot be paused");
    EXPECT_EQ(OSErrorCode([&] { manager.GetServiceByName("Refused")->SetState(TServState::ssPaused); }),
              scm::ErrorServiceCannotAcceptControl);
    // NoPause has no pause entry because the check of accepted controls fails before sending. In
    // both cases the stop undoes the start, so a failed SetState does not leave a service running
    // that was stopped before.
    EXPECT_EQ(FScm->Requests(),
              (Strings{"start NoPause", "stop NoPause", "start Refused", "pause Refused", "stop Refused"}));
    EXPECT_EQ(FScm->Find("NoPause")->State, scm::Stopped);
    EXPECT_EQ(FScm->Find("Refused")->State, scm::Stopped);
}

// The caller learns why the pause failed, not what the stop after it met.
TEST_F(ServiceManagerTest, APauseRefusedAndAStopRefusedAfterItRaiseThePausesError) {
    Add("S");
    FScm->Refuse(TCall::Pause, scm::ErrorServiceCannotAcceptControl, "S");
    FScm->Refuse(TCall::Stop, scm::ErrorAccessDenied, "S");
    TServiceManager manager;
    manager.SetActive(true);
    EXPECT_EQ(OSErrorCode([&] { manager.GetServiceByName("S")->SetState(TServState::ssPaused); }),
              scm::ErrorServiceCannotAcceptControl);
    // The stop was tried and refused too, but its error does not replace the one from the pause.
    EXPECT_EQ(FScm->Requests(), (Strings{"start S", "pause S", "stop S"}));
}

TEST_F(ServiceManagerTest, ConfigurationIsReadOnceUnlessLive) {
    struct TCase {
        std::uint32_t ServiceType;
        std::uint32_t StartType;
        bool OwnProcess;
        bool Interactive;
        TServiceStartup Startup;
    };
    // The interactive flag is combined with the process type in one value, so the third case must
    // read as own process and as interactive at once.
    const TCase KCases[] = {
        {scm::Win32OwnProcess, scm::AutoStart, true, false, TServiceStartup::ssAutomatic},
        {scm::Win32ShareProcess, scm::DemandStart, false, false, TServiceStartup::ssManual},
        {scm::Win32OwnProcess | scm::InteractiveProcess, scm::Disabled, true, true,
         TServiceStartup::ssDisabled},
    };
    for (const TCase& c : KCases) {
        auto& service = Add("S");
        service.ServiceType = c.ServiceType;
        service.StartType = c.StartType;
        // BinaryPath gives the command line as registered, with its quotes and switch.
        service.BinaryPath = "\"C:\\Program Files\\S\\S.exe\" /run";
        TServiceManager manager;
        manager.SetActive(true);
        TServiceInfo* info = manager.GetService(0);
        EXPECT_EQ(info->OwnProcess(), c.OwnProcess) << c.ServiceType;
        EXPECT_EQ(info->Interactive(), c.Interactive) << c.ServiceType;
        EXPECT_EQ(info->StartType(), c.Startup) << c.StartType;
        EXPECT_EQ(info->BinaryPath(), "\"C:\\Program Files\\S\\S.exe\" /run");

        // The configuration was read by the calls above and is kept, so the change stays unseen
        // until the info object goes live.
        FScm->Find("S")->BinaryPath = "changed";
        EXPECT_NE(info->BinaryPath(), "changed");
        info->SetLive(true);
        EXPECT_EQ(info->BinaryPath(), "changed");
    }

    TServiceManager manager;
    manager.SetActive(true);
    TServiceInfo* info = manager.GetService(0);
    info->SetLive(true);
    // Boot and system start are genuine start codes without a counterpart in TServiceStartup, and
    // 5 follows the highest code, 4 for disabled. None of them is mapped to a near match.
    for (std::uint32_t startType : {scm::BootStart, scm::SystemStart, 5u}) {
        FScm->Find("S")->StartType = startType;
        EXPECT_EQ(MessageOf([&] { info->StartType(); }), "Service Start Type unknown") << startType;
    }
    // Made valid again, so that the next failure can come only from the service type.
    FScm->Find("S")->StartType = scm::AutoStart;
    FScm->Find("S")->ServiceType = 0x1; // a kernel driver
    // Asking for the path alone still checks the service type, since the configuration is read as
    // a whole.
    EXPECT_THROW(info->BinaryPath(), EAssertionFailed);
    FScm->Find("S")->ServiceType = scm::Win32OwnProcess;
    // The configuration is read in two calls, one for the size and one for the data, and the error
    // of either must reach the caller. The first refusal is cleared before the second is set, or
    // the second call would not be reached.
    FScm->Refuse(TCall::QueryConfigSize, scm::ErrorAccessDenied);
    EXPECT_EQ(OSErrorCode([&] { info->OwnProcess(); }), scm::ErrorAccessDenied);
    FScm->ClearRefusals();
    FScm->Refuse(TCall::QueryConfigFill, scm::ErrorInvalidHandle);
    EXPECT_EQ(OSErrorCode([&] { info->OwnProcess(); }), scm::ErrorInvalidHandle);
}

TEST_F(ServiceManagerTest, StartTypeChangesUnderTheDatabaseLock) {
    Add("S").StartType = scm::DemandStart;

    TServiceManager unlocked;
    unlocked.SetActive(true);
    // Setting the type the service already has returns before the lock is asked for, so it
    // succeeds even where locking is not allowed.
    unlocked.GetService(0)->SetStartType(TServiceStartup::ssManual);
    EXPECT_TRUE(FScm->Requests().empty());
    EXPECT_EQ(MessageOf([&] { unlocked.GetService(0)->SetStartType(TServiceStartup::ssDisabled); }),
              "Locking of the service manager not allowed!");
    EXPECT_EQ(FScm->Find("S")->StartType, scm::DemandStart);
    unlocked.SetActive(false);

    TServiceManager manager;
    // Has to come before SetActive, which fixes the locking permission.
    manager.SetAllowLocking(true);
    manager.SetActive(true);
    TServiceInfo* info = manager.GetService(0);
    info->SetStartType(TServiceStartup::ssDisabled);
    EXPECT_EQ(FScm->Find("S")->StartType, scm::Disabled);
    EXPECT_EQ(info->StartType(), TServiceStartup::ssDisabled);
    info->SetStartType(TServiceStartup::ssAutomatic);
    // Each change takes and releases its own lock. The numbers are the start codes written: 4 for
    // disabled, 2 for automatic.
    EXPECT_EQ(FScm->Requests(),
              (Strings{"lock", "starttype S 4", "unlock", "lock", "starttype S 2", "unlock"}));

    FScm->ClearRequests();
    FScm->Refuse(TCall::ChangeStartType, scm::ErrorAccessDenied);
    // When the change fails the lock must still be released, and the remembered start type must
    // stay at the last value that was really written.
    EXPECT_EQ(OSErrorCode([&] { info->SetStartType(TServiceStartup::ssManual); }), scm::ErrorAccessDenied);
    EXPECT_EQ(info->StartType(), TServiceStartup::ssAutomatic);
    EXPECT_EQ(FScm->Requests(), (Strings{"lock", "starttype S 3", "unlock"}));

    FScm->ClearRefusals();
    FScm->Refuse(TCall::Lock, scm::ErrorServiceDatabaseLocked);
    EXPECT_EQ(OSErrorCode([&] { info->SetStartType(TServiceStartup::ssManual); }),
              scm::ErrorServiceDatabaseLocked);
    // Without the lock nothing is written: the start type is still the automatic one set earlier.
    EXPECT_EQ(FScm->Find("S")->StartType, scm::AutoStart);
}

TEST_F(ServiceManagerTest, DependentsResolveIntoTheSameSnapshot) {
    Add("Base");
    Add("Lonely");
    // Written in another case on purpose: the dependency still counts for "Base".
    Add("Child").Dependencies = {"BASE"};
    TServiceManager manager;
    manager.SetActive(true);
    // Added after the snapshot was taken, so the control manager reports it as a dependent while
    // the snapshot has no info object for it.
    Add("Late").Dependencies = {"Base"};

    TServiceInfo* base = manager.GetServiceByName("Base");
    ASSERT_EQ(base->DependentCount(), 2);
    EXPECT_EQ(base->GetDependent(0), manager.GetServiceByName("Child"));
    // Late is counted but cannot be resolved, so callers of GetDependent must expect null at a
    // valid index.
    EXPECT_EQ(base->GetDependent(1), nullptr);
    for (int index : {-1, 2})
        EXPECT_EQ(MessageOf([&] { base->GetDependent(index); }), "Index out of bounds") << index;
    // A list once found is kept.
    FScm->Remove("Late");
    EXPECT_EQ(base->DependentCount(), 2);

    // An empty one is looked for again.
    TServiceInfo* lonely = manager.GetServiceByName("Lonely");
    EXPECT_EQ(lonely->DependentCount(), 0);
    // Shows the difference from Base: the zero found a moment ago is not kept as an answer, so the
    // new dependent is seen without a rebuild.
    FScm->Find("Child")->Dependencies.push_back("Lonely");
    EXPECT_EQ(lonely->DependentCount(), 1);

    FScm->Refuse(TCall::DependentsSize, scm::ErrorAccessDenied);
    // Child has had no dependents read yet, so the call goes to the control manager and meets the
    // refusal.
    EXPECT_EQ(OSErrorCode([&] { manager.GetServiceByName("Child")->DependentCount(); }),
              scm::ErrorAccessDenied);
    FScm->ClearRefusals();
    FScm->Refuse(TCall::DependentsFill, scm::ErrorMoreData);
    // Child is given a dependent so that there is a list to read, and the refusal hits the reading
    // rather than the measuring.
    FScm->Find("Lonely")->Dependencies.push_back("Child");
    EXPECT_EQ(OSErrorCode([&] { manager.GetServiceByName("Child")->DependentCount(); }), scm::ErrorMoreData);
}
