/* A library another library needs, or one a client loads later by a bare name. */
#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

EXPORT int vanteo_dependency_value(void) {
    return 42;
}
