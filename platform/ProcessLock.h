// A lock that the processes of one program hold against one another, never waited for: a
// run of a task takes it or learns that another process has it. Needed because the program
// end waits up to 30 seconds for a run still in progress, and the Service Control Manager
// may start the next process of the same service meanwhile.
//
// Windows: a named mutex in the Global namespace ("Global\Vanteo.<name>"), so that a
// service in session 0 and a support run in a user's session see the same lock. It is made
// with an explicit security descriptor (owner Administrators; SYSTEM and Administrators
// only) and lives while a holder has it open; a process whose rights do not reach an
// existing one (a non-elevated support run beside the service) counts it as held. One that
// another account made first is not ours (Unavailable), so that nobody can hold it against
// every run. An abandoned mutex (its holder died) is taken over.
// POSIX: flock on the file "<name>.lock" beside the program (created 0600 when missing,
// never through a link, never removed, so that two processes never lock two different files
// of one name); one that belongs to another account is not ours (Unavailable). The system
// releases it when its holder dies.
//
// Within one process, holders on two threads also exclude each other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class TProcessLock {
public:
    enum class TResult : std::uint8_t { Acquired, Busy, Unavailable };

    // AName becomes part of an object and a file name: no path separators.
    explicit TProcessLock(std::string AName);
    // Releases the lock if held.
    ~TProcessLock();
    TProcessLock(const TProcessLock&) = delete;
    TProcessLock& operator=(const TProcessLock&) = delete;

    // Takes the lock without waiting. Unavailable when the system refused to set it up (the
    // reason is then in AError).
    TResult TryAcquire(std::string& AError);
    // Must run on the thread that acquired the lock (a Windows mutex belongs to a thread).
    void Release();

private:
    struct TState;
    std::string FName;
    std::unique_ptr<TState> FState;
};

// Test support: makes the lock AName first, as another account could before any process of the
// program (Windows: the named mutex in Global\, with a descriptor that lets nobody open it;
// POSIX: the lock file beside the program, open to every account). Undone when the returned
// object goes; empty when it could not be made.
std::shared_ptr<void> MakeLockAsAnotherAccount(const std::string& AName);

} // namespace platform
