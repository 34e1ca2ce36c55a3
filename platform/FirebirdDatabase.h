// The machinery under the system's connection, transaction and query classes, over the
// client library's flat API (FirebirdClient.h): attaching to a database, starting and ending
// transactions, a prepared statement with its descriptor areas, parameter binding, fetching
// and the decoding of its column values, and the services action that brings a database
// online.
//
// Why here: it is the client interface that the data-access library stood for, not the
// system's own logic; the system's classes (TConnection, TTransaction, TQuery) keep their
// settings, ownership and named parameters and hand this layer handles and texts.
//
// Text is UTF-8 in the program and in the connection's character set at the client: the
// conversion happens here. NULL reads as the empty text, 0 or the zero date-time.
#pragma once

#include "platform/FirebirdClient.h"
#include "platform/System.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::firebird {

// The "server[/port]" part of what the client is given; the port is added only when it is
// not the default and the server text does not name one itself.
inline constexpr int KDefaultPort = 3050;
std::string ServerPart(const std::string& AServer, int APort);

// Attaches to ATarget ("server[/port]:database", or a bare database) with an account and the
// character set of all text (none when empty), in dialect 3, waiting a bounded time for the
// server. EFirebirdError with the server's reason; EDatabaseError for a setting too long.
THandle Attach(const TClientLibrary& AClient, const std::string& ATarget, const std::string& AUsername,
               const std::string& APassword, const std::string& ACharSet);
// Detaches; an attachment the server has already dropped is gone either way. Never raises.
void Detach(const TClientLibrary& AClient, THandle& AHandle);

// Starts a transaction (read committed, waiting a bounded time for locks) on an attachment.
THandle StartTransaction(const TClientLibrary& AClient, THandle* ADatabase);
void CommitTransaction(const TClientLibrary& AClient, THandle& AHandle);
void RollbackTransaction(const TClientLibrary& AClient, THandle& AHandle);
// Rolls back and forgets the handle whatever the client answers (the attachment is going).
void AbandonTransaction(const TClientLibrary& AClient, THandle& AHandle);

// The "properties" services action that returns a shut-down database to normal operation on
// the server's service manager AManager ("service_mgr", or "server[/port]:service_mgr");
// waits until the server has done it. EFirebirdError with the server's reason.
void BringDatabaseOnline(const TClientLibrary& AClient, const std::string& AManager,
                         const std::string& ADatabase, const std::string& AUsername,
                         const std::string& APassword);

// A parameter's value: NULL, an integer (which the server converts to the parameter's type)
// or a text.
using TParamValue = std::variant<std::monostate, std::int64_t, std::string>;

// An XSQLDA with room for a number of columns, 8-byte aligned as its pointers need.
class TSqlda {
public:
    TSqlda() { Resize(1); }
    void Resize(int ACount);
    XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(FStorage.data()); }
    const XSQLDA* Get() const { return reinterpret_cast<const XSQLDA*>(FStorage.data()); }
    int Count() const { return Get()->sqld; }
    bool Fits() const { return Get()->sqld <= Get()->sqln; }
    XSQLVAR& Var(std::size_t AIndex) { return Get()->sqlvar[AIndex]; }
    const XSQLVAR& Var(std::size_t AIndex) const { return Get()->sqlvar[AIndex]; }

private:
    std::vector<std::uint64_t> FStorage;
};

// One prepared statement: its handle, the descriptions and buffers of its parameters and
// columns, and where its cursor is. The attachment it was prepared on must outlive it, or
// Forget it first.
class TStatement {
public:
    // Prepares ASQL (UTF-8; "?" markers) on ADatabase in the transaction AStartTransaction
    // answers (asked only once the statement's text has been accepted).
    TStatement(std::shared_ptr<const TClientLibrary> AClient, THandle* ADatabase, std::string ACharSet,
               const std::string& ASQL, const std::function<THandle*()>& AStartTransaction);
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    int ParameterCount() const { return FIn.Count(); }
    int ColumnCount() const { return FOut.Count(); }
    std::string ColumnName(std::size_t AIndex) const;
    bool ReturnsRows() const { return FType == StmtSelect || FType == StmtSelectForUpdate; }

    void Bind(std::size_t AIndex, const std::string& AName, const TParamValue& AValue);
    // Runs the statement in ATransaction; with AOpenCursor a statement that returns rows is on
    // its first row (or at its end) afterwards.
    void Execute(THandle* ATransaction, bool AOpenCursor);
    // Moves to the next row; false at the end.
    bool Fetch();
    void CloseCursor();
    // The attachment is going: the handle is no longer ours to free.
    void Forget() { FHandle = 0; }

    bool Eof() const { return FEof; }
    std::size_t RowNumber() const { return FRowNumber; }

    // The current row's values, by column. Integers, fixed-point numbers (rounded), booleans
    // and texts holding an integer read as integers; EConvertError names the column for
    // anything else. Texts are CHAR values without their trailing blanks, numbers in decimal,
    // dates as yyyy-mm-dd, times as hh:nn:ss (.zzz when there are milliseconds), timestamps as
    // both joined by a blank, text blobs whole.
    bool IsNull(std::size_t AIndex) const;
    std::int64_t AsLargeInt(std::size_t AIndex) const;
    double AsFloat(std::size_t AIndex) const;
    std::string AsString(std::size_t AIndex) const;
    TDateTime AsDateTime(std::size_t AIndex) const;

private:
    void Prepare(THandle* ATransaction, const std::string& AText);
    void Drop();
    void Describe();
    void AllocateColumns();
    std::string Text(std::size_t AIndex) const;
    std::string BlobText(std::size_t AIndex) const;
    const XSQLVAR& Column(std::size_t AIndex) const { return FOut.Var(AIndex); }
    const TClientLibrary& Client() const { return *FClient; }
    void Check(const TStatusVector& AStatus) const { FClient->Check(AStatus); }

    std::shared_ptr<const TClientLibrary> FClient;
    THandle* FDatabase;
    std::string FCharSet;
    THandle FHandle = 0;
    THandle* FTransactionHandle = nullptr;
    std::int32_t FType = 0;
    TSqlda FIn;
    TSqlda FOut;
    std::vector<std::vector<std::uint64_t>> FInData;
    std::vector<std::int16_t> FInNulls;
    std::vector<std::vector<std::uint64_t>> FOutData;
    std::vector<std::int16_t> FOutNulls;
    bool FCursorOpen = false;
    bool FEof = true;
    std::size_t FRowNumber = 0;
};

} // namespace platform::firebird
