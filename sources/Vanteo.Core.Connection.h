// Connections, transactions and queries on the point-of-sale Firebird databases, with the
// system's fixed settings: character set WIN1252, no auto-commit, port 3050 and the
// configured account when built from a location text ("host:path"). Every read and write
// of those databases goes through these classes.
//
// Text is UTF-8 inside the program and WIN1252 in the database; the conversion happens in
// the statement machinery below these classes (platform/FirebirdDatabase.h).
// SQL texts name their parameters ":NAME"; a name may appear several times and is bound at
// every place. NULL reads as the empty text, 0 or the zero date-time.
//
// Ownership: a connection or transaction a constructor creates belongs to the object that
// created it and goes with it; one passed in is only used. A connection opens on first use
// and closes when freed (ending its transactions first: what was not committed is rolled back).
#pragma once

#include "Vanteo.Entities.h"
#include "platform/FirebirdDatabase.h"
#include "platform/System.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Vanteo {

using platform::EDatabaseError;
using platform::EFirebirdError;

class TConnection;
class TTransaction;
class TQuery;

// The port of a connection built from a location text.
inline constexpr int KDefaultDatabasePort = platform::firebird::KDefaultPort;

// Lines of text joined with line breaks, telling their owner when they change.
class TStrings {
public:
    explicit TStrings(std::function<void()> AOnChange = {}) : FOnChange(std::move(AOnChange)) {}
    void Add(const std::string& ALine);
    void Clear();
    void SetText(const std::string& AText);
    // The lines joined with "\r\n".
    std::string Text() const;
    std::size_t Count() const { return FLines.size(); }
    const std::string& operator[](std::size_t AIndex) const { return FLines.at(AIndex); }
    const std::vector<std::string>& Lines() const { return FLines; }

private:
    std::vector<std::string> FLines;
    std::function<void()> FOnChange;
};

// The Firebird services interface of one client library, as the "bring database online"
// action needs it.
class TFirebirdServices {
public:
    explicit TFirebirdServices(std::shared_ptr<const platform::firebird::TClientLibrary> AClient);
    std::string Host;
    std::string Database;
    int Port = KDefaultDatabasePort;
    std::string Username;
    std::string Password;
    // The "properties" action that returns a shut-down database to normal operation; waits
    // until the server has done it. Raises EFirebirdError with the server's reason.
    void OnlineDB();
    const platform::firebird::TClientLibrary& Client() const { return *FClient; }

private:
    std::shared_ptr<const platform::firebird::TClientLibrary> FClient;
};

class TConnection : public TPersistent {
public:
    explicit TConnection(TPersistent* AOwner);
    TConnection(TPersistent* AOwner, const std::string& AServer, const std::string& ADatabase, int APort,
                const std::string& AUsername, const std::string& APassword);
    // From a location text: its host and path, port 3050 and the configured account.
    TConnection(TPersistent* AOwner, const std::string& ADatabase);
    ~TConnection() override;
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    const char* ClassName() const override { return "TConnection"; }
    TPersistent* GetOwner() const override { return FOwner; }

    // The fixed settings.
    std::string ProviderName;
    // "name=value" pairs of the provider; "CharSet" chooses the character set of all text.
    std::vector<std::string> SpecificOptions;
    bool AutoCommit = true;
    bool LoginPrompt = false;
    std::string Server;
    std::string Database;
    int Port = KDefaultDatabasePort;
    std::string Username;
    std::string Password;

    bool Connected() const { return FHandle != 0; }
    // Attaches to the database (done by itself on first use); EFirebirdError when it cannot.
    void Connect();
    // Ends every transaction on the connection (rolling back what is active) and detaches.
    void Disconnect();

    // Whether the database is attached and not shut down; never raises, never logs.
    bool IsOnline();
    // Shuts the database down (full, forced) with the server's tool, at most five tries.
    void Shutdown();
    // Brings a shut-down database online through the Firebird services interface.
    void Online();

    // The character set of all text on this connection ("WIN1252").
    std::string CharSet() const;
    // What the client is given: "server[/port]:database", or the bare database without server.
    std::string ConnectionString() const;
    // The connection's client library (the process's ordinary one); EDatabaseError when none.
    const platform::firebird::TClientLibrary& Client();
    // The attachment handle, attaching first when needed.
    platform::firebird::THandle* Handle();

private:
    friend class TTransaction;
    friend class TQuery;
    void RunServiceAction(const std::string& ACommand,
                          const std::function<void(TFirebirdServices&)>& AAction);

    TPersistent* FOwner;
    std::shared_ptr<const platform::firebird::TClientLibrary> FClient;
    platform::firebird::THandle FHandle = 0;
    // Transactions and queries that use the attachment: told before it goes.
    std::vector<TTransaction*> FTransactions;
    std::vector<TQuery*> FQueries;
};

class TTransaction : public TPersistent {
public:
    explicit TTransaction(TPersistent* AOwner);
    // On a connection the caller owns.
    TTransaction(TPersistent* AOwner, TConnection* AConnection);
    // On a connection of its own, built from a location text and freed with the transaction.
    TTransaction(TPersistent* AOwner, const std::string& ADatabase);
    ~TTransaction() override;
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    const char* ClassName() const override { return "TTransaction"; }
    TPersistent* GetOwner() const override { return FOwner; }

    TConnection* DefaultConnection() const { return FDefaultConnection; }
    void SetDefaultConnection(TConnection* AConnection);

    bool Active() const { return FHandle != 0; }
    // Starts the transaction (read committed, waiting at most a bounded time for locks).
    void StartTransaction();
    void Commit();
    void Rollback();

