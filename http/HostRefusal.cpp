/*
 * Builds two complete 403 replies, head and HTML page together: one for a Host name that is not
 * the server's own, one for a change requested without sign of coming from its own pages. The
 * first gathers the machine's names, address and port, then links the requested path under each;
 * the second links the path again for a confirming click. Neither keeps state or sends anything;
 * they only return text. Text taken from the request passes through XMLEncode before it enters a
 * page.
 */
#include "http/HostRefusal.h"

#include <arpa/inet.h>
#include <unistd.h>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/Socket.h"
#include "http/RequestOrigin.h"
#include "http/RequestReader.h"

namespace {

// Longest refused name shown back, and longest path linked to: enough for
// any real one.
constexpr size_t mostShownName = 256;
constexpr size_t mostLinkedPath = 2048;

// Where the same page is reached: this machine's own names, then the
// address the request came in on. No other address of the machine is
// told: the page goes to whoever sent the name.
std::vector<std::string> workingHosts(int socket, int& port) {
    std::vector<std::string> hosts;
    // Zero-filled and one byte longer than the size passed to gethostname, so a name that gets cut
    // off still ends in NUL.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        const std::string full = name;
        hosts.push_back(full.substr(0, full.find('.')) + ".local");
        hosts.push_back(full);
        // The name most home routers give it; the other suffixes are named below.
        hosts.push_back(full.substr(0, full.find('.')) + "." + routerSuffixes[0]);
    }
    sockaddr_in local{};
    if (socketLocalAddress(socket, local)) {
        char address[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &local.sin_addr, address, sizeof address) != nullptr) {
            // The whole 127.x.x.x block is loopback, so the first byte alone decides whether
            // "localhost" reaches the same server.
            if ((ntohl(local.sin_addr.s_addr) >> 24) == 127) hosts.push_back("localhost");
            hosts.push_back(address);
        }
        // A port of 0 or less means the caller named none; the one this connection came in on
        // takes its place.
        if (port <= 0) port = ntohs(local.sin_port);
    }
    return hosts;
}

// The name of a Host value, without its port.
std::string hostName(std::string host) {
    // Only digits after the last colon count as a port: "box:8080" becomes "box" and "[::1]:80"
    // becomes "[::1]", while a bare "::1" keeps its colons because its first and last colon
    // differ.
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
        (host[0] == '[' ? host[colon - 1] == ']' : host.find(':') == colon))
        host.erase(colon);
    // The cut comes before the caller's XMLEncode, so it cannot split an entity.
    return host.size() > mostShownName ? host.substr(0, mostShownName) + "..." : host;
}

}  // namespace

std::string hostRefusalReply(const std::string& head, const std::string& path, int socket, int serverPort) {
    std::string refused;
    findHeader(head, "Host", refused);
    int port = serverPort;
    // Has to run before the links are built, since it may also fill in the port.
    const std::vector<std::string> hosts = workingHosts(socket, port);
    // A path over 2048 bytes is dropped whole, and the links then lead to "/", as a shortened path
    // would name something else.
    const std::string target = "/" + (path.size() <= mostLinkedPath ? path : std::string());

    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Open this server by its own name</title></head>\n"
        "<body style=\"font-family: sans-serif; max-width: 40em; margin: 1em auto; padding: 0 1em; "
        "line-height: 1.5; overflow-wrap: anywhere\">\n"
        "<h1 style=\"font-size: 1.3em\">Open this server by its own name</h1>\n"
        "<p>This music server answers only to the names and addresses of its own machine, so that a page of "
        "another site cannot reach your library under a name of its own. &#8220;" +
        XMLEncode(hostName(refused)) +
        "&#8221; is not one of them.</p>\n<p>Open it at one of these:</p>\n<ul>\n";
    for (const std::string& host : hosts) {
        const std::string address = "http://" + host + ":" + std::to_string(port) + target;
        const std::string shown = XMLEncode(address);
        page += "<li><a href=\"" + shown + "\">" + shown + "</a></li>\n";
    }
    page +=
        "</ul>\n<p>From a phone or another computer, the name ending in .local works where the network lets "
        "devices find each other by name; the address works on the same network.";
    std::string suffixes;
    for (const char* suffix : routerSuffixes) suffixes += std::string(suffixes.empty() ? "." : ", .") + suffix;
    page += " The name the home router gives the machine works too: its short name ending in " + suffixes +
            ".</p>\n</body></html>\n";
    // No Content-Length is given; closing the connection ends the body.
    return "HTTP/1.0 403 Forbidden\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nServer: Tervola Mixer\r\n\r\n" +
           page;
}

std::string confirmChangeReply(const std::string& path) {
    // A browser keeps the part after "#" to itself, so "a?b#c" is offered as "/a?b".
    const std::string target = "/" + path.substr(0, path.find('#'));
    const std::string shown = XMLEncode(target);
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Carry out this change?</title></head>\n"
        "<body style=\"font-family: sans-serif; max-width: 40em; margin: 1em auto; padding: 0 1em; "
        "line-height: 1.5; overflow-wrap: anywhere\">\n"
        "<h1 style=\"font-size: 1.3em\">Carry out this change?</h1>\n"
        "<p>The address <code>" + shown + "</code> changes something. Your browser asked for it without showing "
        "that one of this server's own pages sent it, as it does for an address typed into its address bar, and "
        "as it does for a page of another site, which may not drive this server. Nothing has changed.</p>\n";
    // "//name" would lead to another site.
    if (target.compare(0, 2, "//") != 0 && target.find('\\') == std::string::npos)
        page += "<p>If you asked for it yourself:</p>\n<p><a id=\"confirm\" href=\"" + shown +
                "\" style=\"display: inline-block; padding: 0.4em 1.2em; border-radius: 5px; background: #23395d; "
                "color: #fff; text-decoration: none\">Carry out the change</a></p>\n";
    // Offered even when the confirm link is left out, which also happens for a backslash, since
    // browsers read it as a slash.
    page += "<p>If not, leave it: <a href=\"/server\">the server's page</a>.</p>\n</body></html>\n";
    // Unlike the other page's no-referrer, same-origin lets the confirming click tell this server
    // which page it came from. The two frame headers keep other pages from embedding this one and
    // drawing an unwitting click.
    return "HTTP/1.0 403 Forbidden\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Cache-Control: no-store\r\nReferrer-Policy: same-origin\r\nX-Frame-Options: DENY\r\n"
           "Content-Security-Policy: frame-ancestors 'none'\r\nServer: Tervola Mixer\r\n\r\n" +
           page;
}
