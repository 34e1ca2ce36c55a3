// The leak checker's defaults for the stand-in in the sanitizer builds, in place of the
// library's (platform/posix/SanitizerDefaults.cpp, which the linker then leaves out). The
// library leaves thread-local storage unscanned for the Firebird client's sake; the stand-in
// loads no Firebird client, and OpenSSL keeps each server thread's error state there, so it
// scans it as the checker does by default.
#if defined(__SANITIZE_ADDRESS__)
#define STANDIN_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_LEAK_CHECKER 1
#endif
#endif

#if defined(STANDIN_LEAK_CHECKER)
extern "C" {

const char* __lsan_default_options() {
    return "use_tls=1";
}

const char* __lsan_default_suppressions() {
    return "leak:_dlerror_run\n";
}
}
#endif
