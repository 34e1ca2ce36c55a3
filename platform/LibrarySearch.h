// Where a process looks for a library loaded by a bare name. Both programs run as
// LocalSystem beside folders that ordinary users can often write: at the process's start
// they narrow the default search to the system folder, so that nothing loaded later by a bare
// name (by the program, by the system's libraries or by the database client) can come from
// the current folder or PATH. Libraries the programs load themselves are named in full and
// given their search explicitly (FirebirdClient.h).
//
// Windows: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32). A Windows without it (7
// before KB2533623) has only SetDllDirectoryW(L""), which takes the current folder out of the
// search but leaves PATH in: the safest form it has, and the caller logs a Warning. POSIX: the
// dynamic loader never searches the current folder unless told to; nothing to do.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Narrows the process's default library search to the system folder. Answers "" when done,
// or a Warning's text saying what weaker form was taken and why.
std::string RestrictLibrarySearch();

// Whether this system has the safe search of LoadLibraryExW (the LOAD_LIBRARY_SEARCH_* flags
// and SetDefaultDllDirectories). Always true on POSIX, where it is not asked.
bool SafeLibrarySearchAvailable();
// Test seam: answers SafeLibrarySearchAvailable instead of the system; an empty optional asks
// the system again.
void SetSafeLibrarySearchOverride(std::optional<bool> AAvailable);

} // namespace platform
