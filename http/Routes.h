// The paths the listener serves. A path is served only when a row of this
// table names it whole: its first segment exactly (not "/apiX" for "/api"),
// or an exact path, or a folder with something under it. Anything else is
// answered 404 with the cause before any service sees it, so no service's
// own test of a path's start decides what a URL answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Route {
    enum class Match {
        Segment,  // the path is `path`, or `path` followed by "/" and more
        Exact,    // the path is `path`
        Under,    // `path` ends in "/", and the path has more after it
    };
    std::string path;
    Match match = Match::Exact;
    bool anyCase = false;       // matched in any letter case (TiVo receivers write "TiVoConnect")
    bool takesEvents = false;   // also takes SUBSCRIBE and UNSUBSCRIBE (UPnP: its service answers each)
    std::string serves;         // what is there, for a sweep's messages and the reference
};

// Every route, in no particular order.
const std::vector<Route>& serverRoutes();
// Adds a route; start-up only, before the listener runs.
void addRoute(Route route);

// The route that names the path (the request target without its leading
// "/", its query and fragment), or null.
const Route* findRoute(std::string_view path);

// Methods: GET, HEAD and POST everywhere; the event methods where the
// route takes them.
bool isServedMethod(std::string_view method, const Route& route);
