// The Firebird client library, reached through its classic flat C API (isc_attach_database,
// isc_dsql_*, isc_service_*, fb_interpret, ...) with every function looked up at run time.
//
// Why this shape: every Firebird client since 1.x exports the flat API, so the client
// library an installation already has (an older fbclient.dll beside the point-of-sale
// programs) works as well as the newest, and the library need not exist at build time. Why
// at run time: the Windows build is one standalone executable that must start, log and
// report "no client library" on a computer without one, instead of failing to load.
//
// The structures below are the flat API's own (the status vector, handles, XSQLDA and
// XSQLVAR, the dates), declared here for the ABIs this system is built for: the 32-bit
// Windows product and 64-bit Linux. They hold no 8-byte member (where Windows and Linux
// i386 align differently) and no struct tm; their sizes per width are checked below. On
// 32-bit Windows the client's functions are __stdcall. Loading differs per build: LoadLibraryExW/
// GetProcAddress of fbclient.dll on Windows, dlopen/dlsym of the distribution's libfbclient.so.2
// on POSIX.
//
// Windows loads a library as a service running as LocalSystem must load code, from places
// named in full: a candidate is used only when its path is absolute and on a local drive
// (forward slashes count as "\"; a relative, UNC or device path is refused with the reason),
// and it is loaded with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32, so
// that its own dependencies come from its folder and the system folder only, never from the
// current folder or PATH. (Anything loaded later by a bare name follows the process's default
// search, which RestrictLibrarySearch narrows to the system folder at the process's start.) On
// a Windows without those flags (before KB2533623) a library is loaded with
// LOAD_WITH_ALTERED_SEARCH_PATH, the safest form it has, and the caller hears so.
//
// A library once loaded and accepted stays loaded for the life of the process: the client
// runs threads of its own, and unloading it under them is unsafe. One that loads but is
// then refused (a function missing) is unloaded at once; its start-up code (DllMain) has run
// by then, which is why only the installation's places are searched and why the caller is
// told who else can write the library that is used (WriteAccess.h). Whether this system has
// the safe search is LibrarySearch.h's to say (with its test seam).
//
// A process loads only libraries of its own width: the Windows build reads the machine type
// from a candidate's PE header (the headers only) before loading it, so that a library of the
// other width is passed over with a reason that says so rather than the system's bare error
// 193.
#pragma once

#include "platform/Exception.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The data-access library's error; EFirebirdError adds what the server or client reported.
VANTEO_EXCEPTION_CLASS(EDatabaseError, Exception)
// A client library file of the other width (a 64-bit fbclient.dll for a 32-bit program).
VANTEO_EXCEPTION_CLASS(EClientLibraryWidth, EDatabaseError)

// An error of the client library or the server, worded as the client interprets its status
// vector (one line per message, joined with line breaks).
class EFirebirdError : public EDatabaseError {
public:
    EFirebirdError(const std::string& AMessage, std::int32_t ASqlCode, std::intptr_t AErrorCode)
        : EDatabaseError(AMessage), FSqlCode(ASqlCode), FErrorCode(AErrorCode) {}
    const char* ClassName() const noexcept override { return "EFirebirdError"; }
    // The SQL error code (SQLCODE) and the client's first error code (GDS code).
    std::int32_t SqlCode() const noexcept { return FSqlCode; }
    std::intptr_t ErrorCode() const noexcept { return FErrorCode; }

private:
    std::int32_t FSqlCode;
    std::intptr_t FErrorCode;
};

