// Reading a PE program's version resource from the file. Every offset is checked against
// the file, the enclosing section and the enclosing block, so a truncated or malformed
// file is simply a file without a version resource.
#include "platform/Text.h"
#include "platform/VersionResourceImage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace platform::image {

namespace {

// Random access to a file, or to a file's bytes already in memory, with every read
// bounds-checked.
class TFileReader {
public:
    explicit TFileReader(const std::string& AFileName)
        : FStream(std::filesystem::path(std::u8string(AFileName.begin(), AFileName.end())),
                  std::ios::binary) {
        if (!FStream)
            return;
        FStream.seekg(0, std::ios::end);
        auto end = FStream.tellg();
        if (end < 0)
            return;
        FSize = static_cast<std::uint64_t>(end);
        FOpen = true;
    }
    explicit TFileReader(std::string_view AImage) : FImage(AImage), FInMemory(true) {
        FSize = AImage.size();
        FOpen = true;
    }

    bool Open() const { return FOpen; }

    bool Read(std::uint64_t AOffset, std::size_t ACount, void* AOut) {
        if (!FOpen || AOffset > FSize || FSize - AOffset < ACount)
            return false;
        if (FInMemory) {
            std::copy_n(FImage.data() + AOffset, ACount, static_cast<char*>(AOut));
            return true;
        }
        FStream.clear();
        FStream.seekg(static_cast<std::streamoff>(AOffset));
        FStream.read(static_cast<char*>(AOut), static_cast<std::streamsize>(ACount));
        return FStream.gcount() == static_cast<std::streamsize>(ACount);
    }

    // The version resource at AOffset, whose directory declares ADeclared bytes. Sizes are
    // the file's word only: a resource declared past the end of the file is malformed, and
    // no more is read (or allocated) than the resource's own 16-bit length.
    bool ReadResourceBytes(std::uint64_t AOffset, std::uint32_t ADeclared, std::vector<std::uint8_t>& AData) {
        std::uint16_t length = 0;
        if (AOffset > FSize || FSize - AOffset < ADeclared || !U16(AOffset, length) || length > ADeclared)
            return false;
        AData.resize(length);
        return Read(AOffset, length, AData.data());
    }

    bool U16(std::uint64_t AOffset, std::uint16_t& AValue) {
        std::uint8_t b[2];
        if (!Read(AOffset, 2, b))
            return false;
        AValue = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        return true;
    }

