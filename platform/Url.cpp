#include "platform/Url.h"

#include <cctype>

namespace platform {

namespace {

// The scheme of AText, when it starts with one: a letter, then letters, digits, "+", "-" or
// ".", then ":". A first segment such as "a b:c" is a path.
std::optional<std::string> SchemeOf(std::string_view AText) {
    const std::size_t colon = AText.find_first_of(":/?#");
    if (colon == std::string_view::npos || colon == 0 || AText[colon] != ':' ||
        !std::isalpha(static_cast<unsigned char>(AText[0])))
        return std::nullopt;
    for (const char c : AText.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return std::string(AText.substr(0, colon));
}

// Takes from AText, when it starts with AMark, everything up to the first of AEnd.
std::optional<std::string> TakePart(std::string_view& AText, char AMark, const char* AEnd) {
    if (AText.empty() || AText.front() != AMark)
        return std::nullopt;
    const std::size_t end = AText.find_first_of(AEnd, 1);
    std::string part(AText.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    AText.remove_prefix(end == std::string_view::npos ? AText.size() : end);
    return part;
}

// The first segment of APath with its leading "/", if any: "/a/b" gives "/a", "a/b" gives "a".
std::size_t FirstSegmentLength(std::string_view APath) {
    const std::size_t next = APath.find('/', 1);
    return next == std::string_view::npos ? APath.size() : next;
}

// Removes the last segment of AOutput and its preceding "/", if any.
void DropLastSegment(std::string& AOutput) {
    const std::size_t slash = AOutput.rfind('/');
    AOutput.erase(slash == std::string::npos ? 0 : slash);
}

// The base's path with its last segment replaced by AReference's (RFC 3986, 5.2.3).
std::string Merge(const TUriParts& ABase, const std::string& AReferencePath) {
    if (ABase.Authority && ABase.Path.empty())
        return "/" + AReferencePath;
    const std::size_t slash = ABase.Path.rfind('/');
    return (slash == std::string::npos ? std::string() : ABase.Path.substr(0, slash + 1)) + AReferencePath;
}

} // namespace

TUriParts SplitUri(std::string_view AText) {
    TUriParts parts;
    parts.Scheme = SchemeOf(AText);
    if (parts.Scheme)
        AText.remove_prefix(parts.Scheme->size() + 1);
    if (AText.starts_with("//")) {
        AText.remove_prefix(1);
        parts.Authority = TakePart(AText, '/', "/?#");
    }
    const std::size_t pathEnd = AText.find_first_of("?#");
    parts.Path = std::string(AText.substr(0, pathEnd));
    AText.remove_prefix(pathEnd == std::string_view::npos ? AText.size() : pathEnd);
    parts.Query = TakePart(AText, '?', "#");
    if (!AText.empty())
        parts.Fragment = std::string(AText.substr(1));
    return parts;
}

std::string JoinUri(const TUriParts& AParts) {
    std::string text;
    if (AParts.Scheme)
        text += *AParts.Scheme + ":";
    if (AParts.Authority)
        text += "//" + *AParts.Authority;
    text += AParts.Path;
    if (AParts.Query)
        text += "?" + *AParts.Query;
    if (AParts.Fragment)
        text += "#" + *AParts.Fragment;
    return text;
}

TAuthority SplitAuthority(std::string_view AText) {
    TAuthority authority;
    const std::size_t at = AText.rfind('@');
    if (at != std::string_view::npos) {
        authority.UserInfo = std::string(AText.substr(0, at));
        AText.remove_prefix(at + 1);
    }
    const std::size_t close = AText.starts_with("[") ? AText.find(']') : std::string_view::npos;
    const std::size_t colon = AText.find(':', close == std::string_view::npos ? 0 : close);
    authority.Host = close == std::string_view::npos ? std::string(AText.substr(0, colon))
                                                     : std::string(AText.substr(1, close - 1));
    if (colon != std::string_view::npos)
        authority.Port = std::string(AText.substr(colon + 1));
    return authority;
}

std::string RemoveDotSegments(std::string_view APath) {
    std::string output;
    while (!APath.empty()) {
        if (APath.starts_with("../") || APath.starts_with("./")) {
            APath.remove_prefix(APath.find('/') + 1);
        } else if (APath.starts_with("/./") || APath == "/.") {
            APath.remove_prefix(2);
            if (APath.empty())
                output += '/';
        } else if (APath.starts_with("/../") || APath == "/..") {
            APath.remove_prefix(3);
            DropLastSegment(output);
            if (APath.empty())
                output += '/';
        } else if (APath == "." || APath == "..") {
            APath = {};
        } else {
            const std::size_t length = FirstSegmentLength(APath);
            output += APath.substr(0, length);
            APath.remove_prefix(length);
        }
    }
    return output;
}

std::string ResolveReference(std::string_view ABase, std::string_view AReference) {
    const TUriParts base = SplitUri(ABase);
    const TUriParts reference = SplitUri(AReference);
    TUriParts target;
    target.Fragment = reference.Fragment;
    if (reference.Scheme) {
        target = reference;
        target.Path = RemoveDotSegments(reference.Path);
        return JoinUri(target);
    }
    target.Scheme = base.Scheme;
    if (reference.Authority) {
        target.Authority = reference.Authority;
        target.Path = RemoveDotSegments(reference.Path);
        target.Query = reference.Query;
        return JoinUri(target);
    }
    target.Authority = base.Authority;
    if (reference.Path.empty()) {
        target.Path = base.Path;
        target.Query = reference.Query ? reference.Query : base.Query;
    } else {
        target.Path =
            RemoveDotSegments(reference.Path.starts_with("/") ? reference.Path : Merge(base, reference.Path));
        target.Query = reference.Query;
    }
    return JoinUri(target);
}

std::string RequestTarget(std::string_view AUrl) {
    const TUriParts parts = SplitUri(AUrl);
    std::string target = parts.Path.empty() ? "/" : parts.Path;
    if (parts.Query)
        target += "?" + *parts.Query;
    return target;
}

} // namespace platform
