// A filter made from a request's "filter" text, owned by the request.
#pragma once

#include <memory>
#include <string>

#include "library/filters/GenreFilter.h"

namespace Quillwater {
class Engine;
}

class BrowseFilter {
public:
    BrowseFilter() = default;
    ~BrowseFilter();
    BrowseFilter(const BrowseFilter&) = delete;
    BrowseFilter& operator=(const BrowseFilter&) = delete;

    // Replaces the filter with one for the UTF-8 text (Engine::createFilter);
    // false, with no filter, when the text names none.
    bool reset(Quillwater::Engine* engine, const std::string& text);
    void clear();
    Quillwater::EngineFilter* get() const { return filter.get(); }

private:
    std::unique_ptr<Quillwater::EngineFilter> filter;
};