    bool U32(std::uint64_t AOffset, std::uint32_t& AValue) {
        std::uint8_t b[4];
        if (!Read(AOffset, 4, b))
            return false;
        AValue = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                 (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        return true;
    }

private:
    std::ifstream FStream;
    std::string_view FImage;
    bool FInMemory = false;
    std::uint64_t FSize = 0;
    bool FOpen = false;
};

struct TSection {
    std::uint32_t VirtualAddress = 0;
    std::uint32_t RawSize = 0;
    std::uint32_t RawPointer = 0;
};

constexpr std::uint16_t RtVersion = 16;
constexpr std::uint32_t SubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t MaxSections = 96;  // the most the system's loader accepts
constexpr std::uint32_t VersionInfoId = 1; // VS_VERSION_INFO
constexpr int MaxDepth = 8;                // real trees are four levels deep
constexpr int MaxLanguages = 256;          // each is read and checked: keep a crafted file cheap

// The file range [AOffset, AOffset + ASize) of an RVA range that lies wholly in a section's
// raw data; false otherwise.
bool RvaToFile(const std::vector<TSection>& ASections, std::uint32_t ARva, std::uint32_t ASize,
               std::uint64_t& AOffset, std::uint64_t& ALimit) {
    for (const auto& section : ASections) {
        if (ARva < section.VirtualAddress)
            continue;
        std::uint64_t delta = ARva - section.VirtualAddress;
        if (delta >= section.RawSize || section.RawSize - delta < ASize)
            continue;
        AOffset = section.RawPointer + delta;
        ALimit = static_cast<std::uint64_t>(section.RawPointer) + section.RawSize;
        return true;
    }
    return false;
}

// One block of the VS_VERSIONINFO tree: wLength, wValueLength, wType, the key, the value
// and the children, each starting on a 32-bit boundary.
struct TBlock {
    std::size_t End = 0;
    std::u16string Key;
    std::size_t Value = 0;
    std::size_t ValueBytes = 0;
    std::size_t Children = 0;
};

std::uint16_t Word(const std::vector<std::uint8_t>& AData, std::size_t AOffset) {
    return static_cast<std::uint16_t>(AData[AOffset] | (AData[AOffset + 1] << 8));
}

std::size_t Align4(std::size_t AOffset) {
    return (AOffset + 3) & ~static_cast<std::size_t>(3);
}

// The block at AStart, which must end by ALimit.
bool ParseBlock(const std::vector<std::uint8_t>& AData, std::size_t AStart, std::size_t ALimit,
                TBlock& ABlock) {
    if (ALimit > AData.size() || AStart > ALimit || ALimit - AStart < 6)
        return false;
    const std::size_t length = Word(AData, AStart);
    const std::size_t valueLength = Word(AData, AStart + 2);
    const std::uint16_t type = Word(AData, AStart + 4);
    if (length < 6 || length > ALimit - AStart)
        return false;
    ABlock.End = AStart + length;
    ABlock.Key.clear();
    std::size_t at = AStart + 6;
    for (;;) {
        if (ABlock.End - at < 2)
            return false; // the key has no terminator inside the block
        char16_t c = Word(AData, at);
        at += 2;
        if (c == 0)
            break;
        ABlock.Key.push_back(c);
    }
    ABlock.Value = std::min(Align4(at), ABlock.End);
    // Text values count characters, binary ones bytes; a length past the block is cut.
    ABlock.ValueBytes = std::min(type == 1 ? valueLength * 2 : valueLength, ABlock.End - ABlock.Value);
    if (type != 1 && ABlock.ValueBytes < valueLength)
        return false;
    ABlock.Children = std::min(Align4(ABlock.Value + ABlock.ValueBytes), ABlock.End);
    return true;
}

char16_t FoldCase(char16_t AChar) {
    if ((AChar >= u'A' && AChar <= u'Z') || (AChar >= 0xC0 && AChar <= 0xDE && AChar != 0xD7))
        return static_cast<char16_t>(AChar + 0x20);
    return AChar;
}

bool SameKey(const std::u16string& A, const std::u16string& B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (FoldCase(A[i]) != FoldCase(B[i]))
            return false;
    return true;
}

// The UTF-16 text at AOffset, up to ABytes bytes or its terminator, as UTF-8.
std::string Utf16ToUtf8(const std::vector<std::uint8_t>& AData, std::size_t AOffset, std::size_t ABytes) {
    std::u16string text;
    for (std::size_t i = 0; i < ABytes / 2; ++i) {
        char16_t c = Word(AData, AOffset + 2 * i);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return platform::Utf16ToUtf8(text);
}

// Every block of the tree lies inside its parent and has a terminated key, so that a walk
// over it (ours or the system's) stays inside the bytes.
bool WellFormedBlock(const std::vector<std::uint8_t>& AData, std::size_t AStart, std::size_t ALimit,
                     int ADepth) {
    TBlock block;
    if (ADepth > MaxDepth || !ParseBlock(AData, AStart, ALimit, block))
        return false;
    for (std::size_t at = block.Children; at < block.End;) {
        if (block.End - at < 6)
            break; // padding at the end of the parent
        TBlock child;
        if (!WellFormedBlock(AData, at, block.End, ADepth + 1) || !ParseBlock(AData, at, block.End, child))
            return false;
        at = Align4(child.End);
    }
    return true;
}

bool WellFormed(const std::vector<std::uint8_t>& AData) {
    return WellFormedBlock(AData, 0, AData.size(), 0);
}

// The bytes of the file's version resource, every language of it checked.
bool ReadResource(TFileReader& file, std::vector<std::uint8_t>& AData) {
    if (!file.Open())
        return false;

    std::uint16_t mz = 0;
    std::uint32_t peOffset = 0, signature = 0;
    if (!file.U16(0, mz) || mz != 0x5A4D || !file.U32(0x3C, peOffset) || !file.U32(peOffset, signature) ||
        signature != 0x00004550)
        return false;
    const std::uint64_t coff = static_cast<std::uint64_t>(peOffset) + 4;
    std::uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!file.U16(coff + 2, sectionCount) || !file.U16(coff + 16, optionalSize))
        return false;
    const std::uint64_t optional = coff + 20;
    if (!file.U16(optional, magic))
        return false;
    std::uint64_t directoryCountAt = 0;
    if (magic == 0x10B)
        directoryCountAt = 92;
    else if (magic == 0x20B)
        directoryCountAt = 108;
    else
        return false;
    std::uint32_t directoryCount = 0;
    // The resource directory is entry 2 and must lie inside the optional header.
    if (optionalSize < directoryCountAt + 4 + 3 * 8 ||
        !file.U32(optional + directoryCountAt, directoryCount) || directoryCount < 3)
        return false;
    std::uint32_t resourceRva = 0, resourceSize = 0;
    if (!file.U32(optional + directoryCountAt + 4 + 2 * 8, resourceRva) ||
        !file.U32(optional + directoryCountAt + 4 + 2 * 8 + 4, resourceSize) || resourceRva == 0)
        return false;

    if (sectionCount > MaxSections)
        return false;
    std::vector<TSection> sections(sectionCount);
    const std::uint64_t table = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = table + static_cast<std::uint64_t>(i) * 40;
        if (!file.U32(at + 12, sections[i].VirtualAddress) || !file.U32(at + 16, sections[i].RawSize) ||
            !file.U32(at + 20, sections[i].RawPointer))
            return false;
    }

