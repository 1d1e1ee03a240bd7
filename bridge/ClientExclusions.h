// The client's exclusion filters (setExclusion): which songs are not added,
// not analysed, not mixed. A reader holds the filter it took, so a new
// choice never frees one under a running mix, addition or analysis.
#pragma once

#include <memory>

namespace Quillwater {
class SongFilter;
}

namespace bridge {

enum class Exclusion { add = 0, process = 1, mix = 2 };

// The filter of that kind as the client chose it last; null for none.
std::shared_ptr<Quillwater::SongFilter> exclusionFilter(Exclusion kind);
// The same for the engine's listener, which hands plain pointers to threads
// the bridge does not see: a filter given out this way lasts as long as the
// process.
Quillwater::SongFilter* lastingExclusionFilter(Exclusion kind);
// The client's new filter of that kind; the old one is freed by its last reader.
void setExclusionFilter(Exclusion kind, std::unique_ptr<Quillwater::SongFilter> filter);

}  // namespace bridge
