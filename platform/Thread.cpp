// The thread class on the standard library's threads, shared by both builds.
#include "platform/Thread.h"
#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/TestBuild.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

struct TFreeThreads {
    std::mutex Lock;
    std::condition_variable Changed;
    std::size_t Count = 0;
};

// Never destroyed: a detached thread may still be finishing while static objects are torn down.
TFreeThreads& FreeThreads() {
    static TFreeThreads* threads = new TFreeThreads;
    return *threads;
}

void AddFreeThread() {
    std::lock_guard lock(FreeThreads().Lock);
    ++FreeThreads().Count;
}

void RemoveFreeThread() {
    TFreeThreads& threads = FreeThreads();
    std::lock_guard lock(threads.Lock);
    --threads.Count;
    threads.Changed.notify_all();
}

} // namespace

TThread::~TThread() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
    else if (FThread.joinable())
        FThread.detach();
}

void TThread::Start() {
    if (FStarted)
        throw Exception("Thread already started");
    bool freeOnTerminate = FFreeOnTerminate;
    if (freeOnTerminate)
        AddFreeThread();
    // Marked before the thread exists: a self-freeing thread may be gone as soon as it does.
    FStarted = true;
    try {
        std::thread thread(&TThread::Run, this);
        if (freeOnTerminate)
            thread.detach();
        else
            FThread = std::move(thread);
    } catch (const std::system_error& E) {
        FStarted = false;
        if (freeOnTerminate)
            RemoveFreeThread();
        throw EOSError(E.what(), static_cast<std::uint32_t>(E.code().value()));
    }
}

void TThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

namespace {

// Called in a catch block; never raises (a report that cannot be made is dropped).
void ReportThreadFailure() noexcept {
    try {
        ReportSystemEvent(TEventType::Error, "Thread failed: " + CurrentExceptionText());
    } catch (...) {
    }
}

} // namespace

// The thread's procedure, which the system calls. Nothing may leave it: on Windows the 32-bit
// build's unwinding cannot cross the system's frames, and anywhere an exception leaving a
// thread ends the process. What escapes Execute is kept and told to the system's log, since
// nobody may be left to ask the thread.
void TThread::Run(TThread* AThread) {
    // Read before Execute: a thread that frees itself must not be asked afterwards.
    bool freeOnTerminate = AThread->FFreeOnTerminate;
    try {
        TestPoint("thread");
        AThread->Execute();
    } catch (...) {
        AThread->FFatalException = std::current_exception();
        ReportThreadFailure();
    }
    if (freeOnTerminate) {
        delete AThread;
        RemoveFreeThread();
    }
}

std::size_t RunningFreeThreads() {
    std::lock_guard lock(FreeThreads().Lock);
    return FreeThreads().Count;
}

bool WaitForFreeThreads(std::uint32_t ATimeoutMilliseconds) {
    TFreeThreads& threads = FreeThreads();
    std::unique_lock lock(threads.Lock);
    return threads.Changed.wait_for(lock, std::chrono::milliseconds(ATimeoutMilliseconds),
                                    [&] { return threads.Count == 0; });
}

} // namespace platform
