#include "platform/LibrarySearch.h"

namespace platform {

// dlopen searches the paths it was built with, LD_LIBRARY_PATH and the loader's cache; the
// current folder only where one of those names it.
bool SystemHasSafeLibrarySearch() {
    return true;
}

std::string RestrictLibrarySearch() {
    return {};
}

} // namespace platform