namespace firebird {

// The calling convention of the client's functions: __stdcall on Windows (the only one on
// x64, where the keyword is ignored), the C convention elsewhere.
#ifdef _WIN32
#define VANTEO_FB_API __stdcall
#else
#define VANTEO_FB_API
#endif

using ISC_STATUS = std::intptr_t;
inline constexpr std::size_t StatusLength = 20;
using TStatusVector = std::array<ISC_STATUS, StatusLength>;
// Attachment, transaction, statement, blob and service handles (FB_API_HANDLE); 0 is none.
using THandle = std::uint32_t;

struct ISC_QUAD {
    std::int32_t High;
    std::uint32_t Low;
};

// Days since 17 November 1858, and ten-thousandths of a second since midnight.
using ISC_DATE = std::int32_t;
using ISC_TIME = std::uint32_t;
struct ISC_TIMESTAMP {
    ISC_DATE Date;
    ISC_TIME Time;
};

struct XSQLVAR {
    std::int16_t sqltype;
    std::int16_t sqlscale;
    std::int16_t sqlsubtype;
    std::int16_t sqllen;
    char* sqldata;
    std::int16_t* sqlind;
    std::int16_t sqlname_length;
    char sqlname[32];
    std::int16_t relname_length;
    char relname[32];
    std::int16_t ownname_length;
    char ownname[32];
    std::int16_t aliasname_length;
    char aliasname[32];
};

struct XSQLDA {
    std::int16_t version;
    char sqldaid[8];
    std::int32_t sqldabc;
    std::int16_t sqln;
    std::int16_t sqld;
    XSQLVAR sqlvar[1];
};

// One database of a transaction, as isc_start_multiple takes it.
struct ISC_TEB {
    THandle* Database;
    std::int32_t TpbLength;
    const char* Tpb;
};

// The layouts the client expects, per width (pointers and ISC_STATUS are 4 or 8 bytes).
inline constexpr bool KWide = sizeof(void*) == 8;
static_assert(sizeof(void*) == 4 || KWide, "the flat API is declared for 32-bit and 64-bit builds");
static_assert(sizeof(ISC_STATUS) == sizeof(void*) && sizeof(THandle) == 4 && sizeof(ISC_QUAD) == 8);
static_assert(sizeof(XSQLVAR) == (KWide ? 160 : 152) && offsetof(XSQLDA, sqlvar) == (KWide ? 24 : 20));
static_assert(sizeof(ISC_TEB) == (KWide ? 24 : 12) && sizeof(ISC_TIMESTAMP) == 8);

inline constexpr std::uint16_t SqldaVersion1 = 1;
inline constexpr std::uint16_t SqlDialect3 = 3;

// Data types of XSQLVAR.sqltype (the low bit marks "may be NULL").
inline constexpr std::int16_t SqlVarying = 448;
inline constexpr std::int16_t SqlText = 452;
inline constexpr std::int16_t SqlDouble = 480;
inline constexpr std::int16_t SqlFloat = 482;
inline constexpr std::int16_t SqlLong = 496;
inline constexpr std::int16_t SqlShort = 500;
inline constexpr std::int16_t SqlTimestamp = 510;
inline constexpr std::int16_t SqlBlob = 520;
inline constexpr std::int16_t SqlDFloat = 530;
inline constexpr std::int16_t SqlArray = 540;
inline constexpr std::int16_t SqlQuad = 550;
inline constexpr std::int16_t SqlTypeTime = 560;
inline constexpr std::int16_t SqlTypeDate = 570;
inline constexpr std::int16_t SqlInt64 = 580;
inline constexpr std::int16_t SqlBoolean = 32764;
inline constexpr std::int16_t SqlNull = 32766;

// Parameter-block items.
inline constexpr char DpbVersion1 = 1;
inline constexpr char DpbUserName = 28;
inline constexpr char DpbPassword = 29;
inline constexpr char DpbLcCtype = 48;
inline constexpr char DpbConnectTimeout = 57;
inline constexpr char DpbSqlDialect = 63;
inline constexpr char DpbUtf8Filename = 77;
inline constexpr char TpbVersion3 = 3;
inline constexpr char TpbWait = 6;
inline constexpr char TpbWrite = 9;
inline constexpr char TpbReadCommitted = 15;
inline constexpr char TpbRecVersion = 17;
inline constexpr char TpbLockTimeout = 21;
inline constexpr char SpbVersion = 2;
inline constexpr char SpbCurrentVersion = 2;
inline constexpr char SpbUserName = 28;
inline constexpr char SpbPassword = 29;
inline constexpr char SpbDbName = 106;
inline constexpr char SpbOptions = 108;
inline constexpr char ActionSvcProperties = 8;
inline constexpr std::int32_t SpbPrpDbOnline = 0x0200;
inline constexpr char BpbVersion1 = 1;

// Information items.
inline constexpr char InfoEnd = 1;
inline constexpr char InfoTruncated = 2;
inline constexpr char InfoSqlStmtType = 21;
inline constexpr char InfoSvcLine = 62;
inline constexpr std::int32_t StmtSelect = 1;
inline constexpr std::int32_t StmtExecProcedure = 8;
inline constexpr std::int32_t StmtSelectForUpdate = 12;

// isc_dsql_free_statement options; the fetch result at the end of the rows.
inline constexpr std::uint16_t DsqlClose = 1;
inline constexpr std::uint16_t DsqlDrop = 2;
inline constexpr ISC_STATUS FetchEnd = 100;
// Status codes of a blob read: a partial segment, the end of the blob.
inline constexpr ISC_STATUS ErrorSegment = 335544366;
inline constexpr ISC_STATUS ErrorSegstrEof = 335544367;

// The functions of the flat API this system uses, as found in one library.
struct TClientApi {
    ISC_STATUS(VANTEO_FB_API* isc_attach_database)
    (ISC_STATUS*, short, const char*, THandle*, short, const char*);
    ISC_STATUS(VANTEO_FB_API* isc_detach_database)(ISC_STATUS*, THandle*);
    ISC_STATUS(VANTEO_FB_API* isc_drop_database)(ISC_STATUS*, THandle*);
    ISC_STATUS(VANTEO_FB_API* isc_start_multiple)(ISC_STATUS*, THandle*, short, void*);
    ISC_STATUS(VANTEO_FB_API* isc_commit_transaction)(ISC_STATUS*, THandle*);
    ISC_STATUS(VANTEO_FB_API* isc_rollback_transaction)(ISC_STATUS*, THandle*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_allocate_statement)(ISC_STATUS*, THandle*, THandle*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_prepare)
    (ISC_STATUS*, THandle*, THandle*, unsigned short, const char*, unsigned short, XSQLDA*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_describe)(ISC_STATUS*, THandle*, unsigned short, XSQLDA*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_describe_bind)(ISC_STATUS*, THandle*, unsigned short, XSQLDA*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_sql_info)(ISC_STATUS*, THandle*, short, const char*, short, char*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_execute)
    (ISC_STATUS*, THandle*, THandle*, unsigned short, const XSQLDA*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_execute2)
    (ISC_STATUS*, THandle*, THandle*, unsigned short, const XSQLDA*, const XSQLDA*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_execute_immediate)
    (ISC_STATUS*, THandle*, THandle*, unsigned short, const char*, unsigned short, const XSQLDA*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_fetch)(ISC_STATUS*, THandle*, unsigned short, const XSQLDA*);
    ISC_STATUS(VANTEO_FB_API* isc_dsql_free_statement)(ISC_STATUS*, THandle*, unsigned short);
    ISC_STATUS(VANTEO_FB_API* isc_open_blob2)
    (ISC_STATUS*, THandle*, THandle*, THandle*, ISC_QUAD*, unsigned short, const unsigned char*);
    ISC_STATUS(VANTEO_FB_API* isc_get_segment)(ISC_STATUS*, THandle*, unsigned short*, unsigned short, char*);
    ISC_STATUS(VANTEO_FB_API* isc_close_blob)(ISC_STATUS*, THandle*);
    ISC_STATUS(VANTEO_FB_API* isc_service_attach)
    (ISC_STATUS*, unsigned short, const char*, THandle*, unsigned short, const char*);
    ISC_STATUS(VANTEO_FB_API* isc_service_detach)(ISC_STATUS*, THandle*);
    ISC_STATUS(VANTEO_FB_API* isc_service_start)
    (ISC_STATUS*, THandle*, THandle*, unsigned short, const char*);
    ISC_STATUS(VANTEO_FB_API* isc_service_query)
    (ISC_STATUS*, THandle*, THandle*, unsigned short, const char*, unsigned short, const char*,
     unsigned short, char*);
    std::int32_t(VANTEO_FB_API* isc_sqlcode)(const ISC_STATUS*);
    // The message texts of a status vector: fb_interpret since Firebird 2.0, isc_interprete
    // before it (and still exported). A client has at least one; either may be null.
    std::int32_t(VANTEO_FB_API* fb_interpret)(char*, unsigned int, const ISC_STATUS**);
    ISC_STATUS(VANTEO_FB_API* isc_interprete)(char*, const ISC_STATUS**);
};

// What the search for a client library reports on its way: a candidate file that is not
// there, one passed over (refused, with the reason), and a library loaded in a weaker form
// than this build asks for (a system without the safe search flags).
struct TLoadNote {
    enum class TKind : std::uint8_t { Missing, PassedOver, WeakerSearch };
    TKind Kind;
    std::string Text;
};
using TLoadNotes = std::function<void(const TLoadNote&)>;

// One loaded client library.
class TClientLibrary {
public:
    // Loads the library AFileName (a full path, or a bare name for the system's own search)
    // and looks up every function of TClientApi. Raises EDatabaseError naming the file when
    // it is refused, cannot be loaded or lacks a function. Loading the same name again
    // answers the same object. ANotes hears of a weaker load.
    static std::shared_ptr<const TClientLibrary> Load(const std::string& AFileName,
                                                      const TLoadNotes& ANotes = {});

