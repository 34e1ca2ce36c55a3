// Entries per second of the log writer, on one thread and on four, against the same lines
// written by hand: opened, appended to and closed per entry (what the writer's file handling
// alone costs), and appended to a file kept open and flushed per entry (what an entry would
// cost were the file kept open). All three serialise their entries under one lock, as the
// writer does.
//
//   vanteo_log_benchmark [Google Benchmark options]
//
// The writer writes where it would beside a program: run it from a copy in <folder>/bin, and
// its files go to <folder>/logs/vanteo_log_benchmark (removed after each benchmark).
#include "Logger.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

using namespace Logger;

namespace {

// A typical entry: a task's step with its sender and method.
void WriteTypicalEntry() {
    LogHint("TInstallRenewellTask", "DoExecute", "Intervalo de segurança");
}

std::filesystem::path LogFile() {
    // The writer's own file for today: the lines written by hand go beside it.
    return testsupport::FromUtf8(TLog::Instance().FileName(platform::Now()));
}

std::filesystem::path HandWrittenFile() {
    return LogFile().replace_filename("by-hand.log");
}

void RemoveLogs() {
    std::error_code ignored;
    std::filesystem::remove(LogFile(), ignored);
    std::filesystem::remove(HandWrittenFile(), ignored);
}

// One line as the writer writes it, taken from the writer's own file.
std::string WriterLine() {
    RemoveLogs();
    WriteTypicalEntry();
    std::string content = testsupport::ReadFile(testsupport::Utf8(LogFile()));
    RemoveLogs();
    return content;
}

void Report(benchmark::State& AState) {
    AState.SetItemsProcessed(AState.iterations());
}

void BM_Writer(benchmark::State& AState) {
    if (AState.thread_index() == 0)
        RemoveLogs();
    for (auto _ : AState)
        WriteTypicalEntry();
    Report(AState);
    if (AState.thread_index() == 0)
        RemoveLogs();
}

// The lines written by hand, and the lock that serialises them.
struct THandWritten {
    std::string Line;
    std::filesystem::path File;
    std::mutex Lock;
    std::optional<std::ofstream> KeptOpen;
};
std::unique_ptr<THandWritten> GHand;

void PrepareHandWritten(bool AKeepOpen) {
    GHand = std::make_unique<THandWritten>();
    GHand->Line = WriterLine();
    GHand->File = HandWrittenFile();
    std::filesystem::create_directories(GHand->File.parent_path());
    if (AKeepOpen)
        GHand->KeptOpen.emplace(GHand->File, std::ios::binary | std::ios::app);
}

void FinishHandWritten() {
    GHand.reset();
    RemoveLogs();
}

void BM_OpenAppendClose(benchmark::State& AState) {
    if (AState.thread_index() == 0)
        PrepareHandWritten(false);
    for (auto _ : AState) {
        std::lock_guard lock(GHand->Lock);
        std::ofstream file(GHand->File, std::ios::binary | std::ios::app);
        file.write(GHand->Line.data(), static_cast<std::streamsize>(GHand->Line.size()));
    }
    Report(AState);
    if (AState.thread_index() == 0)
        FinishHandWritten();
}

void BM_KeptOpen(benchmark::State& AState) {
    if (AState.thread_index() == 0)
        PrepareHandWritten(true);
    for (auto _ : AState) {
        std::lock_guard lock(GHand->Lock);
        GHand->KeptOpen->write(GHand->Line.data(), static_cast<std::streamsize>(GHand->Line.size()));
        // Each entry reaches the file as it is written, as the writer's entries do.
        GHand->KeptOpen->flush();
    }
    Report(AState);
    if (AState.thread_index() == 0)
        FinishHandWritten();
}

BENCHMARK(BM_Writer)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_OpenAppendClose)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_KeptOpen)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    platform::SetCommandLineArguments(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveLogs();
    TLog::ReleaseInstance();
    return 0;
}
