/* The test-only fbclient.dll of the Windows build under Wine: each function of the Firebird
 * client's flat API that the suite looks up, taken with the Windows calling convention and
 * passed on to Linux's libfbclient.so.2. Compiled with the host's C compiler: winegcc
 * predefines _WIN32, and the client's header would then declare the Linux functions with
 * the Windows calling convention. The wrappers have names of their own (the .spec file exports
 * them under the API's names) so that they do not shadow the functions they call.
 *
 * Built as wide as the programs that load it (32-bit, the product's width, or 64-bit). The
 * 32-bit Windows client's functions are __stdcall (the callee pops its arguments), Linux's
 * are cdecl: the wrappers take the one and call the other. Windows code keeps the stack
 * aligned to 4 bytes only, Linux's client may assume 16: each wrapper realigns it on entry.
 *
 * Every structure the calls pass (status vectors, handles, XSQLDA, the transaction's
 * database block, blob ids) has the same layout in the Windows and Linux ABIs of a width: they
 * hold no 8-byte member, the one place where the two i386 ABIs align differently (Windows
 * to 8, Linux to 4), and none of the calls takes a struct tm. The sizes are checked below. */
#include <ibase.h>
#include <stddef.h>

#if defined(__i386__)
#define FORWARD __attribute__((stdcall, force_align_arg_pointer, visibility("default")))
_Static_assert(sizeof(XSQLVAR) == 152 && offsetof(XSQLDA, sqlvar) == 20, "XSQLDA as Windows lays it out");
_Static_assert(sizeof(ISC_STATUS) == 4 && sizeof(FB_API_HANDLE) == 4, "status and handles of 32 bits");
_Static_assert(sizeof(ISC_QUAD) == 8, "blob ids as Windows lays them out");
#else
#define FORWARD __attribute__((ms_abi, visibility("default")))
_Static_assert(sizeof(XSQLVAR) == 160 && offsetof(XSQLDA, sqlvar) == 24, "XSQLDA as Windows lays it out");
_Static_assert(sizeof(ISC_STATUS) == 8 && sizeof(FB_API_HANDLE) == 4, "status of 64 bits, handles of 32");
#endif

FORWARD ISC_STATUS fwd_isc_attach_database(ISC_STATUS* s, short n, const ISC_SCHAR* name, isc_db_handle* db,
                                           short l, const ISC_SCHAR* dpb) {
    return isc_attach_database(s, n, name, db, l, dpb);
}

FORWARD ISC_STATUS fwd_isc_detach_database(ISC_STATUS* s, isc_db_handle* db) {
    return isc_detach_database(s, db);
}

FORWARD ISC_STATUS fwd_isc_drop_database(ISC_STATUS* s, isc_db_handle* db) {
    return isc_drop_database(s, db);
}

/* isc_start_transaction takes variable arguments, which cannot cross the two ABIs: callers
 * use isc_start_multiple, whose block of databases is one pointer. */
FORWARD ISC_STATUS fwd_isc_start_multiple(ISC_STATUS* s, isc_tr_handle* tr, short count, void* vector) {
    return isc_start_multiple(s, tr, count, vector);
}

FORWARD ISC_STATUS fwd_isc_commit_transaction(ISC_STATUS* s, isc_tr_handle* tr) {
    return isc_commit_transaction(s, tr);
}

FORWARD ISC_STATUS fwd_isc_rollback_transaction(ISC_STATUS* s, isc_tr_handle* tr) {
    return isc_rollback_transaction(s, tr);
}

FORWARD ISC_STATUS fwd_isc_dsql_allocate_statement(ISC_STATUS* s, isc_db_handle* db, isc_stmt_handle* st) {
    return isc_dsql_allocate_statement(s, db, st);
}

FORWARD ISC_STATUS fwd_isc_dsql_prepare(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* st,
                                        unsigned short n, const ISC_SCHAR* sql, unsigned short dialect,
                                        XSQLDA* out) {
    return isc_dsql_prepare(s, tr, st, n, sql, dialect, out);
}

