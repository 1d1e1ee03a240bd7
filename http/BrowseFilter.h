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
    // After a gap in the engine lock, under it again: a filter or genre of
    // the library is looked up again by the same text (it may have been
    // freed meanwhile); an expression made for the request is kept. False,
    // with no filter, when the text names none now.
    bool findAgain(Quillwater::Engine* engine, const std::string& text);

private:
    std::unique_ptr<Quillwater::EngineFilter> filter;
    // The song filter is an expression made for this request, freed with it.
    bool ownsSongFilter = false;
};
