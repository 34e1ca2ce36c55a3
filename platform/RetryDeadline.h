// The end of a bounded wait made of brief retries (a log append waiting for its file or its
// lock), in real time whatever clock the tests give the rest of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

class TRetryDeadline {
public:
    explicit TRetryDeadline(std::uint32_t AMilliseconds)
        : FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds)) {}
    // Pauses briefly before another try; false, at once, when the time is up.
    bool Pause() const {
        if (std::chrono::steady_clock::now() >= FEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    }

private:
    std::chrono::steady_clock::time_point FEnd;
};

} // namespace platform
