/*
 * Copies out of a song what a search for its file needs, so the copy stays usable after the song
 * changes or is freed. Digests are taken by value from the song's custom fields, and absent texts
 * become empty strings.
 */
#include "library/model/RenameSearch.h"

#include <cstring>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

// The field is a bare pointer with no length, so exactly 20 bytes are copied; the static_assert in
// of() ties that number to the size songs store.
std::optional<MissingSong::Digest> digestOf(const Song& song, int field) {
    const void* kept = song.getCustomField(field);
    if (kept == nullptr) return std::nullopt;
    MissingSong::Digest digest;
    std::memcpy(digest.data(), kept, digest.size());
    return digest;
}

const wchar_t* missingText(const wchar_t* text) {
    return text != nullptr ? text : L"";
}

}  // namespace

MissingSong MissingSong::of(const Engine& engine, const Song& song) {
    static_assert(sizeof(Digest) == Song::digestSize);
    MissingSong missing;
    missing.path = std::wstring(missingText(song.folder)) + L"/" + missingText(song.fileName);
    missing.file = song.fileIdentity();
    missing.audioDigest = digestOf(song, SongCustomField::audioDigest);
    missing.fileDigest = digestOf(song, SongCustomField::fileDigest);
    missing.title = missingText(song.title);
    missing.emptyTitle = (song.flags & songEmptyTitle) != 0;
    // Both are needed: a song with an artist but no album is not grouped, though its artist's name
    // is still copied.
    missing.grouped = song.artist != nullptr && song.album != nullptr;
    if (song.artist != nullptr) missing.artist = missingText(song.artist->name);
    if (song.album != nullptr) missing.album = missingText(song.album->name);
    missing.artistSort = engine.artistSort;
    return missing;
}

}  // namespace Quillwater
