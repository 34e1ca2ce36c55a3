// What an installer needs of the file it replaces, beyond the held files of Files.h: the
// installed executable held from the moment it is judged until the moment it is replaced, a
// new executable given the security any installer's copy gets in that folder, and whether two
// paths name one file as the system compares them.
// Paths are UTF-8.
#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The installed file, held open for reading from the moment it is opened: what is read from
// it (its version) is what is there until the hold ends, right before the replace. Windows:
// opened for reading and shared for reading only, so that nobody can write, rename or delete
// it meanwhile; a process that holds it without sharing reading makes the open fail. POSIX
// has no sharing modes: the file is read through the descriptor kept open, so a name changed
// meanwhile does not change what is read. A folder under the name is no installed file
// (Missing): nothing can be put in its place either.
class TInstalledFile {
public:
    enum class TStatus : std::uint8_t { Held, Missing, Failed };

    static TInstalledFile Open(const std::string& APath);

    TInstalledFile(TInstalledFile&& AOther) noexcept;
    TInstalledFile& operator=(TInstalledFile&& AOther) noexcept;
    ~TInstalledFile();

    TStatus Status() const;
    // The system's reason when Status is Failed, or when ReadAll failed.
    const std::string& ErrorText() const;
    // Reads the whole file from its start, never more than AMaxBytes (a larger file fails).
    bool ReadAll(std::string& AContent, std::uint64_t AMaxBytes);
    // Ends the hold, so that the file can be replaced.
    void Release();

    struct TState;

private:
    explicit TInstalledFile(std::unique_ptr<TState> AState);
    std::unique_ptr<TState> FState;
};

// Gives a file created with THeldFile::CreateBeside, about to be put in the place of an
// installed program, the security that its folder gives a new file, as any installer's copy
// gets, instead of the private descriptor it was created with. Windows: its DACL is set empty
// and unprotected through the held file (SetSecurityInfo with
// UNPROTECTED_DACL_SECURITY_INFORMATION), so that it holds the ACEs the folder passes on and
// nothing else. POSIX: nothing to do; THeldFile::RenameTo gives the mode of the file replaced,
// else 0644. False, with the system's reason in AError, when that cannot be given.
bool GiveFolderSecurity(const THeldFile& AFile, std::string& AError);

// Whether two paths name the same file as the system compares names: both expanded, and on
// Windows short (8.3) names made long and letter case ignored.
bool SameFilePath(const std::string& A, const std::string& B);

} // namespace platform
