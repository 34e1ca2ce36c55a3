// The one row of PERFIL_REGISTRO that records a database's schema version: four numeric
// columns in newer databases, and in all of them the name of the last update script applied,
// whose first eight characters spell the same four parts.
#pragma once

#include "Vanteo.Entities.h"
#include "Vanteo.Utils.VersionInfo.h"

#include <cstdint>
#include <string>

namespace Vanteo {

class TPerfilRegistroEntity : public TCustomEntity {
public:
    explicit TPerfilRegistroEntity(TPersistent* AOwner) : TCustomEntity(AOwner) {}
    const char* ClassName() const override { return "TPerfilRegistroEntity"; }

    std::int32_t ID = 0;
    // Empty when the column does not exist.
    std::string UltimoScriptExecutado;
    // 0 when the columns do not exist; a value over 16 bits keeps its low 16 bits.
    std::uint16_t VersaoMajor = 0;
    std::uint16_t VersaoMinor = 0;
    std::uint16_t VersaoPatch = 0;
    std::uint16_t VersaoBuild = 0;

    // Whether any of the four version parts is not 0.
    bool ExistsVersionParts() const;
    // The version parts when any is set, otherwise the pairs of digits that begin
    // UltimoScriptExecutado; EConvertError "'%s' is not a valid integer value" for a pair
    // that is not a number.
    TVersionNumber Version() const;
};

} // namespace Vanteo