    // The transaction handle, starting the transaction first when needed.
    platform::firebird::THandle* Handle();

private:
    friend class TConnection;
    // The connection is going: roll back what is active and forget the handle.
    void ConnectionClosing();
    TConnection& Connection() const;

    TPersistent* FOwner;
    std::unique_ptr<TConnection> FConnection;
    TConnection* FDefaultConnection = nullptr;
    platform::firebird::THandle FHandle = 0;
};

// One column of the current row.
class TField {
public:
    TField(platform::firebird::TStatement& AStatement, std::size_t AIndex, std::string AFieldName);
    const std::string& FieldName() const { return FFieldName; }
    bool IsNull() const;
    // Integers, fixed-point numbers (rounded), booleans and texts holding an integer.
    // EConvertError for anything else or a value outside 32 bits.
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    double AsFloat() const;
    // Texts (CHAR values without their trailing blanks), numbers in decimal, dates as
    // yyyy-mm-dd, times as hh:nn:ss (.zzz when there are milliseconds), timestamps as both
    // joined by a blank, text blobs whole.
    std::string AsString() const;
    // Dates, times and timestamps; EConvertError for anything else.
    platform::TDateTime AsDateTime() const;
    bool AsBoolean() const;

private:
    platform::firebird::TStatement& FStatement;
    std::size_t FIndex;
    std::string FFieldName;
};

// A named parameter: NULL until it is given a value.
class TParam {
public:
    explicit TParam(std::string AName) : FName(std::move(AName)) {}
    const std::string& Name() const { return FName; }
    void SetAsInteger(std::int64_t AValue) { FValue = AValue; }
    void SetAsString(const std::string& AValue) { FValue = AValue; }
    void Clear() { FValue = std::monostate(); }
    bool IsNull() const { return std::holds_alternative<std::monostate>(FValue); }
    const platform::firebird::TParamValue& Value() const { return FValue; }

private:
    std::string FName;
    platform::firebird::TParamValue FValue;
};

// Turns the ":NAME" parameters of ASQL into the client's "?" markers, outside string
// literals, quoted identifiers and comments. ANames receives the name of each marker in
// order (upper case; a name used twice appears twice).
std::string TranslateNamedParameters(const std::string& ASQL, std::vector<std::string>& ANames);

class TQuery : public TPersistent {
public:
    explicit TQuery(TPersistent* AOwner);
    // On a connection and a transaction of its own, built from a location text.
    TQuery(TPersistent* AOwner, const std::string& ADatabase, const std::string& ASQL);
    // On the caller's connection, with a transaction of its own.
    TQuery(TPersistent* AOwner, TConnection* AConnection, const std::string& ASQL);
    // On the caller's transaction and its connection; a null transaction raises
    // "TQuery.Create - transaction nil".
    TQuery(TPersistent* AOwner, TTransaction* ATransaction, const std::string& ASQL);
    ~TQuery() override;
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;
    const char* ClassName() const override { return "TQuery"; }
    TPersistent* GetOwner() const override { return FOwner; }

    TConnection* Connection() const { return FConnection; }
    void SetConnection(TConnection* AConnection);
    TTransaction* Transaction() const { return FTransaction; }
    void SetTransaction(TTransaction* ATransaction);
    TTransaction* UpdateTransaction() const { return FUpdateTransaction; }
    void SetUpdateTransaction(TTransaction* ATransaction) { FUpdateTransaction = ATransaction; }

    // The statement; changing it closes the query and rebuilds the parameters.
    TStrings& SQL() { return FSQL; }
    // Whether ":NAME" markers are parameters (the default) or sent as written.
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool AValue);
    // The parameter of that name (letter case ignored); EDatabaseError when there is none.
    TParam& ParamByName(const std::string& AName);
    const std::vector<TParam>& Params() const { return FParams; }

    // Runs the statement and moves to the first row of its result.
    void Open();
    // Runs a statement that returns no rows.
    void ExecSQL();
    void Close();
    bool Active() const;

    void First();
    void Next();
    bool Eof() const;
    bool IsEmpty() const;

    std::size_t FieldCount() const { return FFields.size(); }
    TField& Fields(std::size_t AIndex);
    // Letter case ignored; EDatabaseError "Field 'X' not found" when absent.
    TField& FieldByName(const std::string& AName);
    TField* FindField(const std::string& AName);

    // Whether the update transaction is active; Commit and Rollback do nothing otherwise.
    bool InTransaction() const;
    void Commit();
    void Rollback();

private:
    friend class TConnection;
    void SQLChanged();
    void Prepare();
    void Unprepare();
    void Execute(bool AOpenCursor);
    // The connection is going: forget the statement.
    void ConnectionClosing();
    TConnection& RequireConnection() const;
    TTransaction& RequireTransaction() const;

    TPersistent* FOwner;
    std::unique_ptr<TConnection> FOwnedConnection;
    std::unique_ptr<TTransaction> FOwnedTransaction;
    TConnection* FConnection = nullptr;
    TTransaction* FTransaction = nullptr;
    TTransaction* FUpdateTransaction = nullptr;
    TStrings FSQL;
    bool FParamCheck = true;
    bool FOpen = false;
    std::vector<TParam> FParams;
    std::vector<std::string> FMarkers;
    std::unique_ptr<platform::firebird::TStatement> FStatement;
    std::vector<std::unique_ptr<TField>> FFields;
};

// The full path of the server's command-line tool (GFIX.EXE) from the registered Firebird
// service: the folder of its executable and the tool's name. Raises "Erro ao obter o
// GFIX.EXE" for a registration whose opening quote is never closed.
std::string GetGfixFileName();

} // namespace Vanteo