    std::uint64_t base = 0, limit = 0;
    if (!RvaToFile(sections, resourceRva, 16, base, limit))
        return false;
    // Offsets inside the resource tree are relative to its root and stay in its section.
    auto at = [&](std::uint32_t ARelative, std::uint32_t ASize, std::uint64_t& AOffset) {
        AOffset = base + ARelative;
        return AOffset <= limit && limit - AOffset >= ASize;
    };
    // The entry of a directory with the given id; with AId < 0 the first entry.
    auto findEntry = [&](std::uint32_t ADirectory, int AId, std::uint32_t& AData) {
        std::uint64_t directory = 0;
        std::uint16_t named = 0, ids = 0;
        if (!at(ADirectory, 16, directory) || !file.U16(directory + 12, named) ||
            !file.U16(directory + 14, ids))
            return false;
        const std::uint32_t count = static_cast<std::uint32_t>(named) + ids;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t entry = 0;
            std::uint32_t name = 0;
            if (!at(ADirectory + 16 + i * 8, 8, entry) || !file.U32(entry, name) ||
                !file.U32(entry + 4, AData))
                return false;
            if (AId < 0 || ((name & SubdirectoryFlag) == 0 && name == static_cast<std::uint32_t>(AId)))
                return true;
        }
        return false;
    };
    // A language entry: a data entry whose bytes lie in a section's raw data.
    auto dataOf = [&](std::uint32_t AEntry, std::uint64_t& AOffset, std::uint32_t& ASize) {
        std::uint64_t dataEntry = 0, dataLimit = 0;
        std::uint32_t dataRva = 0;
        return (AEntry & SubdirectoryFlag) == 0 && at(AEntry, 16, dataEntry) &&
               file.U32(dataEntry, dataRva) && file.U32(dataEntry + 4, ASize) && ASize >= 6 &&
               RvaToFile(sections, dataRva, ASize, AOffset, dataLimit);
    };

    std::uint32_t types = 0, names = 0;
    if (!findEntry(0, RtVersion, types) || (types & SubdirectoryFlag) == 0)
        return false;
    types &= ~SubdirectoryFlag;
    if (!findEntry(types, VersionInfoId, names) && !findEntry(types, -1, names))
        return false;
    if ((names & SubdirectoryFlag) == 0)
        return false;
    names &= ~SubdirectoryFlag;
    // The system picks a language by its own preferences: every one must be sound.
    std::uint64_t languages = 0;
    std::uint16_t named = 0, ids = 0;
    if (!at(names, 16, languages) || !file.U16(languages + 12, named) || !file.U16(languages + 14, ids) ||
        named + ids == 0 || named + ids > MaxLanguages)
        return false;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(named) + ids; ++i) {
        std::uint64_t entry = 0, dataOffset = 0;
        std::uint32_t offset = 0, dataSize = 0;
        if (!at(names + 16 + i * 8, 8, entry) || !file.U32(entry + 4, offset) ||
            !dataOf(offset, dataOffset, dataSize))
            return false;
        std::vector<std::uint8_t> bytes;
        if (!file.ReadResourceBytes(dataOffset, dataSize, bytes) || !WellFormed(bytes))
            return false;
        if (i == 0)
            AData = std::move(bytes);
    }
    return true;
}

