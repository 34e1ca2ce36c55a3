// One company of the installation as the monitoring service receives it: the company's
// data from its database and the versions of the programs installed beside it.
#pragma once

#include "Vanteo.Json.JsonContracts.h"
#include "platform/System.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vanteo {

class TEmpresaJson : public TJsonContractBase {
public:
    const char* ClassName() const override { return "TEmpresaJson"; }
    // The members in this order are the payload's contract.
    void DescribeFields(TJsonFields& AFields) override;
    static std::unique_ptr<TEmpresaJson> FromJson(const std::string& AJson);

    std::int32_t Id = 0;
    // The computer's local time when the row was read (sent as held, marked Z).
    platform::TDateTime UltimaAtualizacaoDados;
    std::string RazaoSocial;
    std::string CNPJ;
    std::string IE;
    std::string Cidade;
    std::string UF;
    // The head-office/branch code as the database stores it.
    std::string MatrizFilial;
    std::string CNPJMatriz;
    std::string VersaoTKWIN;
    std::string VersaoTKSOA;
    std::string VersaoLayoutNFe;
    // Never filled: sent empty.
    std::string VersaoTKCDA;
    platform::TDateTime VencimentoIBPT;
    // Never filled: sent as the zero date-time.
    platform::TDateTime VencimentoTKWIN;
    std::string VersaoIBPT;
    std::string VersaoDatawell;
    std::string VersaoFetchwell;
    std::string VersaoWatchwell;
    std::string VersaoRenewell;
    std::string VersaoRenewguard;
    std::string VersaoSteerwell;
};

// The payload: the list envelope of the company records.
using TEmpresaJsonList = TJsonObjectList<TEmpresaJson>;

} // namespace Vanteo
