#include "http/BrowseFilter.h"

#include <algorithm>

#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/filters/SongFilter.h"

BrowseFilter::~BrowseFilter() {
    clear();
}

void BrowseFilter::clear() {
    // An engine filter never owns its song filter: an expression filter
    // made for this request belongs to nobody else; a named one to the
    // library, which may have freed it by now.
    if (filter != nullptr && ownsSongFilter) delete filter->songFilter;
    ownsSongFilter = false;
    filter.reset();
}

bool BrowseFilter::reset(Quillwater::Engine* engine, const std::string& text) {
    clear();
    filter.reset(engine->createFilter(expand(text.c_str())));
    if (filter == nullptr) return false;
    Quillwater::SongFilter* songFilter = filter->songFilter;
    ownsSongFilter = songFilter != nullptr && songFilter->isExpression() &&
                     std::find(engine->filters.begin(), engine->filters.end(), songFilter) == engine->filters.end();
    return true;
}

bool BrowseFilter::findAgain(Quillwater::Engine* engine, const std::string& text) {
    if (filter != nullptr && ownsSongFilter) return true;
    return reset(engine, text);
}
