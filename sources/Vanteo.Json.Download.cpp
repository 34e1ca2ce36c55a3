/*
 * Binds the members of the catalogue's answer to their JSON names, so that one description serves
 * both writing and reading. Each DescribeFields hands out pointers into its own object, which must
 * outlive the field list. Nested objects and arrays are given as slots, through which the reader
 * clears, creates and appends items while it descends from the whole answer to the single file.
 */
#include "Vanteo.Json.Download.h"

namespace Vanteo {

void TArquivoJson::DescribeFields(TJsonFields& AFields) {
    AFields.push_back({"FArquivoID", "arquivoid", &ArquivoID});
    AFields.push_back({"FNomeArquivo", "nomearquivo", &NomeArquivo});
    AFields.push_back({"FVersao", "versao", &Versao});
    AFields.push_back({"FURL", "url", &URL});
    AFields.push_back({"FHash", "hash", &Hash});
    AFields.push_back({"FInformacoesAdicionais", "informacoesadicionais", &InformacoesAdicionais});
    AFields.push_back({"FDataCadastro", "datacadastro", &DataCadastro});
    AFields.push_back({"FCategoria", "categoria", &Categoria});
    AFields.push_back({"FUF", "uf", &UF});
}

std::unique_ptr<TArquivoJson> TArquivoJson::FromJson(const std::string& AJson) {
    return CreateContract<TArquivoJson>(AJson);
}

void TClienteJson::DescribeFields(TJsonFields& AFields) {
    AFields.push_back({"FCNPJ", "cnpj", &CNPJ});
    AFields.push_back({"FArquivosID", "arquivosId", &ArquivosID});
}

std::unique_ptr<TClienteJson> TClienteJson::FromJson(const std::string& AJson) {
    return CreateContract<TClienteJson>(AJson);
}

void TConteudoJson::DescribeFields(TJsonFields& AFields) {
    AFields.push_back({"FArquivos", "arquivos", ObjectArraySlot(Arquivos)});
    AFields.push_back({"FClientes", "clientes", ObjectArraySlot(Clientes)});
}

std::unique_ptr<TConteudoJson> TConteudoJson::FromJson(const std::string& AJson) {
    return CreateContract<TConteudoJson>(AJson);
}

void TDownloadJson::DescribeFields(TJsonFields& AFields) {
    AFields.push_back({"FErro", "erro", &Erro});
    AFields.push_back({"FMensagem", "mensagem", &Mensagem});
    // An empty Conteudo is written as null; on reading, null clears it and an object creates it
    // before its members are filled.
    AFields.push_back({"FConteudo", "conteudo", ObjectSlot(Conteudo)});
    AFields.push_back({"FData", "data", &Data});
}

std::unique_ptr<TDownloadJson> TDownloadJson::FromJson(const std::string& AJson) {
    return CreateContract<TDownloadJson>(AJson);
}

} // namespace Vanteo
