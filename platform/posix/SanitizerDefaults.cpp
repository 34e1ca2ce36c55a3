// The leak checker's defaults in the sanitizer builds (every program and test links them in).
//
// The Firebird client library is loaded at run time and keeps per-thread state in dynamic
// thread-local storage. The leak checker of this toolchain records such blocks from
// __tls_get_addr and, with the client loaded, finds a damaged record there at exit and crashes
// ("Tracer caught signal 11"), so a run that passed fails. Thread-local storage is therefore
// not scanned; the one allocation the C library reaches only through it (the dynamic loader's
// last error, met when a candidate client library cannot be loaded) is suppressed. Everything
// the programs allocate stays checked.
#if defined(__SANITIZE_ADDRESS__)
#define VANTEO_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTEO_LEAK_CHECKER 1
#endif
#endif

#if defined(VANTEO_LEAK_CHECKER)
extern "C" {

const char* __lsan_default_options() {
    return "use_tls=0";
}

const char* __lsan_default_suppressions() {
    return "leak:_dlerror_run\n";
}
}
#endif
