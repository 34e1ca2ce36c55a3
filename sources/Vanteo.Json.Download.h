// The answer of the update catalogue: for one installation, the suite's downloadable files
// (programs and data packages) with version, category and address, and the clients they
// are meant for.
#pragma once

#include "Vanteo.Json.JsonContracts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vanteo {

// One downloadable file.
class TArquivoJson : public TJsonContractBase {
public:
    const char* ClassName() const override { return "TArquivoJson"; }
    void DescribeFields(TJsonFields& AFields) override;
    static std::unique_ptr<TArquivoJson> FromJson(const std::string& AJson);

    std::int32_t ArquivoID = 0;
    std::string NomeArquivo;
    // Dotted version text.
    std::string Versao;
    std::string URL;
    std::string Hash;
    std::string InformacoesAdicionais;
    std::string DataCadastro;
    // For the suite's programs: "steerwell", "fetchwell", "datawell", "watchwell",
    // "renewell" or "renewguard".
    std::string Categoria;
    std::string UF;
};

// One client and the catalogue entries meant for it.
class TClienteJson : public TJsonContractBase {
public:
    const char* ClassName() const override { return "TClienteJson"; }
    void DescribeFields(TJsonFields& AFields) override;
    static std::unique_ptr<TClienteJson> FromJson(const std::string& AJson);

    std::string CNPJ;
    std::vector<std::int32_t> ArquivosID;
};

class TConteudoJson : public TJsonContractBase {
public:
    const char* ClassName() const override { return "TConteudoJson"; }
    void DescribeFields(TJsonFields& AFields) override;
    static std::unique_ptr<TConteudoJson> FromJson(const std::string& AJson);

    std::vector<std::unique_ptr<TArquivoJson>> Arquivos;
    std::vector<std::unique_ptr<TClienteJson>> Clientes;
};

// The whole answer.
class TDownloadJson : public TJsonContractBase {
public:
    const char* ClassName() const override { return "TDownloadJson"; }
    void DescribeFields(TJsonFields& AFields) override;
    static std::unique_ptr<TDownloadJson> FromJson(const std::string& AJson);

    std::int32_t Erro = 0;
    std::string Mensagem;
    // Null when the answer has no content.
    std::unique_ptr<TConteudoJson> Conteudo;
    std::string Data;
};

} // namespace Vanteo
