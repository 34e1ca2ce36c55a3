// A redirect's Location, as any server may send it: split and joined back it is the same
// text; resolved against an absolute address it keeps a scheme, and with a host its request
// target is a path; a redirect to it is followed only to an http or https address with a host,
// else refused with EHttpError.
#include "FuzzSupport.h"
#include "platform/HttpRules.h"
#include "platform/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string location = fuzz::Text(AData, ASize);
    FUZZ_CHECK(platform::JoinUri(platform::SplitUri(location)) == location);
    const std::string base = "http://h:81/a/b/c?q#f";
    const std::string target = platform::ResolveReference(base, location);
    const platform::TUriParts parts = platform::SplitUri(target);
    FUZZ_CHECK(parts.Scheme.has_value());
    if (parts.Authority) {
        const std::string request = platform::RequestTarget(target);
        FUZZ_CHECK(request.starts_with("/") && request.find('#') == std::string::npos);
        platform::SplitAuthority(*parts.Authority);
    }
    platform::THttpRequest hop;
    hop.Method = "POST";
    hop.Url = base;
    try {
        platform::FollowRedirect(hop, 307, location, false, 0);
    } catch (const platform::EHttpError&) {
        FUZZ_CHECK(hop.Url == base);
        return 0;
    }
    FUZZ_CHECK(hop.Url == target && hop.Method == "POST");
    FUZZ_CHECK(!parts.Authority.value_or("").empty());
    return 0;
}
