/*
 * Tests by pointer identity whether a record is the song's current lyrics field.
 */
#include "library/Lyrics.h"

#include "library/Song.h"

namespace Quillwater {

bool WordHits::matches(const SongLyrics* record) const {
    return song != nullptr && record != nullptr && song->getCustomField(SongCustomField::lyrics) == record;
}

}  // namespace Quillwater
