/*
 * Decides whether a link may be fetched by cutting the host out of the URL, resolving it and
 * testing the address against a list of ranges; a host that does not resolve is refused.
 */
#include "services/WebLinks.h"

#include <arpa/inet.h>
#include <strings.h>

#include "services/NetSocket.h"

std::atomic<bool> allowPrivateLinks{false};

bool isPrivateAddress(uint32_t a) {
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0x64400000, 10) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xC0000000, 24) ||
           in(0xC6120000, 15) || in(0xE0000000, 3);
}

bool isSafeLink(const std::string& url) {
    size_t start = 0;
    if (strncasecmp(url.c_str(), "http://", 7) == 0) start = 7;
    else if (strncasecmp(url.c_str(), "https://", 8) == 0) start = 8;
    else return false;
    size_t end = url.find_first_of(":/?#", start);
    std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // User information would hide the real host from a reader of the link.
    if (host.empty() || host.find('@') != std::string::npos || url.find('@', start) < url.find('/', start))
        return false;
    if (host.front() == '[') return false;  // the client speaks IPv4 only
    in_addr address{};
    if (!resolveIPv4(host.c_str(), address)) return false;
    return allowPrivateLinks || !isPrivateAddress(ntohl(address.s_addr));
}
