// Whole-file operations the configuration layer needs: reading a file at once, writing
// one so that no reader ever sees it half-written, copying and replacing in one step.
// Paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The characters after the last of which a path's file-name part starts: "\" and ":" on
// Windows, "/" on POSIX.
std::string_view FileNameDelimiters();

// The running process's identifier.
std::uint32_t CurrentProcessId();

// The result of reading a whole file.
enum class TReadResult : std::uint8_t { Ok, Missing, Unreadable };

// Reads the whole file into AContent (bytes as stored). A file that does not exist is
// Missing; one that exists but cannot be opened or read is Unreadable.
TReadResult ReadWholeFile(const std::string& APath, std::string& AContent);

// Writes AContent to ATarget through a temporary file in the same folder, flushed to
// disk and then put in place in one step, so that ATarget is either the old file or the
// new one. False (and no temporary file left) when any step fails.
bool WriteFileAtomically(const std::string& ATarget, std::string_view AContent);

// Copies ASource to ATarget, which must not exist yet, and flushes it to disk. False when
// the copy is not complete; a partial target is removed.
bool CopyToNewFile(const std::string& ASource, const std::string& ATarget);

// Puts ASource in the place of ATarget in one step, replacing an existing ATarget (a
// rename within one volume, written through). False when ATarget was left as it was.
bool RenameReplacing(const std::string& ASource, const std::string& ATarget);

// A name for a temporary file beside ATarget that no other file has at the moment.
std::string TemporaryNameBeside(const std::string& ATarget);

// Test support: keeps a file from being deleted while the object lives. On Windows the
// file is opened without sharing (locked) or marked read-only; on POSIX it is marked
// immutable (needs the privilege to do so) or, failing that, its folder is made read-only.
class TFileHold {
public:
    enum class TKind : std::uint8_t { Locked, ReadOnly };
    TFileHold(const std::string& APath, TKind AKind);
    ~TFileHold();
    TFileHold(const TFileHold&) = delete;
    TFileHold& operator=(const TFileHold&) = delete;
    // Whether the file is actually held (the platform may refuse).
    bool Active() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace platform
