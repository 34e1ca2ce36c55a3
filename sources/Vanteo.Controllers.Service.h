// The registry of the installation's services: the suite's five, the point-of-sale
// product's service host and the Firebird server. One process-wide controller holds a
// record per service and refreshes it on request from the Service Control Manager and the
// executable's version resource; it starts, stops, pauses and continues services and
// installs a suite service by running its executable with "/INSTALL /SILENT".
#pragma once

#include "Logger.h"
#include "Vanteo.Controllers.h"
#include "Vanteo.Entities.Service.h"
#include "Vanteo.Utils.Catalogue.h"

#include <memory>
#include <string>
#include <vector>

namespace Vanteo {

class TServiceController;
TServiceController& ServiceController();

class TServiceController : public TCustomController {
public:
    // The one instance of the process: created (with its table of services) on the first
    // request; a later request answers it after re-running the base initialisation.
    static TServiceController& Create(TPersistent* AOwner = nullptr);
    // Destroys the instance (program end; tests); the next request creates a new one.
    static void ReleaseInstance();

    const char* ClassName() const override { return "TServiceController"; }

    // Registers the table of services; APath (the running program's folder) does not
    // change it.
    void RegisterServices(const std::string& APath);
    // The position of the record with that identifier (compared exactly), -1 when none.
    int IndexOf(const std::string& AID) const;
    // The record with that identifier, its state refreshed; raises "ID não existe".
    TServiceEntity& GetServices(const std::string& AID);

    void UpdateState(TServiceEntity& AService);
    void UpdateBinaryPath(TServiceEntity& AService);
    void UpdateCurrentVersion(TServiceEntity& AService);

    // Each waits until the Service Control Manager reports the requested state; nothing
    // is sent for a service that is not registered. The state is refreshed afterwards.
    void Start(TServiceEntity& AService);
    void Stop(TServiceEntity& AService);
    void Pause(TServiceEntity& AService);
    void Continue(TServiceEntity& AService);
    // Waits until a service in a pending state has left it (the wrapper's bounded wait);
    // the state is refreshed afterwards.
    void Settle(TServiceEntity& AService);
    // Whether the service is registered with the start type disabled.
    bool IsDisabled(TServiceEntity& AService);
    // The process the service runs in, as the manager reports it; 0 when none (stopped, not
    // registered, or a manager that does not say).
    std::uint32_t ProcessId(TServiceEntity& AService);

    // Runs the service's executable from the running program's folder with "/INSTALL /SILENT"
    // (or "/UNINSTALL /SILENT"), gives it a second and refreshes the state.
    void Install(TServiceEntity& AService);
    void Uninstall(TServiceEntity& AService);

    // Raises the available version of each of the suite's five services to what the
    // catalogue offers, when that is higher (compared unsigned): it never goes down.
    // Steerwell's version is not used (the control panel is no service).
    void UpdateAvailableVersions(const TLastVersionOfPrograms& AVersions);

    // The records, in registration order; the controller owns them.
    std::vector<std::unique_ptr<TServiceEntity>> Services;

    ~TServiceController() override = default;
    TServiceController(const TServiceController&) = delete;
    TServiceController& operator=(const TServiceController&) = delete;

private:
    friend TServiceController& ServiceController();
    TServiceController();

    void RegisterService(const std::string& AID, const std::string& AExeFileName, const std::string& AName,
                         const std::string& ADisplayName, const std::string& ADescription,
                         const std::string& ACategory);
    void AddService(std::unique_ptr<TServiceEntity> AService);
    void Launch(TServiceEntity& AService, const char* ASwitch);
};

// The one TServiceController of the process, created on first use.
TServiceController& ServiceController();

// Each is GetServices of its identifier.
TServiceEntity& FetchwellEntity();
TServiceEntity& DatawellEntity();
TServiceEntity& WatchwellEntity();
TServiceEntity& RenewellEntity();
TServiceEntity& RenewguardEntity();
TServiceEntity& TKSOAEntity();
TServiceEntity& FirebirdEntity();

// A Debug entry "Serviço <name>: <state text>" of the service's last state (not refreshed).
void LogServiceState(const Logger::TSender& ASender, const std::string& AMethod,
                     const TServiceEntity& AService, int AFlags = 0);

} // namespace Vanteo
