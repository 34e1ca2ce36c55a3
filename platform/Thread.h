// The platform's thread class: a thread object that is created suspended, started once,
// asked to terminate through a flag its own loop reads, and that can free itself when its
// Execute returns. Self-freeing threads are counted so that the program end can wait for
// them before it frees what they use (the log writer, the configuration).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

namespace platform {

class TThread {
public:
    // Threads are always created suspended; Start runs Execute on a new system thread.
    TThread() = default;
    // A thread that does not free itself is joined here (never destroy it from itself).
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread once. With FreeOnTerminate set the object belongs to the thread from
    // here on: the caller must not touch it after Start returns. Raises EOSError when the
    // system cannot create the thread (the object then still belongs to the caller).
    void Start();
    // Asks the thread to end; its loop reads Terminated. Virtual, so that a thread that
    // sleeps until it has work can be woken to see it.
    virtual void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate = AValue; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    // Waits for a thread that does not free itself.
    void WaitFor();
    // What escaped Execute, if anything; recorded, never shown.
    std::exception_ptr FatalException() const { return FFatalException; }

protected:
    virtual void Execute() = 0;

private:
    static void Run(TThread* AThread);

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    bool FFreeOnTerminate = false;
    bool FStarted = false;
    std::exception_ptr FFatalException;
};

// Self-freeing threads started and not yet finished (their objects already freed when the
// count drops).
std::size_t RunningFreeThreads();
// Waits until every self-freeing thread has finished, or the time-out passes; true when
// none is left.
bool WaitForFreeThreads(std::uint32_t ATimeoutMilliseconds);

} // namespace platform
