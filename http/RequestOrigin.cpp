#include "http/RequestOrigin.h"

#include "foundation/WholeNumber.h"
#include "http/RequestReader.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The host of an authority ("name:port", "[v6]:port") in lower case, and its
// port (0 when none is given); false when it is malformed.
bool splitAuthority(const std::string& authority, std::string& host, int& port) {
    port = 0;
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            portText = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
        if (host.find(':') != std::string::npos) return false;
    }
    if (host.empty()) return false;
    if (!portText.empty()) {
        const WholeNumber read = readWholeNumber(portText, 0, 65535);
        if (!read) return false;
        port = static_cast<int>(read.value);
    }
    // A fully qualified name may end in a dot.
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    host = lower(host);
    return true;
}

bool isInterfaceAddress(int family, const void* address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
        if (family == AF_INET) {
            auto* own = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
            found = std::memcmp(&own->sin_addr, address, sizeof(in_addr)) == 0;
        } else {
            auto* own = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr);
            found = std::memcmp(&own->sin6_addr, address, sizeof(in6_addr)) == 0;
        }
    }
    freeifaddrs(list);
    return found;
}

bool isOwnAddress(const std::string& host, bool& literal) {
    literal = true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        if ((ntohl(v4.s_addr) >> 24) == 127) return true;
        return isInterfaceAddress(AF_INET, &v4);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return isInterfaceAddress(AF_INET6, &v6);
    }
    literal = false;
    return false;
}

bool isOwnName(const std::string& host) {
    if (host == "localhost" || host == "localhost.localdomain") return true;
    if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
    char buffer[256] = "";
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return false;
    std::string name = lower(buffer);
    if (host == name || host == name + ".local") return true;
    // The short name alone, or the short name with the host's own domain.
    size_t dot = name.find('.');
    std::string shortName = name.substr(0, dot);
    if (host == shortName || host == shortName + ".local") return true;
    // The name a home router gives the machine ("vm.lan"): under a suffix
    // no one can register, only the local network's resolver answers it, so
    // no other site can rebind it. A name the user made up, or one under a
    // domain someone owns, stays refused whatever it resolves to now.
    for (const char* suffix : routerSuffixes)
        if (host == shortName + "." + suffix) return true;
    if (host.compare(0, shortName.size() + 1, shortName + ".") != 0) return false;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
    bool same = found != nullptr && found->ai_canonname != nullptr && lower(found->ai_canonname) == host;
    freeaddrinfo(found);
    return same;
}

}  // namespace

bool isOwnHost(const std::string& authority) {
    std::string host;
    int port;
    if (!splitAuthority(authority, host, port)) return false;
    bool literal;
    if (isOwnAddress(host, literal)) return true;
    return !literal && isOwnName(host);
}

bool hostAllowed(const std::string& head) {
    std::string host;
    if (!findHeader(head, "Host", host)) return true;
    return isOwnHost(host);
}

namespace {

// True when a page address ("http://host:port/path", or an Origin without
// the path) is one of this server's own.
bool namesThisServer(const std::string& page, int serverPort) {
    static const char scheme[] = "http://";
    if (strncasecmp(page.c_str(), scheme, sizeof scheme - 1) != 0) return false;
    std::string authority = page.substr(sizeof scheme - 1);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) return false;
    std::string host;
    int port;
    if (!splitAuthority(authority, host, port)) return false;
    if (port == 0) port = 80;
    return port == serverPort && isOwnHost(authority);
}

}  // namespace

bool isFromBrowser(const std::string& head) {
    static const char browserAgent[] = "Mozilla/";
    std::string agent;
    if (findHeader(head, "User-Agent", agent) && strncasecmp(agent.c_str(), browserAgent, sizeof browserAgent - 1) == 0)
        return true;
    std::string page;
    return findHeader(head, "Origin", page) || findHeader(head, "Referer", page) ||
           hasHeaderStartingWith(head, "Sec-Fetch-");
}

bool refusesChange(const std::string& head, int serverPort) {
    std::string fetchSite;
    findHeader(head, "Sec-Fetch-Site", fetchSite);
    fetchSite = lower(fetchSite);
    if (fetchSite == "cross-site" || fetchSite == "same-site") return true;
    // "null" is what a sandboxed or local-file page sends: no page of ours.
    std::string page;
    if (findHeader(head, "Origin", page) || findHeader(head, "Referer", page))
        return !namesThisServer(page, serverPort);
    // What the browser itself vouches for: a page of this very origin, or the
    // user (address bar, bookmark). Sent to localhost and 127.x only.
    if (fetchSite == "same-origin" || fetchSite == "none") return false;
    return isFromBrowser(head);
}

bool isPageAskedNamingNone(const std::string& head) {
    std::string value;
    if (findHeader(head, "Origin", value) || findHeader(head, "Referer", value) ||
        hasHeaderStartingWith(head, "Sec-Fetch-"))
        return false;
    return findHeader(head, "Accept", value) && lower(value).find("text/html") != std::string::npos;
}
