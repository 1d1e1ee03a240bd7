// The answer to a request addressed (Host) to a name that is not this
// machine's. It stays refused: a name of another site could be rebound to
// this machine's address. But a person who typed a name the home router
// gave the machine reads why, and the names and address that do work.
#pragma once

#include <string>

// The whole reply: 403 with a short page that phones show readably. `head`
// is the request's head, `path` its target without the leading "/",
// `socket` the connection (its own address is named), `serverPort` the
// listener's port.
std::string hostRefusalReply(const std::string& head, const std::string& path, int socket, int serverPort);

// The answer to a change a browser sent without naming any page: what it
// sends for an address typed at a name it does not trust (any but localhost
// and 127.x), and what a page of another site that hides itself sends too.
// Nothing tells the two apart, so the change is not carried out: 403 with a
// page that says so and links the same address, which, followed from this
// page, shows that it comes from the server's own page. No other site may
// frame the page and have the link clicked unseen. `path` is the target
// without the leading "/".
std::string confirmChangeReply(const std::string& path);
