#include "http/BrowseFilter.h"

#include <algorithm>

#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/filters/SongFilter.h"

BrowseFilter::~BrowseFilter() {
    clear();
}

void BrowseFilter::clear() {
    if (filter == nullptr) return;
    Quillwater::SongFilter* songFilter = filter->songFilter;
    Quillwater::Engine* engine = filter->engine;
    if (songFilter != nullptr && songFilter->isExpression() &&
        std::find(engine->filters.begin(), engine->filters.end(), songFilter) == engine->filters.end())
        // An engine filter never owns its song filter: an expression filter
        // made for this request belongs to nobody else; a named one to the library.
        delete songFilter;
    filter.reset();
}

bool BrowseFilter::reset(Quillwater::Engine* engine, const std::string& text) {
    clear();
    filter.reset(engine->createFilter(expand(text.c_str())));
    return filter != nullptr;
}
