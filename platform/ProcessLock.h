// A lock that the processes of one program hold against one another, never waited for: a
// run of a task takes it or learns that another process has it. Needed because the program
// end waits up to 30 seconds for a run still in progress, and the Service Control Manager
// may start the next process of the same service meanwhile.
//
// Nobody else may make the lock first: a lock someone else made could be held against every
// run. So a lock that exists but is not the program's own is never taken for "another run is
// busy" (Busy): it is Unavailable, and the caller says so.
// Windows: a named mutex "<name>" in the private namespace "Vanteo" whose boundary names the
// Administrators SID, which no account outside that group can create (CreatePrivateNamespaceW
// asks the creator's token to hold every SID of the boundary; SYSTEM's holds it, and so does an
// elevated administrator's, for a support run), made with an explicit security descriptor
// (owner Administrators; SYSTEM and Administrators only). Where the system has no private
// namespaces (Wine), the named mutex "Global\Vanteo.<name>", with the same descriptor; one that
// another account made first, or that this process may not open, is Unavailable. The Global
// namespace lets a service in session 0 and a support run in a user's session meet. An
// abandoned mutex (its holder died) is taken over.
// POSIX: flock on the file "<name>.lock" beside the program (created 0600 when missing,
// never through a link, never removed, so that two processes never lock two different files
// of one name); one that belongs to another account or that others may open is Unavailable.
// The system releases it when its holder dies.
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

    // Takes the lock without waiting. Unavailable when the lock is not the program's own or
    // the system refused to set it up; AError then names the lock and says why.
    TResult TryAcquire(std::string& AError);
    // Must run on the thread that acquired the lock (a Windows mutex belongs to a thread).
    void Release();

    // What a try found, as the system reports it, and one judgement for both platforms.
    struct TFacts {
        // The lock object or file could be opened (or made).
        bool Opened = false;
        // It was there already.
        bool Existed = false;
        // It belongs to the program's own account (Windows: SYSTEM or the Administrators own
        // it; POSIX: this account owns the file and nobody else may open it).
        bool Own = false;
        // Another holder has it now.
        bool Held = false;
    };
    static TResult Judge(const TFacts& AFacts) {
        if (!AFacts.Opened || (AFacts.Existed && !AFacts.Own))
            return TResult::Unavailable;
        return AFacts.Held ? TResult::Busy : TResult::Acquired;
    }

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