// The block a query path names ("\" is the root; components are separated by "\", and
// empty components are skipped as the system does).
bool FindBlock(const std::vector<std::uint8_t>& AData, const std::string& APath, TBlock& ABlock) {
    if (!ParseBlock(AData, 0, AData.size(), ABlock))
        return false;
    std::size_t position = 0;
    while (position < APath.size()) {
        std::size_t next = APath.find('\\', position);
        if (next == std::string::npos)
            next = APath.size();
        if (next > position) {
            std::u16string key =
                platform::Utf8ToUtf16(std::string_view(APath).substr(position, next - position));
            bool found = false;
            TBlock child;
            for (std::size_t at = ABlock.Children; at < ABlock.End; at = Align4(child.End)) {
                if (!ParseBlock(AData, at, ABlock.End, child))
                    break;
                if (SameKey(child.Key, key)) {
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
            ABlock = child;
        }
        position = next + 1;
    }
    return true;
}

std::uint32_t DWord(const std::vector<std::uint8_t>& AData, std::size_t AOffset) {
    return static_cast<std::uint32_t>(Word(AData, AOffset)) |
           (static_cast<std::uint32_t>(Word(AData, AOffset + 2)) << 16);
}

} // namespace

bool ReadVersionResource(const std::string& AFileName, std::vector<std::uint8_t>& AData) {
    AData.clear();
    TFileReader file(AFileName);
    return ReadResource(file, AData);
}

bool ReadVersionResourceOfImage(std::string_view AImage, std::vector<std::uint8_t>& AData) {
    AData.clear();
    TFileReader image(AImage);
    return ReadResource(image, AData);
}

bool QueryValue(const std::vector<std::uint8_t>& AData, const std::string& APath, TValue& AValue) {
    TBlock block;
    if (!FindBlock(AData, APath, block))
        return false;
    AValue = TValue{block.Value, block.ValueBytes};
    return true;
}

namespace {

// Calls AVisit with each block right below ABlock, in order.
template <typename TVisit>
void ForEachChild(const std::vector<std::uint8_t>& AData, const TBlock& ABlock, TVisit AVisit) {
    TBlock child;
    for (std::size_t at = ABlock.Children; at < ABlock.End; at = Align4(child.End)) {
        if (!ParseBlock(AData, at, ABlock.End, child))
            return;
        AVisit(child);
    }
}

} // namespace

std::vector<TStringTable> StringTables(const std::vector<std::uint8_t>& AData) {
    std::vector<TStringTable> tables;
    TBlock root;
    if (!ParseBlock(AData, 0, AData.size(), root))
        return tables;
    ForEachChild(AData, root, [&](const TBlock& AInfo) {
        if (!SameKey(AInfo.Key, u"StringFileInfo"))
            return;
        ForEachChild(AData, AInfo, [&](const TBlock& ATable) {
            TStringTable& table = tables.emplace_back();
            table.Key = platform::Utf16ToUtf8(ATable.Key);
            ForEachChild(AData, ATable, [&](const TBlock& AString) {
                table.Strings.emplace_back(platform::Utf16ToUtf8(AString.Key),
                                           Utf16ToUtf8(AData, AString.Value, AString.ValueBytes));
            });
        });
    });
    return tables;
}

std::string TextOf(const std::vector<std::uint8_t>& AData, const TValue& AValue) {
    if (AValue.Offset > AData.size() || AData.size() - AValue.Offset < AValue.Bytes)
        return {};
    return Utf16ToUtf8(AData, AValue.Offset, AValue.Bytes);
}

std::uint32_t DWordAt(const std::vector<std::uint8_t>& AData, std::size_t AOffset) {
    return DWord(AData, AOffset);
}

} // namespace platform::image
