// Web addresses as RFC 3986 reads them: split into their five parts, and a reference (a
// redirect's Location) resolved against the address it came from. Plain portable code, one
// reading for both HTTP clients, so that a redirect leads to the same place in both builds.
//
// Nothing here checks that an address is well formed or of a scheme the clients speak: the
// clients refuse what they cannot use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The parts of a URI reference (RFC 3986, appendix B); a part that is absent differs from one
// that is present but empty ("http://h/p?" has an empty query, "http://h/p" none).
struct TUriParts {
    std::optional<std::string> Scheme;
    std::optional<std::string> Authority;
    std::string Path;
    std::optional<std::string> Query;
    std::optional<std::string> Fragment;
};

TUriParts SplitUri(std::string_view AText);
// The text of the parts (RFC 3986, 5.3).
std::string JoinUri(const TUriParts& AParts);

// The parts of an authority: "user@[::1]:8443" has the host "::1" (an IPv6 address without
// its brackets) and the port "8443"; a port that is absent or empty is empty here.
struct TAuthority {
    std::optional<std::string> UserInfo;
    std::string Host;
    std::string Port;
};

TAuthority SplitAuthority(std::string_view AText);

// The path with its "." and ".." segments worked out (RFC 3986, 5.2.4).
std::string RemoveDotSegments(std::string_view APath);

// The address AReference leads to when read against the absolute address ABase (RFC 3986,
// 5.2.2): "/next?u=http://x" keeps ABase's scheme and host, "?q" its path, "../a" climbs from
// its folder, "//host/p" keeps its scheme only.
std::string ResolveReference(std::string_view ABase, std::string_view AReference);

// What a request for AUrl asks the server for: the path ("/" when empty) and the query,
// without the fragment, which never goes on the wire.
std::string RequestTarget(std::string_view AUrl);

} // namespace platform
