// The intervals of the suite's periodic tasks, in milliseconds.
#pragma once

#include "Vanteo.Entities.h"

#include <cstdint>

namespace Vanteo {

class TTimersConfigEntity : public TCustomEntity {
public:
    explicit TTimersConfigEntity(TPersistent* AOwner) : TCustomEntity(AOwner) {}
    const char* ClassName() const override { return "TTimersConfigEntity"; }

    std::uint32_t DownloadProgramInterval = 0;
    std::uint32_t DownloadDataInterval = 0;
    // Renewguard's install task.
    std::uint32_t InstallProgramInterval = 0;
    std::uint32_t UpdateTKWinInterval = 0;
    std::uint32_t UpdateCartaoInterval = 0;
    std::uint32_t UpdateIBPTInterval = 0;
    std::uint32_t UpdateTankora = 0;
    // Neither read from nor written to the file.
    std::uint32_t UpdateRizoruJson = 0;
    // Watchwell's upload task.
    std::uint32_t UploadDataInterval = 0;
    std::uint32_t ApplyPatchInterval = 0;
    std::uint32_t SaveBCwinInterval = 0;
    std::uint32_t UpdateBeneficiosInterval = 0;
    std::uint32_t ExecutarIntegracaoIpirangaInterval = 0;
    std::uint32_t EnviarEstoqueIpirangaInterval = 0;
    std::uint32_t EnviarVendasIpirangaInterval = 0;
    std::uint32_t EnviarFuncionariosIpirangaInterval = 0;
    std::uint32_t EnviarComprasIpirangaInterval = 0;
    std::uint32_t AtualizarStatusIpirangaInterval = 0;
    std::uint32_t UpdateAliquotasCombustiveisInterval = 0;
};

} // namespace Vanteo
