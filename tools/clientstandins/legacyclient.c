/* A stand-in for a Firebird 1.x client library: the flat API the suite looks up, without
 * fb_interpret (added in Firebird 2.0) and with isc_interprete, which older clients word their
 * errors with. It reaches no server: every call fails with "network request" (335544721), and
 * the text isc_interprete gives says so and whether the library vanteolate.dll
 * (libvanteolate.so) could be loaded by its bare name at the last attach, as a client's own
 * later loads are made. Every function has the parameters of the real one: with __stdcall the
 * callee takes its arguments off the stack. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define API __declspec(dllexport) __stdcall
#else
#include <dlfcn.h>
#define API __attribute__((visibility("default")))
#endif

typedef intptr_t STATUS;
typedef uint32_t HANDLE_T;

static int late_found;

static STATUS fail(STATUS* s) {
    s[0] = 1;
    s[1] = 335544721; /* isc_network_error */
    s[2] = 0;
    return s[1];
}

/* Whether the late library is found by its bare name; it is let go at once. */
static int probe_late_library(void) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA("vanteolate.dll");
    if (module)
        FreeLibrary(module);
#else
    void* module = dlopen("libvanteolate.so", RTLD_NOW | RTLD_LOCAL);
    if (module)
        dlclose(module);
#endif
    return module != NULL;
}

STATUS API isc_attach_database(STATUS* s, short n, const char* name, HANDLE_T* db, short l, const char* dpb) {
    (void)n, (void)name, (void)db, (void)l, (void)dpb;
    late_found = probe_late_library();
    return fail(s);
}

STATUS API isc_interprete(char* buffer, const STATUS** vector) {
    if ((*vector)[0] == 0 || (*vector)[1] == 0)
        return 0;
    int length = sprintf(buffer,
                         "Unable to complete network request to host (stand-in Firebird 1.x client; "
                         "vanteolate by its bare name: %s)",
                         late_found ? "found" : "not found");
    *vector += 2;
    return length;
}

int32_t API isc_sqlcode(const STATUS* s) {
    (void)s;
    return -902;
}

#define FAILING(name, ...)                                                                                   \
    STATUS API name(STATUS* s, __VA_ARGS__) {                                                                \
        return fail(s);                                                                                      \
    }

FAILING(isc_detach_database, HANDLE_T* a)
FAILING(isc_drop_database, HANDLE_T* a)
FAILING(isc_start_multiple, HANDLE_T* a, short b, void* c)
FAILING(isc_commit_transaction, HANDLE_T* a)
FAILING(isc_rollback_transaction, HANDLE_T* a)
FAILING(isc_dsql_allocate_statement, HANDLE_T* a, HANDLE_T* b)
FAILING(isc_dsql_prepare, HANDLE_T* a, HANDLE_T* b, unsigned short c, const char* d, unsigned short e,
        void* f)
FAILING(isc_dsql_describe, HANDLE_T* a, unsigned short b, void* c)
FAILING(isc_dsql_describe_bind, HANDLE_T* a, unsigned short b, void* c)
FAILING(isc_dsql_sql_info, HANDLE_T* a, short b, const char* c, short d, char* e)
FAILING(isc_dsql_execute, HANDLE_T* a, HANDLE_T* b, unsigned short c, const void* d)
FAILING(isc_dsql_execute2, HANDLE_T* a, HANDLE_T* b, unsigned short c, const void* d, const void* e)
FAILING(isc_dsql_execute_immediate, HANDLE_T* a, HANDLE_T* b, unsigned short c, const char* d,
        unsigned short e, const void* f)
FAILING(isc_dsql_fetch, HANDLE_T* a, unsigned short b, const void* c)
FAILING(isc_dsql_free_statement, HANDLE_T* a, unsigned short b)
FAILING(isc_open_blob2, HANDLE_T* a, HANDLE_T* b, HANDLE_T* c, void* d, unsigned short e,
        const unsigned char* f)
FAILING(isc_get_segment, HANDLE_T* a, unsigned short* b, unsigned short c, char* d)
FAILING(isc_close_blob, HANDLE_T* a)
FAILING(isc_service_attach, unsigned short a, const char* b, HANDLE_T* c, unsigned short d, const char* e)
FAILING(isc_service_detach, HANDLE_T* a)
FAILING(isc_service_start, HANDLE_T* a, HANDLE_T* b, unsigned short c, const char* d)
FAILING(isc_service_query, HANDLE_T* a, HANDLE_T* b, unsigned short c, const char* d, unsigned short e,
        const char* f, unsigned short g, char* h)