    const std::string& FileName() const { return FFileName; }
    // The file the system loaded (for a bare name, the one its search found); empty when the
    // system cannot say.
    const std::string& ModulePath() const { return FModulePath; }
    const TClientApi& Api() const { return FApi; }

    // Raises EFirebirdError for a status vector that reports an error; does nothing otherwise.
    void Check(const TStatusVector& AStatus) const;
    // Whether a status vector reports an error.
    static bool Failed(const TStatusVector& AStatus) { return AStatus[0] == 1 && AStatus[1] != 0; }
    // The interpreted messages of an error status vector, joined with line breaks.
    std::string ErrorText(const TStatusVector& AStatus) const;

    TClientLibrary(std::string AFileName, const TClientApi& AApi, std::string AModulePath = {})
        : FFileName(std::move(AFileName)), FModulePath(std::move(AModulePath)), FApi(AApi) {}

private:
    std::string FFileName;
    std::string FModulePath;
    TClientApi FApi;
};

// The machine type in the header of a PE image's bytes (0x14c i386, 0x8664 x64), or 0 when
// the bytes are not a PE image.
std::uint16_t ImageMachine(std::string_view AImage);
// The machine type of the PE file APath, read from its headers alone (a few bytes, whatever
// the file's size); 0 when it is no PE file or cannot be read.
std::uint16_t FileMachine(const std::string& APath);
// Why a library path is refused under Windows' rules, or "" for an absolute path on a local
// drive ("X:\..."). APath is taken with "/" as "\": a relative path (also "\x" and "X:x",
// relative to the current drive or folder), a UNC path and a device path are refused.
std::string WindowsLibraryPathProblem(const std::string& APath);
// A machine type as the width an administrator knows: "32-bit", "64-bit", or the number.
std::string MachineWidth(std::uint16_t AMachine);
// The machine type of this program's own code.
std::uint16_t OwnMachine();

// The file name of the client library of this build ("fbclient.dll", "libfbclient.so.2").
const std::string& ClientLibraryName();
// The file name of the server's command-line tool that shuts a database down ("GFIX.EXE",
// "gfix").
const std::string& ServerToolName();
// The server tool as the system finds it without the server's registration: on POSIX gfix
// on the search path; empty when there is none (and always on Windows, which has no such
// place).
std::string ServerToolOnPath();

// The client library a services action may use beside the installation's places: on POSIX
// the distribution's library; empty on Windows (where only those places count) and when
// there is none.
std::string SystemClientLibrary();
// Test seam: the name the system's own search looks for, for ordinary connections and
// SystemClientLibrary alike (an empty text: the search finds nothing); an empty optional
// restores the system's. Either way the next connection loads its library anew.
void SetSystemClientLibraryOverride(std::optional<std::string> AName);

// The client library of ordinary connections, loaded on first use and kept. Windows: the
// first fbclient.dll of ACandidateFolders (asked only when the library is not loaded yet)
// whose path is absolute and local, that exists, has this program's width, loads and is a
// client, then the system's safe search (the program's folder and the system folder, never
// the current folder). POSIX: the distribution's libfbclient.so.2. ANotes hears of every
// candidate passed over, with its reason, and of a weaker load. Raises EDatabaseError naming
// every candidate tried and why it was refused when none can be loaded; the next call tries
// again.
std::shared_ptr<const TClientLibrary>
DefaultClientLibrary(const std::function<std::vector<std::string>()>& ACandidateFolders,
                     const TLoadNotes& ANotes = {});
// The default client library when it is loaded already, else null; never loads one.
std::shared_ptr<const TClientLibrary> LoadedDefaultClientLibrary();

} // namespace firebird
} // namespace platform
