#include "http/Routes.h"

#include <strings.h>

namespace {

std::vector<Route>& table() {
    using enum Route::Match;
    static std::vector<Route> routes = {
        {"", Exact, false, false, "the server's main page, or the services index"},
        {"api", Segment, true, false, "the API: its help page and its commands"},
        {"server", Segment, true, false, "the server's pages and forms"},
        {"webui", Segment, true, false, "the web remote"},
        {"tivoconnect", Segment, true, false, "TiVo receivers"},
        // The description's SSDP address ends in ".xml"; the service URLs in it
        // are relative to it, so control points ask for both forms.
        {"upnp/description", Exact, false, true, "the UPnP device description"},
        {"upnp/description.xml", Exact, false, true, "the UPnP device description"},
        {"upnp/ContentDirectory.xml", Exact, false, true, "the UPnP ContentDirectory service"},
        {"upnp/upnp/ContentDirectory.xml", Exact, false, true, "the UPnP ContentDirectory service"},
        {"upnp/ConnectionManager.xml", Exact, false, true, "the UPnP ConnectionManager service"},
        {"upnp/upnp/ConnectionManager.xml", Exact, false, true, "the UPnP ConnectionManager service"},
        {"upnp/music/", Under, false, true, "songs for UPnP renderers"},
        {"upnp/pictures/", Under, false, true, "cover art for UPnP renderers"},
        {"upnp/broadcast", Exact, false, true, "a UPnP announcement, asked from this machine"},
        {"favicon.ico", Exact, false, false, "no icon (404)"},
        {"shutdown", Exact, false, false, "stops the server, asked from this machine"},
    };
    return routes;
}

bool same(std::string_view a, std::string_view b, bool anyCase) {
    if (a.size() != b.size()) return false;
    return anyCase ? strncasecmp(a.data(), b.data(), a.size()) == 0 : a == b;
}

bool matches(const Route& route, std::string_view path) {
    switch (route.match) {
        case Route::Match::Exact: return same(path, route.path, route.anyCase);
        case Route::Match::Segment:
            if (path.size() > route.path.size() && path[route.path.size()] == '/')
                path = path.substr(0, route.path.size());
            return same(path, route.path, route.anyCase);
        case Route::Match::Under:
            return path.size() > route.path.size() &&
                   same(path.substr(0, route.path.size()), route.path, route.anyCase);
    }
    return false;
}

}  // namespace

const std::vector<Route>& serverRoutes() {
    return table();
}

void addRoute(Route route) {
    table().push_back(std::move(route));
}

const Route* findRoute(std::string_view path) {
    for (const Route& route : table())
        if (matches(route, path)) return &route;
    return nullptr;
}

bool isServedMethod(std::string_view method, const Route& route) {
    if (method == "GET" || method == "HEAD" || method == "POST") return true;
    return route.takesEvents && (method == "SUBSCRIBE" || method == "UNSUBSCRIBE");
}
