/*
 * Describes one company record to the JSON writer and reader, each member under a fixed payload
 * name. The writer emits members in the order they are pushed here, while the reader finds them by
 * name, so the order of incoming text does not matter. The entries point into this object and are
 * valid while it lives.
 */
#include "Vanteo.Json.Empresa.h"

namespace Vanteo {

void TEmpresaJson::DescribeFields(TJsonFields& AFields) {
    // The names follow no single pattern (empresaId beside razao_social), so each is spelled out;
    // changing a text changes the payload.
    AFields.push_back({"FId", "empresaId", &Id});
    AFields.push_back(
        {"FUltimaAtualizacaoDados", "data_horario_ultima_atualizacao_dados", &UltimaAtualizacaoDados});
    AFields.push_back({"FRazaoSocial", "razao_social", &RazaoSocial});
    AFields.push_back({"FCNPJ", "cnpj", &CNPJ});
    AFields.push_back({"FIE", "ie", &IE});
    AFields.push_back({"FCidade", "cidade", &Cidade});
    AFields.push_back({"FUF", "uf", &UF});
    AFields.push_back({"FMatrizFilial", "matriz_filial", &MatrizFilial});
    AFields.push_back({"FCNPJMatriz", "cnpj_matriz", &CNPJMatriz});
    AFields.push_back({"FVersaoTKWIN", "versao_tkwin", &VersaoTKWIN});
    AFields.push_back({"FVersaoTKSOA", "versao_tksoa", &VersaoTKSOA});
    AFields.push_back({"FVersaoLayoutNFe", "versao_layout_nfe", &VersaoLayoutNFe});
    AFields.push_back({"FVersaoTKCDA", "versao_tkcda", &VersaoTKCDA});
    // Dates travel as quoted text; null is read as a default date-time, while an empty string
    // raises a conversion error.
    AFields.push_back({"FVencimentoIBPT", "data_vencimento_ibpt", &VencimentoIBPT});
    AFields.push_back({"FVencimentoTKWIN", "data_vencimento_tkwin", &VencimentoTKWIN});
    AFields.push_back({"FVersaoIBPT", "versao_ibpt", &VersaoIBPT});
    AFields.push_back({"FVersaoDatawell", "versao_datawell", &VersaoDatawell});
    AFields.push_back({"FVersaoFetchwell", "versao_fetchwell", &VersaoFetchwell});
    AFields.push_back({"FVersaoWatchwell", "versao_watchwell", &VersaoWatchwell});
    AFields.push_back({"FVersaoRenewell", "versao_renewell", &VersaoRenewell});
    AFields.push_back({"FVersaoRenewguard", "versao_renewguard", &VersaoRenewguard});
    AFields.push_back({"FVersaoSteerwell", "versao_steerwell", &VersaoSteerwell});
}

std::unique_ptr<TEmpresaJson> TEmpresaJson::FromJson(const std::string& AJson) {
    return CreateContract<TEmpresaJson>(AJson);
}

} // namespace Vanteo
