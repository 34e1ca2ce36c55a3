// Version resources through the system's version-information services.
#include "platform/VersionResource.h"

#include "platform/VersionResourceImage.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace platform {

namespace {

// version.dll, loaded for one read or one query; a system without it has no resource to give.
struct TVersionLibrary {
    win32::TSystemLibrary Library{L"version.dll"};
    decltype(&::GetFileVersionInfoSizeW) InfoSize =
        Library.Function<decltype(&::GetFileVersionInfoSizeW)>("GetFileVersionInfoSizeW");
    decltype(&::GetFileVersionInfoW) Info =
        Library.Function<decltype(&::GetFileVersionInfoW)>("GetFileVersionInfoW");
    decltype(&::VerQueryValueW) Query = Library.Function<decltype(&::VerQueryValueW)>("VerQueryValueW");

    bool Complete() const { return InfoSize && Info && Query; }
};

} // namespace

TVersionResource::TVersionResource(const std::string& AFileName) {
    // The system's reader trusts the offsets inside the file and faults on a damaged
    // program: only a file whose resource we have checked reaches it.
    std::vector<std::uint8_t> checked;
    if (!image::ReadVersionResource(AFileName, checked))
        return;
    TVersionLibrary version;
    if (!version.Complete())
        return;
    std::wstring name = win32::Widen(AFileName);
    DWORD handle = 0;
    DWORD size = version.InfoSize(name.c_str(), &handle);
    if (size == 0)
        return;
    // The system answers the size the file's directory declares. The resource itself is as
    // long as its checked 16-bit length; the system's copy needs about twice that (room for
    // its own conversions), never what a crafted file claims.
    size = std::min<DWORD>(size, static_cast<DWORD>(2 * checked.size() + 64));
    FBuffer.resize(size);
    if (!version.Info(name.c_str(), 0, size, FBuffer.data())) {
        FBuffer.clear();
        return;
    }
    FValid = true;

    void* value = nullptr;
    UINT length = 0;
    if (version.Query(FBuffer.data(), L"\\", &value, &length) && value != nullptr &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        VS_FIXEDFILEINFO info;
        std::memcpy(&info, value, sizeof info);
        FFixedFileInfo = TFixedFileInfo{
            info.dwSignature,        info.dwStrucVersion,     info.dwFileVersionMS, info.dwFileVersionLS,
            info.dwProductVersionMS, info.dwProductVersionLS, info.dwFileFlagsMask, info.dwFileFlags,
            info.dwFileOS,           info.dwFileType,         info.dwFileSubtype,   info.dwFileDateMS,
            info.dwFileDateLS};
    }

    value = nullptr;
    length = 0;
    if (version.Query(FBuffer.data(), L"\\VarFileInfo\\Translation", &value, &length) && value != nullptr) {
        FTranslations.resize(length / 4);
        if (!FTranslations.empty())
            std::memcpy(FTranslations.data(), value, FTranslations.size() * 4);
    }
}

TVersionResource::~TVersionResource() = default;

bool TVersionResource::QueryString(const std::string& ASubBlock, std::string& AValue) const {
    AValue.clear();
    if (!FValid)
        return false;
    TVersionLibrary version;
    if (!version.Complete())
        return false;
    std::wstring subBlock = win32::Widen(ASubBlock);
    void* value = nullptr;
    UINT length = 0;
    // The query takes a non-const buffer but does not change it.
    auto* buffer = const_cast<std::uint8_t*>(FBuffer.data());
    if (!version.Query(buffer, subBlock.c_str(), &value, &length) || value == nullptr)
        return false;
    const auto* text = static_cast<const wchar_t*>(value);
    AValue = win32::Narrow(std::wstring_view(text, wcsnlen(text, length)));
    return true;
}

std::uint64_t RunningProgramVersion() {
    // The program file itself, not ExecutablePath(): tests may move that elsewhere.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return 0;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    TVersionResource resource(win32::Narrow(path));
    const auto& info = resource.FixedFileInfo();
    if (!info)
        return 0;
    return (static_cast<std::uint64_t>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
}

std::string LanguageName(std::uint16_t ALanguageID) {
    wchar_t buffer[255];
    DWORD length = VerLanguageNameW(ALanguageID, buffer, 255);
    if (length >= 255)
        length = 254;
    return win32::Narrow(std::wstring_view(buffer, length));
}

} // namespace platform
