// What the update catalogue offers of the suite's programs: the highest version of each, read
// from the catalogue of the installation's head office.
#pragma once

#include "Vanteo.Enumerators.Environment.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Vanteo {

// Packed versions (major, minor, patch and build in 16 bits each, most significant first).
struct TLastVersionOfPrograms {
    std::uint64_t SteerwellVersion = 0;
    std::uint64_t FetchwellVersion = 0;
    std::uint64_t DatawellVersion = 0;
    std::uint64_t WatchwellVersion = 0;
    std::uint64_t RenewellVersion = 0;
    std::uint64_t RenewguardVersion = 0;

    // All six to 0.
    void Clear();
    // Reads the catalogue of AEnvironment for the head office of the default database and
    // keeps, per program, the highest version offered (catalogue categories "steerwell",
    // "fetchwell", "datawell", "watchwell", "renewell", "renewguard", letter case ignored).
    // Never raises: whatever goes wrong ends the reading and leaves what was found before
    // it, so an unreachable or unreadable catalogue gives all zeros.
    void Update(TEnvironment AEnvironment) noexcept;
    // The reading of Update, of an answer already at hand: all six to 0, then per program the
    // highest version AAnswer offers, with the same stops. Never raises. The monitoring side
    // reads with it what an installation would decide.
    void Read(const std::string& AAnswer) noexcept;
};

// Where Update takes the head office's CNPJ from (by default the configuration controller's
// look-up in the default database). Test seam: an empty function restores the default.
void SetCnpjMatrizSource(std::function<std::string()> ASource);

} // namespace Vanteo