FORWARD ISC_STATUS fwd_isc_dsql_describe(ISC_STATUS* s, isc_stmt_handle* st, unsigned short v, XSQLDA* da) {
    return isc_dsql_describe(s, st, v, da);
}

FORWARD ISC_STATUS fwd_isc_dsql_describe_bind(ISC_STATUS* s, isc_stmt_handle* st, unsigned short v,
                                              XSQLDA* da) {
    return isc_dsql_describe_bind(s, st, v, da);
}

FORWARD ISC_STATUS fwd_isc_dsql_sql_info(ISC_STATUS* s, isc_stmt_handle* st, short n, const ISC_SCHAR* items,
                                         short l, ISC_SCHAR* buffer) {
    return isc_dsql_sql_info(s, st, n, items, l, buffer);
}

FORWARD ISC_STATUS fwd_isc_dsql_execute(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* st,
                                        unsigned short v, const XSQLDA* in) {
    return isc_dsql_execute(s, tr, st, v, in);
}

FORWARD ISC_STATUS fwd_isc_dsql_execute2(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* st,
                                         unsigned short v, const XSQLDA* in, const XSQLDA* out) {
    return isc_dsql_execute2(s, tr, st, v, in, out);
}

FORWARD ISC_STATUS fwd_isc_dsql_execute_immediate(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr,
                                                  unsigned short n, const ISC_SCHAR* sql,
                                                  unsigned short dialect, const XSQLDA* in) {
    return isc_dsql_execute_immediate(s, db, tr, n, sql, dialect, in);
}

FORWARD ISC_STATUS fwd_isc_dsql_fetch(ISC_STATUS* s, isc_stmt_handle* st, unsigned short v,
                                      const XSQLDA* out) {
    return isc_dsql_fetch(s, st, v, out);
}

FORWARD ISC_STATUS fwd_isc_dsql_free_statement(ISC_STATUS* s, isc_stmt_handle* st, unsigned short option) {
    return isc_dsql_free_statement(s, st, option);
}

FORWARD ISC_STATUS fwd_isc_open_blob2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr,
                                      isc_blob_handle* blob, ISC_QUAD* id, ISC_USHORT n,
                                      const ISC_UCHAR* bpb) {
    return isc_open_blob2(s, db, tr, blob, id, n, bpb);
}

FORWARD ISC_STATUS fwd_isc_get_segment(ISC_STATUS* s, isc_blob_handle* blob, unsigned short* length,
                                       unsigned short size, ISC_SCHAR* buffer) {
    return isc_get_segment(s, blob, length, size, buffer);
}

FORWARD ISC_STATUS fwd_isc_close_blob(ISC_STATUS* s, isc_blob_handle* blob) {
    return isc_close_blob(s, blob);
}

FORWARD ISC_STATUS fwd_isc_service_attach(ISC_STATUS* s, unsigned short n, const ISC_SCHAR* name,
                                          isc_svc_handle* svc, unsigned short l, const ISC_SCHAR* spb) {
    return isc_service_attach(s, n, name, svc, l, spb);
}

FORWARD ISC_STATUS fwd_isc_service_detach(ISC_STATUS* s, isc_svc_handle* svc) {
    return isc_service_detach(s, svc);
}

FORWARD ISC_STATUS fwd_isc_service_start(ISC_STATUS* s, isc_svc_handle* svc, isc_resv_handle* reserved,
                                         unsigned short n, const ISC_SCHAR* request) {
    return isc_service_start(s, svc, reserved, n, request);
}

FORWARD ISC_STATUS fwd_isc_service_query(ISC_STATUS* s, isc_svc_handle* svc, isc_resv_handle* reserved,
                                         unsigned short sn, const ISC_SCHAR* send, unsigned short rn,
                                         const ISC_SCHAR* request, unsigned short bn, ISC_SCHAR* buffer) {
    return isc_service_query(s, svc, reserved, sn, send, rn, request, bn, buffer);
}

FORWARD ISC_LONG fwd_isc_sqlcode(const ISC_STATUS* s) {
    return isc_sqlcode(s);
}

FORWARD ISC_LONG fwd_fb_interpret(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** vector) {
    return fb_interpret(buffer, size, vector);
}
