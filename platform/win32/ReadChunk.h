// One chunk of a held file for ReadBounded (platform/BoundedRead.h), read from the handle's
// position: the caller has set it to the start. A failure leaves ReadFile's error for
// GetLastError.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

namespace platform {

inline auto ReadChunkOf(HANDLE AHandle) {
    return [AHandle](char* ABuffer, std::size_t ASize, std::uint64_t) -> long long {
        DWORD count = 0;
        if (!ReadFile(AHandle, ABuffer, static_cast<DWORD>(ASize), &count, nullptr))
            return -1;
        return count;
    };
}

} // namespace platform
