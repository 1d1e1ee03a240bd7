// The paths the listener serves, each row with the methods it takes and
// what answers them. A path is served only when a row names it whole: its
// first segment exactly (not "/apiX" for "/api"), or an exact path, or a
// folder with something under it. The path alone picks the rows, never the
// query or a header; the method picks one of them. A path no row names is
// answered 404 with the cause, a method the rows of the path do not take
// 405 with the methods they take, before anything is carried out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Quillwater {
class ServerImplementation;
struct ServerConnection;
}  // namespace Quillwater

// A request as the listener read it, for the handler of the row that took it.
struct RouteRequest {
    std::string method;
    std::string path;  // the target's path without its leading "/", its query and fragment
    std::string head;  // the request line and the headers, up to the blank line
    std::string body;  // a POST's body, its framing undone
};

// Writes the whole reply to the connection's socket; true keeps the
// connection for a further request.
using RouteHandler = std::function<bool(Quillwater::ServerConnection& connection, const RouteRequest& request)>;

struct Route {
    enum class Match {
        Segment,  // the path is `path`, or `path` followed by "/" and more
        Exact,    // the path is `path`
        Under,    // `path` ends in "/", and the path has more after it
    };
    std::string path;
    Match match = Match::Exact;
    bool anyCase = false;              // matched in any letter case (TiVo receivers write "TiVoConnect")
    std::vector<std::string> methods;  // the methods this row takes
    // The service whose row it is: the row serves only while the service is
    // active, and the service tells whether a request changes something.
    // Null for the listener's own rows.
    Quillwater::ServerImplementation* service = nullptr;
    // What answers. Empty: the service's process, given the path with its
    // query and a POST's body as one list; for the listener's own rows, the
    // listener.
    RouteHandler handler;
    std::string serves;  // what is there, for a sweep's messages and the reference
};

// Every row, in no particular order.
const std::vector<Route>& serverRoutes();
// Adds a row; start-up only, before the listener runs.
void addRoute(Route route);
// Adds a row of the service that takes GET, HEAD and POST, answered by its process.
void addServiceRoute(Quillwater::ServerImplementation* service, std::string path, Route::Match match,
                     bool anyCase = false, std::string serves = "");

// The row that names the path (the request target without its leading "/",
// its query and fragment) and takes the method, a service's row before the
// listener's own; null when there is none. `allowed` then lists the methods
// the rows of the path take, empty when no row names it.
const Route* findRoute(std::string_view path, std::string_view method, std::string& allowed);
// True when some row takes the method: another one is none this server knows.
bool isKnownMethod(std::string_view method);
