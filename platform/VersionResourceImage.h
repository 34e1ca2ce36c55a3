// The version resource of a PE program read straight from the file, without the system's
// help: the RT_VERSION resource found through the resource directory, checked to be a
// well-formed VS_VERSIONINFO tree, and queried with the system's path semantics. Both
// builds use it: POSIX to answer every query, Windows to keep malformed files away from
// the system's reader, which trusts the file's offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::image {

// The bytes of the file's version resource (name 1, else the first name; first language).
// False for a missing file, a file that is not a PE program, a program without version
// resource and one whose resource directory or version tree is truncated or malformed.
bool ReadVersionResource(const std::string& AFileName, std::vector<std::uint8_t>& AData);
// The same from the bytes of a file already read.
bool ReadVersionResourceOfImage(std::string_view AImage, std::vector<std::uint8_t>& AData);

// Where a block's value lies inside the resource bytes.
struct TValue {
    std::size_t Offset = 0;
    std::size_t Bytes = 0;
};

// The value of the block a path names: "\" is the root, components are separated by "\"
// (empty ones skipped) and match keys without regard to case.
bool QueryValue(const std::vector<std::uint8_t>& AData, const std::string& APath, TValue& AValue);

// One string table of the resource: its key ("041604B0") and its strings, key and text, in
// the order written.
struct TStringTable {
    std::string Key;
    std::vector<std::pair<std::string, std::string>> Strings;
};
// Every string table below every "StringFileInfo" block, walked in order rather than looked
// up by key, so that none is missed: not a table the translation list leaves out, nor one
// whose key no query path could name.
std::vector<TStringTable> StringTables(const std::vector<std::uint8_t>& AData);

// A value read as UTF-16 text, up to its terminator, converted to UTF-8.
std::string TextOf(const std::vector<std::uint8_t>& AData, const TValue& AValue);

// The little-endian 32-bit word at an offset that the caller has checked.
std::uint32_t DWordAt(const std::vector<std::uint8_t>& AData, std::size_t AOffset);

} // namespace platform::image
