// memprobe NAME   prints the memory of the running service NAME's process as the system
//                 reports it, one "key=value" a line, in bytes:
//                   pid                  the service's process
//                   workingset           its working set
//                   privateworkingset    the private part of it (what Task Manager shows as
//                                        "Memory (private working set)"), or "unknown"
//                   private              its private committed memory
//                   threads, handles
// Exit code 0 when it worked, 1 otherwise.
#include "platform/win32/Wide.h"

#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <winternl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void Print(const std::string& AText) {
    std::string line = AText + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
}

DWORD ServiceProcess(const std::string& AName) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return 0;
    SC_HANDLE service = OpenServiceW(manager, platform::win32::Widen(AName).c_str(), SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    bool known = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                                 reinterpret_cast<BYTE*>(&status), sizeof(status), &needed);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return known && status.dwCurrentState != SERVICE_STOPPED ? status.dwProcessId : 0;
}

// The head of the system's per-process record, as the system lays it out (the SDK's
// declaration hides these members in reserved bytes).
struct TProcessRecordHead {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    LARGE_INTEGER WorkingSetPrivateSize;
};

struct TProcessRecord {
    bool Found = false;
    std::uint64_t PrivateWorkingSet = 0;
    ULONG Threads = 0;
    ULONG Handles = 0;
};

TProcessRecord ProcessRecord(DWORD AProcessId) {
    std::vector<std::uint8_t> buffer(1 << 20);
    ULONG needed = 0;
    NTSTATUS status;
    while ((status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &needed)) ==
           static_cast<NTSTATUS>(0xC0000004L)) // STATUS_INFO_LENGTH_MISMATCH
        buffer.resize(buffer.size() * 2);
    TProcessRecord result;
    if (status != 0)
        return result;
    for (std::size_t offset = 0;;) {
        const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        if (static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(record->UniqueProcessId)) == AProcessId) {
            const auto* head = reinterpret_cast<const TProcessRecordHead*>(record);
            result.Found = true;
            result.PrivateWorkingSet = static_cast<std::uint64_t>(head->WorkingSetPrivateSize.QuadPart);
            result.Threads = record->NumberOfThreads;
            result.Handles = record->HandleCount;
            return result;
        }
        if (record->NextEntryOffset == 0)
            return result;
        offset += record->NextEntryOffset;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        Print("usage: memprobe NAME");
        return 1;
    }
    DWORD processId = ServiceProcess(argv[1]);
    HANDLE process =
        processId ? OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId) : nullptr;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    bool read =
        process && GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                        sizeof(counters));
    if (process)
        CloseHandle(process);
    if (!read) {
        Print("not running");
        return 1;
    }
    TProcessRecord record = ProcessRecord(processId);
    Print("pid=" + std::to_string(processId));
    Print("workingset=" + std::to_string(counters.WorkingSetSize));
    Print("privateworkingset=" + (record.Found && record.PrivateWorkingSet
                                      ? std::to_string(record.PrivateWorkingSet)
                                      : std::string("unknown")));
    Print("private=" + std::to_string(counters.PrivateUsage));
    Print("threads=" + std::to_string(record.Threads));
    Print("handles=" + std::to_string(record.Handles));
    return 0;
}
