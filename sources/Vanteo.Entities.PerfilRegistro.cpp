#include "Vanteo.Entities.PerfilRegistro.h"

#include "platform/Convert.h"

namespace Vanteo {

namespace {

// Characters AFrom to AFrom+1 (counting from 1) of the script name; shorter or empty past its end.
std::uint16_t ScriptPart(const std::string& AScript, std::size_t AFrom) {
    std::string piece = AFrom - 1 < AScript.size() ? AScript.substr(AFrom - 1, 2) : std::string();
    return static_cast<std::uint16_t>(platform::StrToInt(piece));
}

} // namespace

bool TPerfilRegistroEntity::ExistsVersionParts() const {
    return VersaoMajor != 0 || VersaoMinor != 0 || VersaoPatch != 0 || VersaoBuild != 0;
}

TVersionNumber TPerfilRegistroEntity::Version() const {
    TVersionNumber version;
    if (ExistsVersionParts()) {
        version.SetMajor(VersaoMajor);
        version.SetMinor(VersaoMinor);
        version.SetPatch(VersaoPatch);
        version.SetBuild(VersaoBuild);
        return version;
    }
    version.SetMajor(ScriptPart(UltimoScriptExecutado, 1));
    version.SetMinor(ScriptPart(UltimoScriptExecutado, 3));
    version.SetPatch(ScriptPart(UltimoScriptExecutado, 5));
    version.SetBuild(ScriptPart(UltimoScriptExecutado, 7));
    return version;
}

} // namespace Vanteo
