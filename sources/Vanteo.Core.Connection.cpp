#include "Vanteo.Core.Connection.h"

#include "Logger.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.Database.h"
#include "Vanteo.Utils.h"
#include "platform/Convert.h"
#include "platform/Format.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace Vanteo {

namespace fb = platform::firebird;
using platform::Format;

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

// The "server[/port]" part of what the client is given; the port is added only when it
// is not the default and the server text does not name one itself.
std::string ServerPart(const std::string& AServer, int APort) {
    if (APort == KDefaultDatabasePort || AServer.find('/') != std::string::npos)
        return AServer;
    return AServer + "/" + std::to_string(APort);
}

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

// Text between the program (UTF-8) and the client (the connection's character set).
std::string ToClientText(const std::string& ACharSet, const std::string& AText) {
    return platform::SameText(ACharSet, "WIN1252") ? platform::Utf8ToWin1252(AText) : AText;
}

std::string FromClientText(const std::string& ACharSet, std::string_view AText) {
    return platform::SameText(ACharSet, "WIN1252") ? platform::Win1252ToUtf8(AText) : std::string(AText);
}

// A day number of the client (days since 17 November 1858) as a calendar date.
void DecodeDate(fb::ISC_DATE ADate, platform::TDateTime& AResult) {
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

void DecodeTime(fb::ISC_TIME ATime, platform::TDateTime& AResult) {
    std::uint32_t milliseconds = ATime / 10;
    AResult.Hour = static_cast<int>(milliseconds / 3600000);
    AResult.Minute = static_cast<int>(milliseconds / 60000 % 60);
    AResult.Second = static_cast<int>(milliseconds / 1000 % 60);
    AResult.Millisecond = static_cast<int>(milliseconds % 1000);
}

std::string DateText(const platform::TDateTime& AValue) {
    return Format("%.4d-%.2d-%.2d", {AValue.Year, AValue.Month, AValue.Day});
}

std::string TimeText(const platform::TDateTime& AValue) {
    std::string text = Format("%.2d:%.2d:%.2d", {AValue.Hour, AValue.Minute, AValue.Second});
    return AValue.Millisecond ? text + Format(".%.3d", {AValue.Millisecond}) : text;
}

// An XSQLDA with room for a number of columns, 8-byte aligned as its pointers need.
class TSqlda {
public:
    TSqlda() { Resize(1); }
    void Resize(int ACount) {
        std::size_t length =
            sizeof(fb::XSQLDA) + static_cast<std::size_t>(std::max(ACount, 1) - 1) * sizeof(fb::XSQLVAR);
        FStorage.assign((length + 7) / 8, 0);
        Get()->version = fb::SqldaVersion1;
        Get()->sqln = static_cast<std::int16_t>(ACount);
    }
    fb::XSQLDA* Get() { return reinterpret_cast<fb::XSQLDA*>(FStorage.data()); }
    const fb::XSQLDA* Get() const { return reinterpret_cast<const fb::XSQLDA*>(FStorage.data()); }
    int Count() const { return Get()->sqld; }
    bool Fits() const { return Get()->sqld <= Get()->sqln; }
    fb::XSQLVAR& Var(std::size_t AIndex) { return Get()->sqlvar[AIndex]; }
    const fb::XSQLVAR& Var(std::size_t AIndex) const { return Get()->sqlvar[AIndex]; }

private:
    std::vector<std::uint64_t> FStorage;
};

// Room for one value of a column's type, or none for a type this layer does not read. Text of
// length 0 is legal (SELECT '' ...): it needs no room.
std::optional<std::size_t> DataSize(const fb::XSQLVAR& AVar) {
    switch (AVar.sqltype & ~1) {
    case fb::SqlText:
        return static_cast<std::size_t>(std::max<int>(AVar.sqllen, 0));
    case fb::SqlVarying:
        return static_cast<std::size_t>(std::max<int>(AVar.sqllen, 0)) + 2;
    case fb::SqlShort:
        return 2;
    case fb::SqlLong:
    case fb::SqlFloat:
    case fb::SqlTypeDate:
    case fb::SqlTypeTime:
        return 4;
    case fb::SqlInt64:
    case fb::SqlDouble:
    case fb::SqlDFloat:
    case fb::SqlTimestamp:
    case fb::SqlBlob:
    case fb::SqlArray:
    case fb::SqlQuad:
        return 8;
    case fb::SqlBoolean:
        return 1;
    case fb::SqlNull:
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

// ---------------------------------------------------------------------------------------
// The prepared statement behind a TQuery: its handle, the descriptions and buffers of its
// parameters and columns, and where its cursor is.

class TQueryStatement {
public:
    TQueryStatement(TConnection& AConnection, TTransaction& ATransaction, const std::string& ASQL);
    ~TQueryStatement();
    TQueryStatement(const TQueryStatement&) = delete;
    TQueryStatement& operator=(const TQueryStatement&) = delete;

    int ParameterCount() const { return FIn.Count(); }
    int ColumnCount() const { return FOut.Count(); }
    std::string ColumnName(std::size_t AIndex) const;
    bool ReturnsRows() const { return FType == fb::StmtSelect || FType == fb::StmtSelectForUpdate; }

    void Bind(std::size_t AIndex, const TParam& AParam);
    void Execute(TTransaction& ATransaction, bool AOpenCursor);
    // Moves to the next row; false at the end.
    bool Fetch();
    void CloseCursor();
    // The connection is going: the handle is no longer ours to free.
    void Forget() { FHandle = 0; }

    bool Eof() const { return FEof; }
    std::size_t RowNumber() const { return FRowNumber; }

    const fb::XSQLVAR& Column(std::size_t AIndex) const { return FOut.Var(AIndex); }
    bool IsNull(std::size_t AIndex) const;
    std::string Text(std::size_t AIndex) const;
    std::string BlobText(std::size_t AIndex) const;
    const std::string& CharSet() const { return FCharSet; }

private:
    void Prepare(TTransaction& ATransaction, const std::string& AText);
    void Drop();
    void Describe();
    void AllocateColumns();
    const fb::TClientLibrary& Client() const { return *FClient; }
    void Check(const fb::TStatusVector& AStatus) const { FClient->Check(AStatus); }

    TConnection& FConnection;
    std::shared_ptr<const fb::TClientLibrary> FClient;
    std::string FCharSet;
    fb::THandle FHandle = 0;
    fb::THandle* FTransactionHandle = nullptr;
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

TQueryStatement::TQueryStatement(TConnection& AConnection, TTransaction& ATransaction,
                                 const std::string& ASQL)
    : FConnection(AConnection) {
    fb::THandle* database = AConnection.Handle();
    FClient = AConnection.FClient;
    FCharSet = AConnection.CharSet();
    std::string text = ToClientText(FCharSet, ASQL);
    if (text.size() > 65535)
        throw EDatabaseError("The statement is longer than 65535 characters");
    fb::TStatusVector status{};
    Client().Api().isc_dsql_allocate_statement(status.data(), database, &FHandle);
    Check(status);
    // The destructor does not run for a constructor that fails: the handle is freed here.
    try {
        Prepare(ATransaction, text);
    } catch (...) {
        Drop();
        throw;
    }
}

TQueryStatement::~TQueryStatement() {
    Drop();
}

void TQueryStatement::Prepare(TTransaction& ATransaction, const std::string& AText) {
    fb::TStatusVector status{};
    FTransactionHandle = ATransaction.Handle();
    FOut.Resize(32);
    Client().Api().isc_dsql_prepare(status.data(), FTransactionHandle, &FHandle,
                                    static_cast<unsigned short>(AText.size()), AText.data(), fb::SqlDialect3,
                                    FOut.Get());
    Check(status);
    Describe();
}

void TQueryStatement::Drop() {
    if (FHandle == 0)
        return;
    fb::TStatusVector status{};
    FClient->Api().isc_dsql_free_statement(status.data(), &FHandle, fb::DsqlDrop);
    FHandle = 0;
}

void TQueryStatement::Describe() {
    const fb::TClientApi& api = Client().Api();
    fb::TStatusVector status{};
    const char items[] = {fb::InfoSqlStmtType};
    char answer[16] = {};
    api.isc_dsql_sql_info(status.data(), &FHandle, sizeof items, items, sizeof answer, answer);
    Check(status);
    if (answer[0] == fb::InfoSqlStmtType) {
        int length = static_cast<unsigned char>(answer[1]) | (static_cast<unsigned char>(answer[2]) << 8);
        for (int i = 0; i < length && i < 4; ++i)
            FType |= static_cast<std::int32_t>(static_cast<unsigned char>(answer[3 + i])) << (8 * i);
    }
    if (!FOut.Fits()) {
        FOut.Resize(FOut.Count());
        api.isc_dsql_describe(status.data(), &FHandle, fb::SqldaVersion1, FOut.Get());
        Check(status);
    }
    FIn.Resize(16);
    api.isc_dsql_describe_bind(status.data(), &FHandle, fb::SqldaVersion1, FIn.Get());
    Check(status);
    if (!FIn.Fits()) {
        FIn.Resize(FIn.Count());
        api.isc_dsql_describe_bind(status.data(), &FHandle, fb::SqldaVersion1, FIn.Get());
        Check(status);
    }
    FInData.assign(static_cast<std::size_t>(FIn.Count()), {});
    FInNulls.assign(static_cast<std::size_t>(FIn.Count()), -1);
    AllocateColumns();
}

void TQueryStatement::AllocateColumns() {
    std::size_t count = static_cast<std::size_t>(FOut.Count());
    FOutData.assign(count, {});
    FOutNulls.assign(count, -1);
    for (std::size_t i = 0; i < count; ++i) {
        fb::XSQLVAR& var = FOut.Var(i);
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

std::string TQueryStatement::ColumnName(std::size_t AIndex) const {
    const fb::XSQLVAR& var = FOut.Var(AIndex);
    if (var.aliasname_length > 0)
        return FromClientText(
            FCharSet, std::string_view(var.aliasname,
                                       static_cast<std::size_t>(std::min<int>(var.aliasname_length, 31))));
    return FromClientText(
        FCharSet,
        std::string_view(var.sqlname, static_cast<std::size_t>(std::clamp<int>(var.sqlname_length, 0, 31))));
}

void TQueryStatement::Bind(std::size_t AIndex, const TParam& AParam) {
    fb::XSQLVAR& var = FIn.Var(AIndex);
    std::vector<std::uint64_t>& data = FInData[AIndex];
    var.sqlind = &FInNulls[AIndex];
    if (AParam.IsNull()) {
        // The described type stays; only the indicator says NULL.
        FInNulls[AIndex] = -1;
        data.assign((std::max<std::size_t>(DataSize(var).value_or(0), 8) + 7) / 8 + 1, 0);
        var.sqldata = reinterpret_cast<char*>(data.data());
        var.sqltype = static_cast<std::int16_t>(var.sqltype | 1);
        return;
    }
    FInNulls[AIndex] = 0;
    if (const auto* number = std::get_if<std::int64_t>(&AParam.Value())) {
        // The server converts the number to the parameter's own type.
        data.assign(1, 0);
        std::memcpy(data.data(), number, sizeof *number);
        var.sqltype = fb::SqlInt64 | 1;
        var.sqlscale = 0;
        var.sqllen = 8;
    } else {
        std::string text = ToClientText(FCharSet, std::get<std::string>(AParam.Value()));
        if (text.size() > 32767)
            throw EDatabaseError(
                Format("The value of parameter %s is longer than 32767 bytes", {AParam.Name()}));
        data.assign(text.size() / 8 + 1, 0);
        std::memcpy(data.data(), text.data(), text.size());
        // Text in the connection's own character set, whatever the parameter's type.
        var.sqltype = fb::SqlText | 1;
        var.sqlsubtype = 0;
        var.sqlscale = 0;
        var.sqllen = static_cast<std::int16_t>(text.size());
    }
    var.sqldata = reinterpret_cast<char*>(data.data());
}

void TQueryStatement::Execute(TTransaction& ATransaction, bool AOpenCursor) {
    CloseCursor();
    const fb::TClientApi& api = Client().Api();
    fb::TStatusVector status{};
    FTransactionHandle = ATransaction.Handle();
    const fb::XSQLDA* in = FIn.Count() > 0 ? FIn.Get() : nullptr;
    FRowNumber = 0;
    FEof = true;
    if (ReturnsRows()) {
        api.isc_dsql_execute(status.data(), FTransactionHandle, &FHandle, fb::SqldaVersion1, in);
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
    api.isc_dsql_execute2(status.data(), FTransactionHandle, &FHandle, fb::SqldaVersion1, in,
                          singleton ? FOut.Get() : nullptr);
    Check(status);
    if (singleton) {
        FEof = false;
        FRowNumber = 1;
    }
}

bool TQueryStatement::Fetch() {
    if (!FCursorOpen) {
        FEof = true;
        return false;
    }
    fb::TStatusVector status{};
    fb::ISC_STATUS result =
        Client().Api().isc_dsql_fetch(status.data(), &FHandle, fb::SqldaVersion1, FOut.Get());
    if (result == fb::FetchEnd) {
        FEof = true;
        return false;
    }
    Check(status);
    FEof = false;
    ++FRowNumber;
    return true;
}

void TQueryStatement::CloseCursor() {
    if (!FCursorOpen)
        return;
    FCursorOpen = false;
    fb::TStatusVector status{};
    // A cursor its transaction already closed (commit) cannot be closed again: nothing lost.
    Client().Api().isc_dsql_free_statement(status.data(), &FHandle, fb::DsqlClose);
}

bool TQueryStatement::IsNull(std::size_t AIndex) const {
    return FOutNulls[AIndex] < 0 || (FOut.Var(AIndex).sqltype & ~1) == fb::SqlNull;
}

std::string TQueryStatement::Text(std::size_t AIndex) const {
    const fb::XSQLVAR& var = FOut.Var(AIndex);
    bool binary = (var.sqlsubtype & 0xFF) == 1; // OCTETS: bytes, not characters
    if ((var.sqltype & ~1) == fb::SqlVarying) {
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

std::string TQueryStatement::BlobText(std::size_t AIndex) const {
    const fb::XSQLVAR& var = FOut.Var(AIndex);
    const fb::TClientApi& api = Client().Api();
    fb::ISC_QUAD id = Read<fb::ISC_QUAD>(var.sqldata);
    fb::TStatusVector status{};
    fb::THandle blob = 0;
    api.isc_open_blob2(status.data(), FConnection.Handle(), FTransactionHandle, &blob, &id, 0, nullptr);
    Check(status);
    std::string content;
    char segment[16384];
    for (;;) {
        unsigned short length = 0;
        fb::ISC_STATUS result = api.isc_get_segment(status.data(), &blob, &length, sizeof segment, segment);
        if (result != 0 && result != fb::ErrorSegment)
            break;
        content.append(segment, length);
    }
    bool failed = status[1] != 0 && status[1] != fb::ErrorSegstrEof && status[1] != fb::ErrorSegment;
    fb::TStatusVector closing{};
    api.isc_close_blob(closing.data(), &blob);
    if (failed)
        Check(status);
    return var.sqlsubtype == 1 ? FromClientText(FCharSet, content) : content;
}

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
    const fb::TClientApi& api = FClient->Api();
    std::string manager = Host.empty() ? "service_mgr" : ServerPart(Host, Port) + ":service_mgr";
    std::string spb{fb::SpbVersion, fb::SpbCurrentVersion};
    AppendItem(spb, fb::SpbUserName, Username);
    AppendItem(spb, fb::SpbPassword, Password);
    fb::TStatusVector status{};
    fb::THandle service = 0;
    api.isc_service_attach(status.data(), static_cast<unsigned short>(manager.size()), manager.c_str(),
                           &service, static_cast<unsigned short>(spb.size()), spb.data());
    FClient->Check(status);

    std::string request{fb::ActionSvcProperties, fb::SpbDbName};
    AppendLittleEndian(request, static_cast<std::uint32_t>(Database.size()), 2);
    request += Database;
    request += fb::SpbOptions;
    AppendLittleEndian(request, static_cast<std::uint32_t>(fb::SpbPrpDbOnline), 4);
    api.isc_service_start(status.data(), &service, nullptr, static_cast<unsigned short>(request.size()),
                          request.data());
    fb::TStatusVector failure = status;
    // The action has run when the service's output ends; its error comes with a query.
    std::string send{64 /* isc_info_svc_timeout */};
    AppendLittleEndian(send, 4, 2);
    AppendLittleEndian(send, static_cast<std::uint32_t>(KServiceTimeout), 4);
    const char items[] = {fb::InfoSvcLine};
    for (int round = 0; !fb::TClientLibrary::Failed(failure) && round < 10000; ++round) {
        char answer[1024] = {};
        api.isc_service_query(status.data(), &service, nullptr, static_cast<unsigned short>(send.size()),
                              send.data(), sizeof items, items, sizeof answer, answer);
        failure = status;
        if (fb::TClientLibrary::Failed(status) || answer[0] != fb::InfoSvcLine)
            break;
        int length = static_cast<unsigned char>(answer[1]) | (static_cast<unsigned char>(answer[2]) << 8);
        if (length == 0)
            break;
    }
    fb::TStatusVector detach{};
    api.isc_service_detach(detach.data(), &service);
    FClient->Check(failure);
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
    return Server.empty() ? Database : ServerPart(Server, Port) + ":" + Database;
}

const fb::TClientLibrary& TConnection::Client() {
    if (!FClient)
        FClient = fb::DefaultClientLibrary(ClientLibraryFolders, [this](const std::string& AReason) {
            Logger::LogWarning(this, "Connect", "Biblioteca cliente ignorada: %s", {AReason});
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
    std::string target = ConnectionString();
    std::string dpb{fb::DpbVersion1};
    AppendItem(dpb, fb::DpbUserName, Username);
    AppendItem(dpb, fb::DpbPassword, Password);
    if (!CharSet().empty())
        AppendItem(dpb, fb::DpbLcCtype, CharSet());
    dpb += {fb::DpbSqlDialect, 4};
    AppendLittleEndian(dpb, fb::SqlDialect3, 4);
    dpb += {fb::DpbConnectTimeout, 4};
    AppendLittleEndian(dpb, KConnectTimeout, 4);
    // Older clients take the path in the system's code page; a path that needs more says so.
    if (!IsAscii(target))
        dpb += {fb::DpbUtf8Filename, 0};
    if (target.size() > 32767)
        throw EDatabaseError("The database name is longer than 32767 characters");
    fb::TStatusVector status{};
    fb::THandle handle = 0;
    client.Api().isc_attach_database(status.data(), static_cast<short>(target.size()), target.data(), &handle,
                                     static_cast<short>(dpb.size()), dpb.data());
    client.Check(status);
    FHandle = handle;
}

void TConnection::Disconnect() {
    if (!Connected())
        return;
    for (TQuery* query : FQueries)
        query->ConnectionClosing();
    for (TTransaction* transaction : FTransactions)
        transaction->ConnectionClosing();
    fb::TStatusVector status{};
    // An attachment the server has already dropped is gone either way.
    FClient->Api().isc_detach_database(status.data(), &FHandle);
    FHandle = 0;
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
    if (Active()) {
        fb::TStatusVector status{};
        FDefaultConnection->FClient->Api().isc_rollback_transaction(status.data(), &FHandle);
        FHandle = 0;
    }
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
    // Read committed and no waiting for locks: a conflict is reported at once, never waited on.
    static const char tpb[] = {fb::TpbVersion3, fb::TpbWrite, fb::TpbReadCommitted, fb::TpbRecVersion, 7};
    fb::ISC_TEB teb{database, static_cast<std::int32_t>(sizeof tpb), tpb};
    fb::TStatusVector status{};
    fb::THandle handle = 0;
    connection.FClient->Api().isc_start_multiple(status.data(), &handle, 1, &teb);
    connection.FClient->Check(status);
    FHandle = handle;
}

fb::THandle* TTransaction::Handle() {
    if (!Active())
        StartTransaction();
    return &FHandle;
}

void TTransaction::Commit() {
    if (!Active())
        throw EDatabaseError("The transaction is not active");
    fb::TStatusVector status{};
    FDefaultConnection->FClient->Api().isc_commit_transaction(status.data(), &FHandle);
    FDefaultConnection->FClient->Check(status);
    FHandle = 0;
}

void TTransaction::Rollback() {
    if (!Active())
        throw EDatabaseError("The transaction is not active");
    fb::TStatusVector status{};
    FDefaultConnection->FClient->Api().isc_rollback_transaction(status.data(), &FHandle);
    FDefaultConnection->FClient->Check(status);
    FHandle = 0;
}

void TTransaction::ConnectionClosing() {
    if (!Active())
        return;
    fb::TStatusVector status{};
    FDefaultConnection->FClient->Api().isc_rollback_transaction(status.data(), &FHandle);
    FHandle = 0;
}

// ---------------------------------------------------------------------------------------

TField::TField(TQueryStatement& AStatement, std::size_t AIndex, std::string AFieldName)
    : FStatement(AStatement), FIndex(AIndex), FFieldName(std::move(AFieldName)) {}

bool TField::IsNull() const {
    return FStatement.IsNull(FIndex);
}

std::int64_t TField::AsLargeInt() const {
    if (IsNull())
        return 0;
    const fb::XSQLVAR& var = FStatement.Column(FIndex);
    auto scaled = [&](std::int64_t AValue) {
        if (var.sqlscale >= 0)
            return AValue * PowerOfTen(var.sqlscale);
        return static_cast<std::int64_t>(
            std::llround(static_cast<double>(AValue) / PowerOfTen(-var.sqlscale)));
    };
    switch (var.sqltype & ~1) {
    case fb::SqlShort:
        return scaled(Read<std::int16_t>(var.sqldata));
    case fb::SqlLong:
        return scaled(Read<std::int32_t>(var.sqldata));
    case fb::SqlInt64:
        return scaled(Read<std::int64_t>(var.sqldata));
    case fb::SqlFloat:
        return std::llround(Read<float>(var.sqldata));
    case fb::SqlDouble:
    case fb::SqlDFloat:
        return std::llround(Read<double>(var.sqldata));
    case fb::SqlBoolean:
        return var.sqldata[0] ? 1 : 0;
    case fb::SqlText:
    case fb::SqlVarying:
    case fb::SqlBlob:
        return platform::StrToInt(AsString());
    }
    throw platform::EConvertError(Format("Field '%s' cannot be read as an integer", {FFieldName}));
}

std::int32_t TField::AsInteger() const {
    std::int64_t value = AsLargeInt();
    if (value < INT32_MIN || value > INT32_MAX)
        throw platform::EConvertError(
            Format("The value %d of field '%s' does not fit an integer", {value, FFieldName}));
    return static_cast<std::int32_t>(value);
}

double TField::AsFloat() const {
    if (IsNull())
        return 0;
    const fb::XSQLVAR& var = FStatement.Column(FIndex);
    switch (var.sqltype & ~1) {
    case fb::SqlFloat:
        return Read<float>(var.sqldata);
    case fb::SqlDouble:
    case fb::SqlDFloat:
        return Read<double>(var.sqldata);
    case fb::SqlShort:
    case fb::SqlLong:
    case fb::SqlInt64: {
        std::int64_t raw = (var.sqltype & ~1) == fb::SqlShort  ? Read<std::int16_t>(var.sqldata)
                           : (var.sqltype & ~1) == fb::SqlLong ? Read<std::int32_t>(var.sqldata)
                                                               : Read<std::int64_t>(var.sqldata);
        return static_cast<double>(raw) * std::pow(10.0, var.sqlscale);
    }
    }
    return static_cast<double>(AsLargeInt());
}

std::string TField::AsString() const {
    if (IsNull())
        return {};
    const fb::XSQLVAR& var = FStatement.Column(FIndex);
    switch (var.sqltype & ~1) {
    case fb::SqlText:
    case fb::SqlVarying:
        return FStatement.Text(FIndex);
    case fb::SqlBlob:
        return FStatement.BlobText(FIndex);
    case fb::SqlShort:
        return ScaledText(Read<std::int16_t>(var.sqldata), var.sqlscale);
    case fb::SqlLong:
        return ScaledText(Read<std::int32_t>(var.sqldata), var.sqlscale);
    case fb::SqlInt64:
        return ScaledText(Read<std::int64_t>(var.sqldata), var.sqlscale);
    case fb::SqlFloat:
    case fb::SqlDouble:
    case fb::SqlDFloat:
        return FloatText(AsFloat());
    case fb::SqlBoolean:
        return var.sqldata[0] ? "True" : "False";
    case fb::SqlTypeDate:
        return DateText(AsDateTime());
    case fb::SqlTypeTime:
        return TimeText(AsDateTime());
    case fb::SqlTimestamp: {
        platform::TDateTime value = AsDateTime();
        return DateText(value) + " " + TimeText(value);
    }
    }
    throw platform::EConvertError(Format("Field '%s' cannot be read as text", {FFieldName}));
}

platform::TDateTime TField::AsDateTime() const {
    platform::TDateTime value;
    if (IsNull())
        return value;
    const fb::XSQLVAR& var = FStatement.Column(FIndex);
    switch (var.sqltype & ~1) {
    case fb::SqlTypeDate:
        DecodeDate(Read<fb::ISC_DATE>(var.sqldata), value);
        return value;
    case fb::SqlTypeTime:
        DecodeTime(Read<fb::ISC_TIME>(var.sqldata), value);
        return value;
    case fb::SqlTimestamp: {
        auto stamp = Read<fb::ISC_TIMESTAMP>(var.sqldata);
        DecodeDate(stamp.Date, value);
        DecodeTime(stamp.Time, value);
        return value;
    }
    }
    throw platform::EConvertError(Format("Field '%s' cannot be read as a date and time", {FFieldName}));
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
    auto statement = std::make_unique<TQueryStatement>(connection, transaction, text);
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
    for (std::size_t i = 0; i < FMarkers.size(); ++i)
        FStatement->Bind(i, ParamByName(FMarkers[i]));
    FStatement->Execute(RequireTransaction(), AOpenCursor);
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
