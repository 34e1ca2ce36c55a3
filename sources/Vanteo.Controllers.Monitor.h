// Watchwell's business: one visit of every point-of-sale database of the installation, the
// active companies of each with the versions of the programs installed on this computer,
// posted as one list to the maker's monitoring service. A controller lives for one run.
#pragma once

#include "Vanteo.Controllers.h"
#include "Vanteo.Entities.Config.h"
#include "Vanteo.Json.Empresa.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Vanteo {

class TQuery;
class TStrings;

class TMonitorController : public TCustomController {
public:
    explicit TMonitorController(TPersistent* AOwner);
    ~TMonitorController() override;
    TMonitorController(const TMonitorController&) = delete;
    TMonitorController& operator=(const TMonitorController&) = delete;
    const char* ClassName() const override { return "TMonitorController"; }

    // One collection and upload. True when every configured database was read and the
    // monitoring service accepted the list. An error of a database is logged and the others
    // are still read and what was read is posted (the run then answers false); an error that
    // ends the run (the configuration, an installation that cannot be found, databases of
    // which none could be read: then nothing is posted; the upload) is logged and answers
    // false. Only exceptions that are not the platform's errors pass on.
    bool DoExecute();

    // The companies collected so far, each identifier once, in the order they were added.
    TEmpresaJsonList Empresas;

    // What every company of the run carries alike: the versions of TKSOA (its executable and
    // the NFe layout of its TKSOA.INI) and of the suite's programs.
    struct TInstallationVersions {
        std::string TKSOA;
        std::string LayoutNFe;
        std::string Steerwell;
        std::string Datawell;
        std::string Fetchwell;
        std::string Watchwell;
        std::string Renewell;
        std::string Renewguard;
    };
    // Read at the first request of the run and kept for the rest of it; errors of the
    // service manager or of a file pass on (and the next request reads again).
    const TInstallationVersions& InstallationVersions();

private:
    // What a collection leaves to post: nothing, part of the installation, or all of it.
    enum class TCollected : std::uint8_t { Nothing, Part, All };
    // Every configured database in order. Nothing (logged) when the installation cannot be
    // found or databases are configured and none could be read; Part (logged) when some
    // could not. No database configured is a Warning and All: the empty list goes.
    TCollected CollectEmpresas();
    // A Warning naming the client library in use and every account other than the system's
    // own that can change it or a folder above it; nothing when no library was loaded.
    void WarnOfWritableClientLibrary();
    // Adds the active companies of one database; an error ends that database only. True
    // only when its statement ran to its end of data.
    bool SetEmpresa(const std::string& ADatabase);
    // The record of the query's current row.
    std::unique_ptr<TEmpresaJson> ReadEmpresa(TQuery& AQuery);
    // Keeps the record unless a record with its Id is already in the list.
    void AddEmpresas(std::unique_ptr<TEmpresaJson> AEmpresa);
    // A Warning when the kept record of ADiscarded's Id has another CNPJ.
    void WarnOfAnotherCompany(const TEmpresaJson& ADiscarded);
    // The command line the TKSOA service is registered with; empty when it is not.
    std::string GetTKSOABinaryPath();
    // The version of the TKSOA executable, and the NFe layout of the TKSOA.INI beside it;
    // empty texts when AExecutable is empty or has no folder.
    std::string GetVersaoTKSOA(const std::string& AExecutable);
    std::string GetVersaoLayoutNFe(const std::string& AExecutable);
    std::unique_ptr<TConfigEntity> GetConfig();
    // Posts Empresas; false (logged) when the service did not accept them.
    bool SendData();

    std::unordered_set<std::int32_t> FIds;
    std::optional<TInstallationVersions> FVersions;
};

// The statement of the active companies of a database, one line each; ASchemaVersionColumns
// chooses how the schema version is read (the version columns, else the last script's name).
void AddCompanyStatement(TStrings& ASQL, bool ASchemaVersionColumns);

} // namespace Vanteo
