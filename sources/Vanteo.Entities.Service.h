// A service of the registry: what the suite knows of it and what it last saw of it.
#pragma once

#include "Vanteo.Entities.h"
#include "Vanteo.Enumerators.ServiceState.h"

#include <cstdint>
#include <string>

namespace Vanteo {

class TServiceEntity : public TCustomEntity {
public:
    explicit TServiceEntity(TPersistent* AOwner) : TCustomEntity(AOwner) {}
    const char* ClassName() const override { return "TServiceEntity"; }

    // The registry's identifier ("FETCHWELL"); compared exactly, letter case included.
    std::string ID;
    // The service name in the Service Control Manager.
    std::string Name;
    std::string DisplayName;
    std::string Description;
    TServiceState LastState = TServiceState::Unknown;
    // The executable's file name without folder; empty for the Firebird server.
    std::string ExeFileName;
    // Packed version; 0 when the executable is missing.
    std::int64_t LastCurrentVersion = 0;
    // Packed version; compared as unsigned.
    std::int64_t AvailableVersion = 0;
    // The update catalogue's category of the program's files; empty for non-suite services.
    std::string Category;
    // The registered command line; empty when the service is not registered.
    std::string LastBinaryPath;

    // Each of these refreshes the record through the registry first.
    TServiceState State();
    bool IsStopped();
    std::string BinaryPath();
    // The executable's path taken from the registered command line: without the quotes
    // and the arguments that follow a quoted path.
    std::string ExecutablePath();
    // The folder part of the registered command line, with its trailing separator; a
    // leading quote stays.
    std::string Directory();
    std::int64_t CurrentVersion();

    void Install();
    void Start();
    void Stop();
};

// The executable path in a registered command line (see TServiceEntity::ExecutablePath).
std::string ExecutablePathOf(const std::string& ABinaryPath);
// The folder part of a registered command line (see TServiceEntity::Directory).
std::string DirectoryOf(const std::string& ABinaryPath);

} // namespace Vanteo
