#include "platform/LibrarySearch.h"

#include <atomic>

namespace platform {

// The per-build part: whether the system itself has the safe search.
bool SystemHasSafeLibrarySearch();

namespace {

// -1: ask the system; 0 or 1: the test's answer.
std::atomic<int> GOverride{-1};

} // namespace

bool SafeLibrarySearchAvailable() {
    const int answer = GOverride.load();
    return answer < 0 ? SystemHasSafeLibrarySearch() : answer == 1;
}

void SetSafeLibrarySearchOverride(std::optional<bool> AAvailable) {
    GOverride = AAvailable ? (*AAvailable ? 1 : 0) : -1;
}

} // namespace platform
