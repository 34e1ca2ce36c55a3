#include "Vanteo.DataAccess.PerfilRegistro.h"

#include "Logger.h"

#include <vector>

namespace Vanteo {

bool TPerfilRegistroDataAccess::ExistsPerfilField(const std::string& ADatabase, const std::string& AField) {
    TQuery query(nullptr, ADatabase, "");
    for (const char* line : {"SELECT", "  RDB$FIELD_NAME", "FROM", "  RDB$RELATION_FIELDS", "WHERE",
                             "  RDB$RELATION_NAME = :TABLE_NAME AND", "  RDB$FIELD_NAME = :FIELD_NAME"})
        query.SQL().Add(line);
    query.ParamByName("TABLE_NAME").SetAsString("PERFIL_REGISTRO");
    query.ParamByName("FIELD_NAME").SetAsString(AField);
    query.Open();
    bool exists = !query.IsEmpty();
    query.Close();
    return exists;
}

std::unique_ptr<TPerfilRegistroEntity>
TPerfilRegistroDataAccess::GetPerfilRegistro(const std::string& ADataBase) {
    TQuery query(nullptr, ADataBase, "");
    query.SQL().Clear();
    std::vector<std::string> columns = {"ID"};
    if (ExistsPerfilField(ADataBase, "VERSAO_MAJOR"))
        columns.insert(columns.end(), {"VERSAO_MAJOR", "VERSAO_MINOR", "VERSAO_PATCH", "VERSAO_BUILD"});
    if (ExistsPerfilField(ADataBase, "ULTIMO_SCRIPT_EXECUTADO"))
        columns.push_back("ULTIMO_SCRIPT_EXECUTADO");
    query.SQL().Add("SELECT");
    for (std::size_t i = 0; i < columns.size(); ++i)
        query.SQL().Add("  " + columns[i] + (i + 1 < columns.size() ? "," : ""));
    query.SQL().Add("FROM");
    query.SQL().Add("  PERFIL_REGISTRO");
    try {
        query.Open();
        return query.IsEmpty() ? nullptr : ReadPerfilRegistro(query);
    } catch (const platform::Exception& E) {
        Logger::LogError(this, "GetPerfilRegistro", E);
        return nullptr;
    }
}

std::unique_ptr<TPerfilRegistroEntity> TPerfilRegistroDataAccess::ReadPerfilRegistro(TQuery& AQuery) {
    if (AQuery.IsEmpty())
        return nullptr;
    auto entity = std::make_unique<TPerfilRegistroEntity>(nullptr);
    entity->ID = AQuery.FieldByName("ID").AsInteger();
    if (AQuery.FindField("VERSAO_MAJOR")) {
        // A value over 16 bits keeps its low 16 bits.
        entity->VersaoMajor = static_cast<std::uint16_t>(AQuery.FieldByName("VERSAO_MAJOR").AsInteger());
        entity->VersaoMinor = static_cast<std::uint16_t>(AQuery.FieldByName("VERSAO_MINOR").AsInteger());
        entity->VersaoPatch = static_cast<std::uint16_t>(AQuery.FieldByName("VERSAO_PATCH").AsInteger());
        entity->VersaoBuild = static_cast<std::uint16_t>(AQuery.FieldByName("VERSAO_BUILD").AsInteger());
    }
    if (TField* script = AQuery.FindField("ULTIMO_SCRIPT_EXECUTADO"))
        entity->UltimoScriptExecutado = script->AsString();
    return entity;
}

} // namespace Vanteo
