#include "Vanteo.Core.Connection.h"

#include "Logger.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.Database.h"
#include "Vanteo.Utils.h"
#include "platform/Format.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>

namespace Vanteo {

namespace fb = platform::firebird;
using platform::Format;

namespace {

// Folders in which the Windows build looks for the client library of ordinary connections,
// in order. Unknown places are left out rather than guessed: an empty folder would mean the
// current one, where anyone could have put a library of that name.
std::vector<std::string> ClientLibraryFolders() {
    std::vector<std::string> folders;
    try {
        // The executable's folder, also when it is registered quoted and with arguments, as
        // installers register paths with blanks.
        std::string tksoa = DirectoryOf(ExecutablePathOf(TKSOAEntity().BinaryPath()));
        if (!tksoa.empty())
            folders.push_back(tksoa);
    } catch (const platform::Exception&) {
        // No service manager to ask: the other places still count.
    }
    if (!PosBinFolder().empty())
        folders.push_back(PosBinFolder());
    folders.push_back(ExecutableFolder());
    return folders;
}

// The candidate client libraries of a services action, in order, each only when it exists.
std::vector<std::string> ServiceLibraryCandidates() {
    const std::string& name = fb::ClientLibraryName();
    std::vector<std::string> candidates;
    auto addIfExists = [&](const std::string& APath) {
        if (platform::FileExists(APath) &&
            std::find(candidates.begin(), candidates.end(), APath) == candidates.end())
            candidates.push_back(APath);
    };
    // An unregistered TKSOA or an unknown installation gives no folder: never the current one.
    std::string tksoa = TKSOAEntity().Directory();
    if (!tksoa.empty())
        addIfExists(CombinePath(tksoa, name));
    if (!PosBinFolder().empty())
        addIfExists(PathInPosBin(name));
    addIfExists(CombinePath(ExecutableFolder(), name));
    std::string system = fb::SystemClientLibrary();
    if (!system.empty())
        candidates.push_back(system);
    return candidates;
}

} // namespace

// ---------------------------------------------------------------------------------------

void TStrings::Add(const std::string& ALine) {
    FLines.push_back(ALine);
    if (FOnChange)
        FOnChange();
}

void TStrings::Clear() {
    FLines.clear();
    if (FOnChange)
        FOnChange();
}

void TStrings::SetText(const std::string& AText) {
    FLines.clear();
    std::size_t from = 0;
    while (from < AText.size()) {
        std::size_t end = AText.find_first_of("\r\n", from);
        FLines.push_back(AText.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + (AText.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (FOnChange)
        FOnChange();
}

std::string TStrings::Text() const {
    std::string text;
    for (const std::string& line : FLines)
        text += line + "\r\n";
    return text;
}

// ---------------------------------------------------------------------------------------

std::string TranslateNamedParameters(const std::string& ASQL, std::vector<std::string>& ANames) {
    auto isNameStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto isNamePart = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    };
    std::string result;
    result.reserve(ASQL.size());
    std::size_t i = 0, n = ASQL.size();
    auto copyUntil = [&](std::size_t AEnd) {
        AEnd = std::min(AEnd, n);
        result.append(ASQL, i, AEnd - i);
        i = AEnd;
    };
    while (i < n) {
        char c = ASQL[i];
        if (c == '\'' || c == '"') {
            // A literal or quoted identifier; a doubled quote inside stays inside.
            std::size_t end = i + 1;
            while (end < n && !(ASQL[end] == c && (end + 1 >= n || ASQL[end + 1] != c)))
                end += ASQL[end] == c ? 2 : 1;
            copyUntil(end + 1);
        } else if ((c == 'q' || c == 'Q') && i + 2 < n && ASQL[i + 1] == '\'' &&
                   (i == 0 || !isNamePart(ASQL[i - 1]))) {
            // q'<x>...<x>': the literal ends at the closing delimiter followed by a quote.
            char open = ASQL[i + 2];
            char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open;
            std::size_t end = ASQL.find(std::string{close, '\''}, i + 3);
            copyUntil(end == std::string::npos ? n : end + 2);
        } else if (c == '-' && i + 1 < n && ASQL[i + 1] == '-') {
            copyUntil(ASQL.find('\n', i));
        } else if (c == '/' && i + 1 < n && ASQL[i + 1] == '*') {
            std::size_t end = ASQL.find("*/", i + 2);
            copyUntil(end == std::string::npos ? n : end + 2);
        } else if (c == ':' && i + 1 < n && isNameStart(ASQL[i + 1])) {
            std::size_t end = i + 1;
            while (end < n && isNamePart(ASQL[end]))
                ++end;
            ANames.push_back(platform::UpperCase(ASQL.substr(i + 1, end - i - 1)));
            result += '?';
            i = end;
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------

TFirebirdServices::TFirebirdServices(std::shared_ptr<const fb::TClientLibrary> AClient)
    : FClient(std::move(AClient)) {}

void TFirebirdServices::OnlineDB() {
    std::string manager = Host.empty() ? "service_mgr" : fb::ServerPart(Host, Port) + ":service_mgr";
    fb::BringDatabaseOnline(*FClient, manager, Database, Username, Password);
}

// ---------------------------------------------------------------------------------------

TConnection::TConnection(TPersistent* AOwner) : FOwner(AOwner) {
    ProviderName = "InterBase";
    SpecificOptions.push_back("CharSet=WIN1252");
    AutoCommit = false;
}

TConnection::TConnection(TPersistent* AOwner, const std::string& AServer, const std::string& ADatabase,
                         int APort, const std::string& AUsername, const std::string& APassword)
    : TConnection(AOwner) {
    Server = AServer;
    Database = ADatabase;
    Username = AUsername;
    Password = APassword;
    Port = APort;
}

TConnection::TConnection(TPersistent* AOwner, const std::string& ADatabase) : TConnection(AOwner) {
    TCredentialsConfigEntity credentials(nullptr);
    ConfigController().LoadCredentials(credentials);
    Server = DatabaseHostOf(ADatabase);
    Database = DatabasePathOf(ADatabase);
    Username = credentials.Username;
    Password = credentials.Password;
    Port = KDefaultDatabasePort;
}

TConnection::~TConnection() {
    Disconnect();
    // Users that outlive the connection no longer reach it.
    for (TTransaction* transaction : FTransactions)
        transaction->FDefaultConnection = nullptr;
    for (TQuery* query : FQueries)
        query->FConnection = nullptr;
}

std::string TConnection::CharSet() const {
    for (const std::string& option : SpecificOptions) {
        std::size_t equals = option.find('=');
        if (equals != std::string::npos && platform::SameText(option.substr(0, equals), "CharSet"))
            return option.substr(equals + 1);
    }
    return {};
}

std::string TConnection::ConnectionString() const {
    return Server.empty() ? Database : fb::ServerPart(Server, Port) + ":" + Database;
}

// Every candidate passed over is in the log with its reason: a file that is not there as a
// Debug entry (the usual case for all but one place), a refused one as a Warning.
const fb::TClientLibrary& TConnection::Client() {
    if (!FClient)
        FClient = fb::DefaultClientLibrary(ClientLibraryFolders, [this](const fb::TLoadNote& ANote) {
            switch (ANote.Kind) {
            case fb::TLoadNote::TKind::Missing:
                Logger::LogDebug(this, "Connect", "Biblioteca cliente ignorada: %s", {ANote.Text});
                break;
            case fb::TLoadNote::TKind::PassedOver:
                Logger::LogWarning(this, "Connect", "Biblioteca cliente ignorada: %s", {ANote.Text});
                break;
            case fb::TLoadNote::TKind::WeakerSearch:
                Logger::LogWarning(this, "Connect", "Biblioteca cliente carregada sem a busca segura: %s",
                                   {ANote.Text});
                break;
            }
        });
    return *FClient;
}

fb::THandle* TConnection::Handle() {
    if (!Connected())
        Connect();
    return &FHandle;
}

void TConnection::Connect() {
    if (Connected())
        return;
    const fb::TClientLibrary& client = Client();
    FHandle = fb::Attach(client, ConnectionString(), Username, Password, CharSet());
}

void TConnection::Disconnect() {
    if (!Connected())
        return;
    for (TQuery* query : FQueries)
        query->ConnectionClosing();
    for (TTransaction* transaction : FTransactions)
        transaction->ConnectionClosing();
    fb::Detach(*FClient, FHandle);
}

bool TConnection::IsOnline() {
    try {
        TQuery query(nullptr, this, "");
        query.SQL().Add("SELECT");
        query.SQL().Add("  MON$SHUTDOWN_MODE");
        query.SQL().Add("FROM");
        query.SQL().Add("  MON$DATABASE");
        query.Open();
        return !query.IsEmpty() && query.Fields(0).AsInteger() == 0;
    } catch (const platform::Exception&) {
        // An attachment a shutdown has cut is of no further use: the next use attaches anew.
        Disconnect();
        return false;
    }
}

void TConnection::Shutdown() {
    std::string tool = GetGfixFileName();
    // A bare name would be looked for in the current folder: that is no place of the server's.
    if (tool.find_first_of("\\/") == std::string::npos || !platform::FileExists(tool))
        throw platform::Exception(Format("GFIX não encontrado - %s", {tool}));
    std::string target = ConnectionString();
    if (target.empty() || target.front() == '-')
        throw EDatabaseError(Format("Invalid database name: %s", {target}));
    TCredentialsConfigEntity credentials(nullptr);
    ConfigController().LoadCredentials(credentials);
    const std::vector<std::string> arguments = {target, "-shut", "full", "-force", "0"};
    const platform::TEnvironmentAdditions environment = {{"ISC_USER", credentials.AdminUsername},
                                                         {"ISC_PASSWORD", credentials.AdminPassword}};
    for (int attempt = 1;; ++attempt) {
        platform::StartProgram(tool, arguments, environment);
        platform::Sleep(1000);
        if (attempt >= 5 || !IsOnline())
            break;
    }
}

void TConnection::Online() {
    RunServiceAction("Online", [](TFirebirdServices& AServices) { AServices.OnlineDB(); });
}

void TConnection::RunServiceAction(const std::string& ACommand,
                                   const std::function<void(TFirebirdServices&)>& AAction) {
    std::vector<std::string> candidates = ServiceLibraryCandidates();
    std::string errors;
    if (candidates.empty())
        errors = Format("  Não foi encontrado nenhum %s", {fb::ClientLibraryName()}) + "\r\n";
    TCredentialsConfigEntity credentials(nullptr);
    ConfigController().LoadCredentials(credentials);
    for (const std::string& candidate : candidates) {
        try {
            TFirebirdServices services(fb::TClientLibrary::Load(candidate));
            services.Host = Server;
            services.Database = Database;
            services.Port = Port;
            services.Username = credentials.AdminUsername;
            services.Password = credentials.AdminPassword;
            AAction(services);
            return;
        } catch (const platform::Exception& E) {
            errors += "  Erro ao executar utilizando o " + candidate + ": " + E.Message() + "\r\n";
        }
    }
    throw platform::Exception(Format("Erro ao executar o comando %s:\r\n%s", {ACommand, errors}));
}

// ---------------------------------------------------------------------------------------

TTransaction::TTransaction(TPersistent* AOwner) : FOwner(AOwner) {}

TTransaction::TTransaction(TPersistent* AOwner, TConnection* AConnection) : TTransaction(AOwner) {
    SetDefaultConnection(AConnection);
}

TTransaction::TTransaction(TPersistent* AOwner, const std::string& ADatabase) : TTransaction(AOwner) {
    FConnection = std::make_unique<TConnection>(this, ADatabase);
    SetDefaultConnection(FConnection.get());
}

TTransaction::~TTransaction() {
    if (Active())
        fb::AbandonTransaction(*FDefaultConnection->FClient, FHandle);
    SetDefaultConnection(nullptr);
    FConnection.reset();
}

void TTransaction::SetDefaultConnection(TConnection* AConnection) {
    if (AConnection == FDefaultConnection)
        return;
    if (Active())
        throw EDatabaseError("The connection of an active transaction cannot change");
    if (FDefaultConnection)
        std::erase(FDefaultConnection->FTransactions, this);
    FDefaultConnection = AConnection;
    if (FDefaultConnection)
        FDefaultConnection->FTransactions.push_back(this);
}

TConnection& TTransaction::Connection() const {
    if (!FDefaultConnection)
        throw EDatabaseError("TTransaction: no connection assigned");
    return *FDefaultConnection;
}

void TTransaction::StartTransaction() {
    if (Active())
        throw EDatabaseError("The transaction is already active");
    TConnection& connection = Connection();
    fb::THandle* database = connection.Handle();
    FHandle = fb::StartTransaction(*connection.FClient, database);
}

fb::THandle* TTransaction::Handle() {
    if (!Active())
        StartTransaction();
    return &FHandle;
}

void TTransaction::Commit() {
    if (!Active())
        throw EDatabaseError("The transaction is not active");
    fb::CommitTransaction(*FDefaultConnection->FClient, FHandle);
}

void TTransaction::Rollback() {
    if (!Active())
        throw EDatabaseError("The transaction is not active");
    fb::RollbackTransaction(*FDefaultConnection->FClient, FHandle);
}

void TTransaction::ConnectionClosing() {
    if (Active())
        fb::AbandonTransaction(*FDefaultConnection->FClient, FHandle);
}

// ---------------------------------------------------------------------------------------

TField::TField(fb::TStatement& AStatement, std::size_t AIndex, std::string AFieldName)
    : FStatement(AStatement), FIndex(AIndex), FFieldName(std::move(AFieldName)) {}

bool TField::IsNull() const {
    return FStatement.IsNull(FIndex);
}

std::int64_t TField::AsLargeInt() const {
    return FStatement.AsLargeInt(FIndex);
}

std::int32_t TField::AsInteger() const {
    std::int64_t value = AsLargeInt();
    if (value < INT32_MIN || value > INT32_MAX)
        throw platform::EConvertError(
            Format("The value %d of field '%s' does not fit an integer", {value, FFieldName}));
    return static_cast<std::int32_t>(value);
}

double TField::AsFloat() const {
    return FStatement.AsFloat(FIndex);
}

std::string TField::AsString() const {
    return FStatement.AsString(FIndex);
}

platform::TDateTime TField::AsDateTime() const {
    return FStatement.AsDateTime(FIndex);
}

bool TField::AsBoolean() const {
    return AsLargeInt() != 0;
}

// ---------------------------------------------------------------------------------------

TQuery::TQuery(TPersistent* AOwner) : FOwner(AOwner), FSQL([this] { SQLChanged(); }) {}

TQuery::TQuery(TPersistent* AOwner, const std::string& ADatabase, const std::string& ASQL) : TQuery(AOwner) {
    FOwnedConnection = std::make_unique<TConnection>(this, ADatabase);
    SetConnection(FOwnedConnection.get());
    FOwnedTransaction = std::make_unique<TTransaction>(this, FOwnedConnection.get());
    SetTransaction(FOwnedTransaction.get());
    FSQL.SetText(ASQL);
}

TQuery::TQuery(TPersistent* AOwner, TConnection* AConnection, const std::string& ASQL) : TQuery(AOwner) {
    SetConnection(AConnection);
    FOwnedTransaction = std::make_unique<TTransaction>(this, AConnection);
    SetTransaction(FOwnedTransaction.get());
    FSQL.SetText(ASQL);
}

TQuery::TQuery(TPersistent* AOwner, TTransaction* ATransaction, const std::string& ASQL) : TQuery(AOwner) {
    if (!ATransaction)
        throw platform::Exception("TQuery.Create - transaction nil");
    SetTransaction(ATransaction);
    SetConnection(ATransaction->DefaultConnection());
    FSQL.SetText(ASQL);
}

TQuery::~TQuery() {
    Close();
    Unprepare();
    SetConnection(nullptr);
    FOwnedTransaction.reset();
    FOwnedConnection.reset();
}

void TQuery::SetConnection(TConnection* AConnection) {
    if (AConnection == FConnection)
        return;
    Close();
    Unprepare();
    if (FConnection)
        std::erase(FConnection->FQueries, this);
    FConnection = AConnection;
    if (FConnection)
        FConnection->FQueries.push_back(this);
}

void TQuery::SetTransaction(TTransaction* ATransaction) {
    FTransaction = ATransaction;
    FUpdateTransaction = ATransaction;
}

void TQuery::SQLChanged() {
    Close();
    Unprepare();
    FMarkers.clear();
    if (FParamCheck)
        TranslateNamedParameters(FSQL.Text(), FMarkers);
    std::vector<TParam> params;
    for (const std::string& name : FMarkers) {
        if (std::any_of(params.begin(), params.end(), [&](const TParam& P) { return P.Name() == name; }))
            continue;
        auto kept =
            std::find_if(FParams.begin(), FParams.end(), [&](const TParam& P) { return P.Name() == name; });
        params.push_back(kept != FParams.end() ? *kept : TParam(name));
    }
    FParams = std::move(params);
}

void TQuery::SetParamCheck(bool AValue) {
    FParamCheck = AValue;
    SQLChanged();
}

TParam& TQuery::ParamByName(const std::string& AName) {
    for (TParam& param : FParams)
        if (platform::SameText(param.Name(), AName))
            return param;
    throw EDatabaseError(Format("Parameter '%s' not found", {AName}));
}

TConnection& TQuery::RequireConnection() const {
    if (!FConnection)
        throw EDatabaseError("TQuery: no connection assigned");
    return *FConnection;
}

TTransaction& TQuery::RequireTransaction() const {
    if (!FTransaction)
        throw EDatabaseError("TQuery: no transaction assigned");
    return *FTransaction;
}

void TQuery::Prepare() {
    if (FStatement)
        return;
    TConnection& connection = RequireConnection();
    TTransaction& transaction = RequireTransaction();
    std::vector<std::string> markers;
    std::string text = FParamCheck ? TranslateNamedParameters(FSQL.Text(), markers) : FSQL.Text();
    fb::THandle* database = connection.Handle();
    auto statement = std::make_unique<fb::TStatement>(connection.FClient, database, connection.CharSet(),
                                                      text, [&] { return transaction.Handle(); });
    if (static_cast<std::size_t>(statement->ParameterCount()) != FMarkers.size())
        throw EDatabaseError(Format("The statement has %d parameters where its text names %d",
                                    {statement->ParameterCount(), FMarkers.size()}));
    FStatement = std::move(statement);
    for (int i = 0; i < FStatement->ColumnCount(); ++i) {
        auto index = static_cast<std::size_t>(i);
        FFields.push_back(std::make_unique<TField>(*FStatement, index, FStatement->ColumnName(index)));
    }
}

void TQuery::Unprepare() {
    FFields.clear();
    FStatement.reset();
}

void TQuery::Execute(bool AOpenCursor) {
    Prepare();
    for (std::size_t i = 0; i < FMarkers.size(); ++i) {
        const TParam& param = ParamByName(FMarkers[i]);
        FStatement->Bind(i, param.Name(), param.Value());
    }
    FStatement->Execute(RequireTransaction().Handle(), AOpenCursor);
}

void TQuery::Open() {
    FOpen = false;
    Execute(true);
    FOpen = true;
}

void TQuery::ExecSQL() {
    Execute(false);
    if (RequireConnection().AutoCommit && InTransaction())
        Commit();
}

void TQuery::Close() {
    FOpen = false;
    if (FStatement)
        FStatement->CloseCursor();
}

bool TQuery::Active() const {
    return FOpen;
}

void TQuery::First() {
    // The cursor only moves forward: going back to the first row runs the statement again.
    if (!FOpen || FStatement->RowNumber() <= 1)
        return;
    Open();
}

void TQuery::Next() {
    if (FOpen && !FStatement->Eof())
        FStatement->Fetch();
}

bool TQuery::Eof() const {
    return !FOpen || FStatement->Eof();
}

bool TQuery::IsEmpty() const {
    return !FOpen || FStatement->RowNumber() == 0;
}

TField& TQuery::Fields(std::size_t AIndex) {
    if (AIndex >= FFields.size())
        throw platform::EListError(Format("List index out of bounds (%d)", {AIndex}));
    return *FFields[AIndex];
}

TField* TQuery::FindField(const std::string& AName) {
    for (const auto& field : FFields)
        if (platform::SameText(field->FieldName(), AName))
            return field.get();
    return nullptr;
}

TField& TQuery::FieldByName(const std::string& AName) {
    if (TField* field = FindField(AName))
        return *field;
    throw EDatabaseError(Format("Field '%s' not found", {AName}));
}

bool TQuery::InTransaction() const {
    return FUpdateTransaction && FUpdateTransaction->Active();
}

void TQuery::Commit() {
    if (!InTransaction())
        return;
    Close();
    FUpdateTransaction->Commit();
}

void TQuery::Rollback() {
    if (!InTransaction())
        return;
    Close();
    FUpdateTransaction->Rollback();
}

void TQuery::ConnectionClosing() {
    FOpen = false;
    if (FStatement) {
        FStatement->CloseCursor();
        FStatement->Forget();
    }
    Unprepare();
}

// ---------------------------------------------------------------------------------------

std::string GetGfixFileName() {
    std::string path = FirebirdEntity().BinaryPath();
    if (path.empty()) {
        // No registered server: the system's own tool, where the platform has one.
        std::string onPath = platform::firebird::ServerToolOnPath();
        if (!onPath.empty())
            return onPath;
    }
    if (!path.empty() && path.front() == '"') {
        path.erase(0, 1);
        std::size_t quote = path.find('"');
        if (quote == std::string::npos)
            throw platform::Exception("Erro ao obter o GFIX.EXE");
        path.resize(quote);
    }
    std::size_t separator = path.find_last_of("\\/");
    std::string folder = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
    return folder + platform::firebird::ServerToolName();
}

} // namespace Vanteo
