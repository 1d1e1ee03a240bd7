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
