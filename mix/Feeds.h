// Feed libraries: libraries of songs a subscription feed offers, each in a
// ".qwfeed" cache file of its own, loaded once and kept for the life of the
// process. A mix may draw candidates from them.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

namespace Quillwater {

class Engine;
class MixEngine;
class ProfileMixEngine;
class Song;

// Every feed library loaded so far, in load order; never shrinks. The list
// is never destroyed either, so its libraries stay reachable to the end. A
// mix holds those it draws from by owner, so that no library it scores
// across a gap goes while it does, whatever becomes of the list.
extern QW_EXPORT std::vector<std::shared_ptr<Engine>>& feeds;

// Loads every ".qwfeed" file of the folder (not its sub-folders); always 0.
QW_EXPORT int loadFeeds(Engine* library, std::wstring folder);
// Loads one feed library, marks its songs the user's library lacks as
// recommendations, and appends it to `feeds`. A file that does not load is
// skipped.
QW_EXPORT void loadFeed(Engine* library, std::wstring path);
// Adds every feed library as a candidate source.
QW_EXPORT void useFeeds(MixEngine& mix);
QW_EXPORT void useFeeds(ProfileMixEngine& mix);
void importFeed();

// Whether the song was read into a secondary library (a feed).
bool isFeedSong(const Song* song);

}  // namespace Quillwater
