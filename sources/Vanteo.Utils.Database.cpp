#include "Vanteo.Utils.Database.h"

#include "platform/Format.h"

namespace Vanteo {

std::string Trim(const std::string& AText) {
    std::size_t first = 0, last = AText.size();
    while (first < last && static_cast<unsigned char>(AText[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(AText[last - 1]) <= ' ')
        --last;
    return AText.substr(first, last - first);
}

void SplitDatabaseLocation(const std::string& ALocation, std::string& AHost, std::string& APath) {
    AHost.clear();
    APath.clear();
    std::string trimmed = Trim(ALocation);
    if (trimmed.empty())
        return;
    // The colon is looked for in the text as given, and the parts keep their blanks.
    std::size_t colon = ALocation.find(':');
    if (colon != std::string::npos && (colon + 1 >= ALocation.size() || ALocation[colon + 1] != '\\')) {
        AHost = ALocation.substr(0, colon);
        APath = ALocation.substr(colon + 1, KMaxDatabasePathLength);
        return;
    }
    AHost = "LOCALHOST";
    APath = trimmed;
}

std::string FormatDatabaseLocation(const std::string& AHost, const std::string& APath) {
    return platform::Format("%s:%s", {Trim(AHost), Trim(APath)});
}

std::string DatabaseHostOf(const std::string& ALocation) {
    std::string host, path;
    SplitDatabaseLocation(ALocation, host, path);
    return host;
}

std::string DatabasePathOf(const std::string& ALocation) {
    std::string host, path;
    SplitDatabaseLocation(ALocation, host, path);
    return path;
}

} // namespace Vanteo
