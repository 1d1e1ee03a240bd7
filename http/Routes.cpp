/*
 * Keeps one process-wide list of routes and picks from it the row that answers a path and method.
 * The list is built with the listener's own rows on first use, and later rows are appended, so
 * among rows of equal standing the one added first wins. No lock guards it, and findRoute returns
 * a pointer into the vector, which a further addition may reallocate; so additions must be over
 * before lookups begin.
 */
#include "http/Routes.h"

#include <algorithm>
#include <strings.h>

#include "http/ServerImplementation.h"

namespace {

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
const std::vector<std::string>& getHeadPost = *new std::vector<std::string>{"GET", "HEAD", "POST"};

std::vector<Route>& table() {
    using enum Route::Match;
    // The listener's own rows, answered when no service's row names the path.
    // Never freed, as the other statics connection threads read.
    static std::vector<Route>& routes = *new std::vector<Route>{
        {"", Exact, false, getHeadPost, nullptr, {}, "the services index"},
        {"favicon.ico", Exact, false, getHeadPost, nullptr, {}, "no icon (404)"},
        {"shutdown", Exact, false, getHeadPost, nullptr, {}, "stops the server, asked from this machine"},
    };
    return routes;
}

bool same(std::string_view a, std::string_view b, bool anyCase) {
    // With equal sizes settled first, strncasecmp compares the whole of both views, which need not
    // end in a NUL.
    if (a.size() != b.size()) return false;
    return anyCase ? strncasecmp(a.data(), b.data(), a.size()) == 0 : a == b;
}

bool matches(const Route& route, std::string_view path) {
    switch (route.match) {
        case Route::Match::Exact: return same(path, route.path, route.anyCase);
        case Route::Match::Segment:
            // For a row "api", the path "api/list" is cut to "api" and matches, while "apiX" keeps
            // its length and fails on size.
            if (path.size() > route.path.size() && path[route.path.size()] == '/')
                path = path.substr(0, route.path.size());
            return same(path, route.path, route.anyCase);
        case Route::Match::Under:
            // The size must be strictly greater: a row "art/" takes "art/x" but not "art/" itself.
            return path.size() > route.path.size() &&
                   same(path.substr(0, route.path.size()), route.path, route.anyCase);
    }
    return false;
}

bool takes(const Route& route, std::string_view method) {
    return std::find(route.methods.begin(), route.methods.end(), method) != route.methods.end();
}

}  // namespace

const std::vector<Route>& serverRoutes() {
    return table();
}

void addRoute(Route route) {
    table().push_back(std::move(route));
}

void addServiceRoute(Quillwater::ServerImplementation* service, std::string path, Route::Match match, bool anyCase,
                     std::string serves) {
    addRoute({std::move(path), match, anyCase, getHeadPost, service, {}, std::move(serves)});
}

const Route* findRoute(std::string_view path, std::string_view method, std::string& allowed) {
    allowed.clear();
    std::vector<std::string_view> methods;
    const Route* found = nullptr;
    // A service's rows first: the listener's own stand in for a service that is not there.
    for (const bool own : {false, true}) {
        for (const Route& route : table()) {
            if ((route.service == nullptr) != own || !matches(route, path)) continue;
            // An inactive service's row gives neither a match nor its methods, so the listener's
            // own row can still answer.
            if (route.service != nullptr && !route.service->active) continue;
            if (takes(route, method)) {
                if (found == nullptr) found = &route;
                continue;
            }
            for (const std::string& taken : route.methods)
                if (std::find(methods.begin(), methods.end(), taken) == methods.end()) methods.push_back(taken);
        }
        // On success `allowed` stays empty, even if other rows of the path declined the method.
        if (found != nullptr) return found;
    }
    for (std::string_view taken : methods) allowed += (allowed.empty() ? "" : ", ") + std::string(taken);
    return nullptr;
}

bool isKnownMethod(std::string_view method) {
    const std::vector<Route>& routes = table();
    // Rows of inactive services count here too, and the comparison is case-sensitive: "get" is not
    // "GET".
    return std::any_of(routes.begin(), routes.end(), [&](const Route& route) { return takes(route, method); });
}
