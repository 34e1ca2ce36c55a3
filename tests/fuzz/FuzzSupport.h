// Support of the fuzz targets: the input as text, a scratch folder for the files a target
// has the system read, and checks that end the run with a message (libFuzzer then keeps the
// input that broke the check, as it keeps one that crashed).
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string Text(const std::uint8_t* AData, std::size_t ASize) {
    return std::string(reinterpret_cast<const char*>(AData), ASize);
}

// One folder per process for the files the targets write; removed when the run ends.
inline testsupport::TTempFolder& Scratch() {
    static testsupport::TTempFolder folder;
    return folder;
}

[[noreturn]] inline void Fail(const char* ACondition, const char* AFile, int ALine) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", AFile, ALine, ACondition);
    std::abort();
}

// Characters of a UTF-8 text (bytes that do not continue a sequence).
inline std::size_t CharacterCount(const std::string& AText) {
    std::size_t count = 0;
    for (char c : AText)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : fuzz::Fail(#condition, __FILE__, __LINE__))
