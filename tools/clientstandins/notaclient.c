/* A library that is no Firebird client: what a planted file of the client's name may be. */
#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

EXPORT int vanteo_not_a_client(void) {
    return 0;
}
