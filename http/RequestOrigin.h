// Who a request comes from, as far as its headers tell: the Host it was sent
// to, whether a browser sent it, and the page (Origin, Referer,
// Sec-Fetch-Site) that did. A page of another site in a browser, whatever
// name or address it gives this machine, or a host name rebound to it, must
// not be able to drive the server.
#pragma once

#include <string>

// True when the host part of a Host value ("name", "name:port", "[v6]:port")
// is one of this machine's own names or addresses: "localhost", the host
// name (also with ".local", its domain, or a suffix only a home network's
// resolver answers: ".lan", ".home.arpa", ".home", ".internal",
// ".localdomain"), a loopback address or an address of one of its interfaces.
bool isOwnHost(const std::string& host);
// The suffixes a home router puts after the machine's short name.
inline constexpr const char* routerSuffixes[] = {"lan", "home.arpa", "home", "internal", "localdomain"};

// True when the head carries no Host header or one naming this machine.
bool hostAllowed(const std::string& head);

// True when a browser sent the request: its User-Agent begins "Mozilla/",
// or it carries Origin, Referer or a Sec-Fetch-* header. Every browser
// sends one of these, and a page cannot take them away without a CORS
// preflight, which this server never grants.
bool isFromBrowser(const std::string& head);

// True when a request that changes something must be refused: a browser
// sent it and nothing in it shows that a page of this server did. The proof
// is an Origin (or, without one, a Referer) naming this server's scheme,
// one of its own hosts and its port, or else a Sec-Fetch-Site of
// "same-origin" or "none". Origin "null", another page's Origin or Referer,
// and a Sec-Fetch-Site of "cross-site" or "same-site" are refused whatever
// else comes with them. Programs (no browser's User-Agent, none of those
// headers) are never refused.
bool refusesChange(const std::string& head, int serverPort);

// True when the head asks for a page (its Accept names text/html) and names
// no page that sent it: no Origin, no Referer and no Sec-Fetch-* header. A
// browser sends such a request for an address typed at a name it does not
// trust, and for a page of another site that hides where it comes from.
bool isPageAskedNamingNone(const std::string& head);

// The header line every page of the server sends: its same-origin requests
// keep their Referer, the proof above, even where the browser's own setting
// would trim it, and other sites learn nothing of its addresses.
inline constexpr const char* ownPageReferrerPolicy = "Referrer-Policy: same-origin\r\n";
