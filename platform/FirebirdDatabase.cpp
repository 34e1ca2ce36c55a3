#include "platform/FirebirdDatabase.h"

#include "platform/Convert.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace platform::firebird {

namespace {

// Connections wait this long for the server before giving up, in seconds.
constexpr char KConnectTimeout = 30;
// Services actions wait this long for the server's answer, in seconds.
constexpr std::int32_t KServiceTimeout = 60;

void AppendItem(std::string& ABlock, char ATag, const std::string& AValue) {
    if (AValue.size() > 255)
        throw EDatabaseError("A connection setting is longer than 255 characters");
    ABlock += ATag;
    ABlock += static_cast<char>(AValue.size());
    ABlock += AValue;
}

void AppendLittleEndian(std::string& ABlock, std::uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i)
        ABlock += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

bool IsAscii(const std::string& AText) {
    return std::all_of(AText.begin(), AText.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Text between the program (UTF-8) and the client (the connection's character set).
std::string ToClientText(const std::string& ACharSet, const std::string& AText) {
    return SameText(ACharSet, "WIN1252") ? Utf8ToWin1252(AText) : AText;
}

std::string FromClientText(const std::string& ACharSet, std::string_view AText) {
    return SameText(ACharSet, "WIN1252") ? Win1252ToUtf8(AText) : std::string(AText);
}

// A day number of the client (days since 17 November 1858) as a calendar date.
void DecodeDate(ISC_DATE ADate, TDateTime& AResult) {
    // Days since 1 March of year 0, then the civil calendar in eras of 400 years.
    std::int64_t z = static_cast<std::int64_t>(ADate) - 40587 + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    AResult.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    AResult.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    AResult.Year = static_cast<int>(yoe + era * 400 + (AResult.Month <= 2 ? 1 : 0));
}

void DecodeTime(ISC_TIME ATime, TDateTime& AResult) {
    std::uint32_t milliseconds = ATime / 10;
    AResult.Hour = static_cast<int>(milliseconds / 3600000);
    AResult.Minute = static_cast<int>(milliseconds / 60000 % 60);
    AResult.Second = static_cast<int>(milliseconds / 1000 % 60);
    AResult.Millisecond = static_cast<int>(milliseconds % 1000);
}

std::string DateText(const TDateTime& AValue) {
    return Format("%.4d-%.2d-%.2d", {AValue.Year, AValue.Month, AValue.Day});
}

std::string TimeText(const TDateTime& AValue) {
    std::string text = Format("%.2d:%.2d:%.2d", {AValue.Hour, AValue.Minute, AValue.Second});
    return AValue.Millisecond ? text + Format(".%.3d", {AValue.Millisecond}) : text;
}

// Room for one value of a column's type, or none for a type this layer does not read. Text of
// length 0 is legal (SELECT '' ...): it needs no room.
std::optional<std::size_t> DataSize(const XSQLVAR& AVar) {
    switch (AVar.sqltype & ~1) {
    case SqlText:
        return static_cast<std::size_t>(std::max<int>(AVar.sqllen, 0));
    case SqlVarying:
        return static_cast<std::size_t>(std::max<int>(AVar.sqllen, 0)) + 2;
    case SqlShort:
        return 2;
    case SqlLong:
    case SqlFloat:
    case SqlTypeDate:
    case SqlTypeTime:
        return 4;
    case SqlInt64:
    case SqlDouble:
    case SqlDFloat:
    case SqlTimestamp:
    case SqlBlob:
    case SqlArray:
    case SqlQuad:
        return 8;
    case SqlBoolean:
        return 1;
    case SqlNull:
        return 0;
    }
    return std::nullopt;
}

template <typename T> T Read(const char* AData) {
    T value;
    std::memcpy(&value, AData, sizeof value);
    return value;
}

std::int64_t PowerOfTen(int AExponent) {
    std::int64_t value = 1;
    while (AExponent-- > 0)
        value *= 10;
    return value;
}

// A fixed-point value with ADigits decimals as the nearest integer (halves away from zero), in
// integer arithmetic: a double holds only 53 bits, and NUMERIC(18, x) has up to 63.
std::int64_t RoundedQuotient(std::int64_t AValue, int ADigits) {
    const std::uint64_t magnitude =
        AValue < 0 ? 0 - static_cast<std::uint64_t>(AValue) : static_cast<std::uint64_t>(AValue);
    const auto divisor = static_cast<std::uint64_t>(PowerOfTen(ADigits));
    std::uint64_t quotient = magnitude / divisor;
    if (magnitude % divisor >= divisor - magnitude % divisor)
        ++quotient;
    // At most 2^63 / 10 + 1 in magnitude: it fits either sign.
    return AValue < 0 ? -static_cast<std::int64_t>(quotient) : static_cast<std::int64_t>(quotient);
}

// A fixed-point value as decimal text, without trailing zeros in its fraction.
std::string ScaledText(std::int64_t AValue, int AScale) {
    if (AScale >= 0)
        return std::to_string(AValue * PowerOfTen(AScale));
    std::uint64_t magnitude =
        AValue < 0 ? 0 - static_cast<std::uint64_t>(AValue) : static_cast<std::uint64_t>(AValue);
    std::uint64_t divisor = static_cast<std::uint64_t>(PowerOfTen(-AScale));
    std::string fraction = std::to_string(magnitude % divisor);
    fraction.insert(0, static_cast<std::size_t>(-AScale) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::string text = (AValue < 0 ? "-" : "") + std::to_string(magnitude / divisor);
    return fraction.empty() ? text : text + "." + fraction;
}

std::string FloatText(double AValue) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
    return std::string(buffer, result.ptr);
}

} // namespace

std::string ServerPart(const std::string& AServer, int APort) {
    if (APort == KDefaultPort || AServer.find('/') != std::string::npos)
        return AServer;
    return AServer + "/" + std::to_string(APort);
}

// ---------------------------------------------------------------------------------------

THandle Attach(const TClientLibrary& AClient, const std::string& ATarget, const std::string& AUsername,
               const std::string& APassword, const std::string& ACharSet) {
    std::string dpb{DpbVersion1};
    AppendItem(dpb, DpbUserName, AUsername);
    AppendItem(dpb, DpbPassword, APassword);
    if (!ACharSet.empty())
        AppendItem(dpb, DpbLcCtype, ACharSet);
    dpb += {DpbSqlDialect, 4};
    AppendLittleEndian(dpb, SqlDialect3, 4);
    dpb += {DpbConnectTimeout, 4};
    AppendLittleEndian(dpb, KConnectTimeout, 4);
    // Older clients take the path in the system's code page; a path that needs more says so.
    if (!IsAscii(ATarget))
        dpb += {DpbUtf8Filename, 0};
    if (ATarget.size() > 32767)
        throw EDatabaseError("The database name is longer than 32767 characters");
    TStatusVector status{};
    THandle handle = 0;
    AClient.Api().isc_attach_database(status.data(), static_cast<short>(ATarget.size()), ATarget.data(),
                                      &handle, static_cast<short>(dpb.size()), dpb.data());
    AClient.Check(status);
    return handle;
}

void Detach(const TClientLibrary& AClient, THandle& AHandle) {
    TStatusVector status{};
    AClient.Api().isc_detach_database(status.data(), &AHandle);
    AHandle = 0;
}

THandle StartTransaction(const TClientLibrary& AClient, THandle* ADatabase) {
    // Read committed and no waiting for locks: a conflict is reported at once, never waited on.
    static const char tpb[] = {TpbVersion3, TpbWrite, TpbReadCommitted, TpbRecVersion, 7};
    ISC_TEB teb{ADatabase, static_cast<std::int32_t>(sizeof tpb), tpb};
    TStatusVector status{};
    THandle handle = 0;
    AClient.Api().isc_start_multiple(status.data(), &handle, 1, &teb);
    AClient.Check(status);
    return handle;
}

void CommitTransaction(const TClientLibrary& AClient, THandle& AHandle) {
    TStatusVector status{};
    AClient.Api().isc_commit_transaction(status.data(), &AHandle);
    AClient.Check(status);
    AHandle = 0;
}

void RollbackTransaction(const TClientLibrary& AClient, THandle& AHandle) {
    TStatusVector status{};
    AClient.Api().isc_rollback_transaction(status.data(), &AHandle);
    AClient.Check(status);
    AHandle = 0;
}

void AbandonTransaction(const TClientLibrary& AClient, THandle& AHandle) {
    TStatusVector status{};
    AClient.Api().isc_rollback_transaction(status.data(), &AHandle);
    AHandle = 0;
}

void BringDatabaseOnline(const TClientLibrary& AClient, const std::string& AManager,
                         const std::string& ADatabase, const std::string& AUsername,
                         const std::string& APassword) {
    const TClientApi& api = AClient.Api();
    std::string spb{SpbVersion, SpbCurrentVersion};
    AppendItem(spb, SpbUserName, AUsername);
    AppendItem(spb, SpbPassword, APassword);
    TStatusVector status{};
    THandle service = 0;
    api.isc_service_attach(status.data(), static_cast<unsigned short>(AManager.size()), AManager.c_str(),
                           &service, static_cast<unsigned short>(spb.size()), spb.data());
    AClient.Check(status);

    std::string request{ActionSvcProperties, SpbDbName};
    AppendLittleEndian(request, static_cast<std::uint32_t>(ADatabase.size()), 2);
    request += ADatabase;
    request += SpbOptions;
    AppendLittleEndian(request, static_cast<std::uint32_t>(SpbPrpDbOnline), 4);
    api.isc_service_start(status.data(), &service, nullptr, static_cast<unsigned short>(request.size()),
                          request.data());
    TStatusVector failure = status;
    // The action has run when the service's output ends; its error comes with a query.
    std::string send{64 /* isc_info_svc_timeout */};
    AppendLittleEndian(send, 4, 2);
    AppendLittleEndian(send, static_cast<std::uint32_t>(KServiceTimeout), 4);
    const char items[] = {InfoSvcLine};
    for (int round = 0; !TClientLibrary::Failed(failure) && round < 10000; ++round) {
        char answer[1024] = {};
        api.isc_service_query(status.data(), &service, nullptr, static_cast<unsigned short>(send.size()),
                              send.data(), sizeof items, items, sizeof answer, answer);
        failure = status;
        if (TClientLibrary::Failed(status) || answer[0] != InfoSvcLine)
            break;
        int length = static_cast<unsigned char>(answer[1]) | (static_cast<unsigned char>(answer[2]) << 8);
        if (length == 0)
            break;
    }
    TStatusVector detach{};
    api.isc_service_detach(detach.data(), &service);
    AClient.Check(failure);
}

// ---------------------------------------------------------------------------------------

void TSqlda::Resize(int ACount) {
    std::size_t length = sizeof(XSQLDA) + static_cast<std::size_t>(std::max(ACount, 1) - 1) * sizeof(XSQLVAR);
    FStorage.assign((length + 7) / 8, 0);
    Get()->version = SqldaVersion1;
    Get()->sqln = static_cast<std::int16_t>(ACount);
}

TStatement::TStatement(std::shared_ptr<const TClientLibrary> AClient, THandle* ADatabase,
                       std::string ACharSet, const std::string& ASQL,
                       const std::function<THandle*()>& AStartTransaction)
    : FClient(std::move(AClient)), FDatabase(ADatabase), FCharSet(std::move(ACharSet)) {
    std::string text = ToClientText(FCharSet, ASQL);
    if (text.size() > 65535)
        throw EDatabaseError("The statement is longer than 65535 characters");
    TStatusVector status{};
    Client().Api().isc_dsql_allocate_statement(status.data(), FDatabase, &FHandle);
    Check(status);
    // The destructor does not run for a constructor that fails: the handle is freed here.
    try {
        Prepare(AStartTransaction(), text);
    } catch (...) {
        Drop();
        throw;
    }
}

TStatement::~TStatement() {
    Drop();
}

void TStatement::Prepare(THandle* ATransaction, const std::string& AText) {
    TStatusVector status{};
    FTransactionHandle = ATransaction;
    FOut.Resize(32);
    Client().Api().isc_dsql_prepare(status.data(), FTransactionHandle, &FHandle,
                                    static_cast<unsigned short>(AText.size()), AText.data(), SqlDialect3,
                                    FOut.Get());
    Check(status);
    Describe();
}

void TStatement::Drop() {
    if (FHandle == 0)
        return;
    TStatusVector status{};
    FClient->Api().isc_dsql_free_statement(status.data(), &FHandle, DsqlDrop);
    FHandle = 0;
}

void TStatement::Describe() {
    const TClientApi& api = Client().Api();
    TStatusVector status{};
    const char items[] = {InfoSqlStmtType};
    char answer[16] = {};
    api.isc_dsql_sql_info(status.data(), &FHandle, sizeof items, items, sizeof answer, answer);
    Check(status);
    if (answer[0] == InfoSqlStmtType) {
        int length = static_cast<unsigned char>(answer[1]) | (static_cast<unsigned char>(answer[2]) << 8);
        for (int i = 0; i < length && i < 4; ++i)
            FType |= static_cast<std::int32_t>(static_cast<unsigned char>(answer[3 + i])) << (8 * i);
    }
    if (!FOut.Fits()) {
        FOut.Resize(FOut.Count());
        api.isc_dsql_describe(status.data(), &FHandle, SqldaVersion1, FOut.Get());
        Check(status);
    }
    FIn.Resize(16);
    api.isc_dsql_describe_bind(status.data(), &FHandle, SqldaVersion1, FIn.Get());
    Check(status);
    if (!FIn.Fits()) {
        FIn.Resize(FIn.Count());
        api.isc_dsql_describe_bind(status.data(), &FHandle, SqldaVersion1, FIn.Get());
        Check(status);
    }
    FInData.assign(static_cast<std::size_t>(FIn.Count()), {});
    FInNulls.assign(static_cast<std::size_t>(FIn.Count()), -1);
    AllocateColumns();
}

void TStatement::AllocateColumns() {
    std::size_t count = static_cast<std::size_t>(FOut.Count());
    FOutData.assign(count, {});
    FOutNulls.assign(count, -1);
    for (std::size_t i = 0; i < count; ++i) {
        XSQLVAR& var = FOut.Var(i);
        std::optional<std::size_t> size = DataSize(var);
        if (!size)
            throw EDatabaseError(Format("Column %s has a data type (%d) this program cannot read",
                                        {ColumnName(i), var.sqltype & ~1}));
        FOutData[i].assign((*size + 7) / 8 + 1, 0);
        var.sqldata = reinterpret_cast<char*>(FOutData[i].data());
        var.sqlind = &FOutNulls[i];
        var.sqltype = static_cast<std::int16_t>(var.sqltype | 1);
    }
}

std::string TStatement::ColumnName(std::size_t AIndex) const {
    const XSQLVAR& var = FOut.Var(AIndex);
    if (var.aliasname_length > 0)
        return FromClientText(
            FCharSet, std::string_view(var.aliasname,
                                       static_cast<std::size_t>(std::min<int>(var.aliasname_length, 31))));
    return FromClientText(
        FCharSet,
        std::string_view(var.sqlname, static_cast<std::size_t>(std::clamp<int>(var.sqlname_length, 0, 31))));
}

void TStatement::Bind(std::size_t AIndex, const std::string& AName, const TParamValue& AValue) {
    XSQLVAR& var = FIn.Var(AIndex);
    std::vector<std::uint64_t>& data = FInData[AIndex];
    var.sqlind = &FInNulls[AIndex];
    if (std::holds_alternative<std::monostate>(AValue)) {
        // The described type stays; only the indicator says NULL.
        FInNulls[AIndex] = -1;
        data.assign((std::max<std::size_t>(DataSize(var).value_or(0), 8) + 7) / 8 + 1, 0);
        var.sqldata = reinterpret_cast<char*>(data.data());
        var.sqltype = static_cast<std::int16_t>(var.sqltype | 1);
        return;
    }
    FInNulls[AIndex] = 0;
    if (const auto* number = std::get_if<std::int64_t>(&AValue)) {
        // The server converts the number to the parameter's own type.
        data.assign(1, 0);
        std::memcpy(data.data(), number, sizeof *number);
        var.sqltype = SqlInt64 | 1;
        var.sqlscale = 0;
        var.sqllen = 8;
    } else {
        std::string text = ToClientText(FCharSet, std::get<std::string>(AValue));
        if (text.size() > 32767)
            throw EDatabaseError(Format("The value of parameter %s is longer than 32767 bytes", {AName}));
        data.assign(text.size() / 8 + 1, 0);
        std::memcpy(data.data(), text.data(), text.size());
        // Text in the connection's own character set, whatever the parameter's type.
        var.sqltype = SqlText | 1;
        var.sqlsubtype = 0;
        var.sqlscale = 0;
        var.sqllen = static_cast<std::int16_t>(text.size());
    }
    var.sqldata = reinterpret_cast<char*>(data.data());
}

void TStatement::Execute(THandle* ATransaction, bool AOpenCursor) {
    CloseCursor();
    const TClientApi& api = Client().Api();
    TStatusVector status{};
    FTransactionHandle = ATransaction;
    const XSQLDA* in = FIn.Count() > 0 ? FIn.Get() : nullptr;
    FRowNumber = 0;
    FEof = true;
    if (ReturnsRows()) {
        api.isc_dsql_execute(status.data(), FTransactionHandle, &FHandle, SqldaVersion1, in);
        Check(status);
        FCursorOpen = true;
        if (AOpenCursor)
            Fetch();
        else
            CloseCursor();
        return;
    }
    // A procedure's outputs come back with the execution itself: one row.
    bool singleton = FOut.Count() > 0;
    api.isc_dsql_execute2(status.data(), FTransactionHandle, &FHandle, SqldaVersion1, in,
                          singleton ? FOut.Get() : nullptr);
    Check(status);
    if (singleton) {
        FEof = false;
        FRowNumber = 1;
    }
}

bool TStatement::Fetch() {
    if (!FCursorOpen) {
        FEof = true;
        return false;
    }
    TStatusVector status{};
    ISC_STATUS result = Client().Api().isc_dsql_fetch(status.data(), &FHandle, SqldaVersion1, FOut.Get());
    if (result == FetchEnd) {
        FEof = true;
        return false;
    }
    Check(status);
    FEof = false;
    ++FRowNumber;
    return true;
}

void TStatement::CloseCursor() {
    if (!FCursorOpen)
        return;
    FCursorOpen = false;
    TStatusVector status{};
    // A cursor its transaction already closed (commit) cannot be closed again: nothing lost.
    Client().Api().isc_dsql_free_statement(status.data(), &FHandle, DsqlClose);
}

bool TStatement::IsNull(std::size_t AIndex) const {
    return FOutNulls[AIndex] < 0 || (FOut.Var(AIndex).sqltype & ~1) == SqlNull;
}

std::string TStatement::Text(std::size_t AIndex) const {
    const XSQLVAR& var = FOut.Var(AIndex);
    bool binary = (var.sqlsubtype & 0xFF) == 1; // OCTETS: bytes, not characters
    if ((var.sqltype & ~1) == SqlVarying) {
        std::size_t length = static_cast<std::size_t>(Read<std::uint16_t>(var.sqldata));
        std::string_view value(var.sqldata + 2,
                               std::min<std::size_t>(length, static_cast<std::size_t>(var.sqllen)));
        return binary ? std::string(value) : FromClientText(FCharSet, value);
    }
    std::string_view value(var.sqldata, static_cast<std::size_t>(var.sqllen));
    if (binary)
        return std::string(value);
    // CHAR values come padded with blanks to their declared length.
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    return FromClientText(FCharSet, value);
}

std::string TStatement::BlobText(std::size_t AIndex) const {
    const XSQLVAR& var = FOut.Var(AIndex);
    const TClientApi& api = Client().Api();
    ISC_QUAD id = Read<ISC_QUAD>(var.sqldata);
    TStatusVector status{};
    THandle blob = 0;
    api.isc_open_blob2(status.data(), FDatabase, FTransactionHandle, &blob, &id, 0, nullptr);
    Check(status);
    std::string content;
    char segment[16384];
    for (;;) {
        unsigned short length = 0;
        ISC_STATUS result = api.isc_get_segment(status.data(), &blob, &length, sizeof segment, segment);
        if (result != 0 && result != ErrorSegment)
            break;
        content.append(segment, length);
    }
    bool failed = status[1] != 0 && status[1] != ErrorSegstrEof && status[1] != ErrorSegment;
    TStatusVector closing{};
    api.isc_close_blob(closing.data(), &blob);
    if (failed)
        Check(status);
    return var.sqlsubtype == 1 ? FromClientText(FCharSet, content) : content;
}

// ---------------------------------------------------------------------------------------

std::int64_t TStatement::AsLargeInt(std::size_t AIndex) const {
    if (IsNull(AIndex))
        return 0;
    const XSQLVAR& var = Column(AIndex);
    auto scaled = [&](std::int64_t AValue) {
        return var.sqlscale >= 0 ? AValue * PowerOfTen(var.sqlscale) : RoundedQuotient(AValue, -var.sqlscale);
    };
    switch (var.sqltype & ~1) {
    case SqlShort:
        return scaled(Read<std::int16_t>(var.sqldata));
    case SqlLong:
        return scaled(Read<std::int32_t>(var.sqldata));
    case SqlInt64:
        return scaled(Read<std::int64_t>(var.sqldata));
    case SqlFloat:
        return std::llround(Read<float>(var.sqldata));
    case SqlDouble:
    case SqlDFloat:
        return std::llround(Read<double>(var.sqldata));
    case SqlBoolean:
        return var.sqldata[0] ? 1 : 0;
    case SqlText:
    case SqlVarying:
    case SqlBlob:
        return StrToInt(AsString(AIndex));
    }
    throw EConvertError(Format("Field '%s' cannot be read as an integer", {ColumnName(AIndex)}));
}

double TStatement::AsFloat(std::size_t AIndex) const {
    if (IsNull(AIndex))
        return 0;
    const XSQLVAR& var = Column(AIndex);
    switch (var.sqltype & ~1) {
    case SqlFloat:
        return Read<float>(var.sqldata);
    case SqlDouble:
    case SqlDFloat:
        return Read<double>(var.sqldata);
    case SqlShort:
    case SqlLong:
    case SqlInt64: {
        std::int64_t raw = (var.sqltype & ~1) == SqlShort  ? Read<std::int16_t>(var.sqldata)
                           : (var.sqltype & ~1) == SqlLong ? Read<std::int32_t>(var.sqldata)
                                                           : Read<std::int64_t>(var.sqldata);
        return static_cast<double>(raw) * std::pow(10.0, var.sqlscale);
    }
    }
    return static_cast<double>(AsLargeInt(AIndex));
}

std::string TStatement::AsString(std::size_t AIndex) const {
    if (IsNull(AIndex))
        return {};
    const XSQLVAR& var = Column(AIndex);
    switch (var.sqltype & ~1) {
    case SqlText:
    case SqlVarying:
        return Text(AIndex);
    case SqlBlob:
        return BlobText(AIndex);
    case SqlShort:
        return ScaledText(Read<std::int16_t>(var.sqldata), var.sqlscale);
    case SqlLong:
        return ScaledText(Read<std::int32_t>(var.sqldata), var.sqlscale);
    case SqlInt64:
        return ScaledText(Read<std::int64_t>(var.sqldata), var.sqlscale);
    case SqlFloat:
    case SqlDouble:
    case SqlDFloat:
        return FloatText(AsFloat(AIndex));
    case SqlBoolean:
        return var.sqldata[0] ? "True" : "False";
    case SqlTypeDate:
        return DateText(AsDateTime(AIndex));
    case SqlTypeTime:
        return TimeText(AsDateTime(AIndex));
    case SqlTimestamp: {
        TDateTime value = AsDateTime(AIndex);
        return DateText(value) + " " + TimeText(value);
    }
    }
    throw EConvertError(Format("Field '%s' cannot be read as text", {ColumnName(AIndex)}));
}

TDateTime TStatement::AsDateTime(std::size_t AIndex) const {
    TDateTime value;
    if (IsNull(AIndex))
        return value;
    const XSQLVAR& var = Column(AIndex);
    switch (var.sqltype & ~1) {
    case SqlTypeDate:
        DecodeDate(Read<ISC_DATE>(var.sqldata), value);
        return value;
    case SqlTypeTime:
        DecodeTime(Read<ISC_TIME>(var.sqldata), value);
        return value;
    case SqlTimestamp: {
        auto stamp = Read<ISC_TIMESTAMP>(var.sqldata);
        DecodeDate(stamp.Date, value);
        DecodeTime(stamp.Time, value);
        return value;
    }
    }
    throw EConvertError(Format("Field '%s' cannot be read as a date and time", {ColumnName(AIndex)}));
}

} // namespace platform::firebird
