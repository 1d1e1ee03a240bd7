// Who a request comes from, as far as its headers tell: the Host it was sent
// to and the page (Origin, Referer, Sec-Fetch-Site) that sent it. A page of
// another site in a local browser, or a host name rebound to this machine,
// must not be able to drive the server.
#pragma once

#include <string>

// True when the host part of a Host value ("name", "name:port", "[v6]:port")
// is one of this machine's own names or addresses: "localhost", the host
// name (also with ".local" or its domain), a loopback address or an address
// of one of its interfaces.
bool isOwnHost(const std::string& host);

// True when the head carries no Host header or one naming this machine.
bool hostAllowed(const std::string& head);

// True when a browser sent the request from a page of another site: an
// Origin (or, without one, a Referer) that is not this server's own
// scheme, host and port, or a Sec-Fetch-Site of "cross-site" or
// "same-site". A request naming no page at all is not cross-site.
bool isCrossSite(const std::string& head, int serverPort);
