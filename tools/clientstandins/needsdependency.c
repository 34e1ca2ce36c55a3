/* A library whose import table names vanteodependency.dll: it loads only where the loader
 * finds that library. It is no client. */
__declspec(dllimport) int vanteo_dependency_value(void);

__declspec(dllexport) int vanteo_needs_dependency(void) {
    return vanteo_dependency_value();
}
