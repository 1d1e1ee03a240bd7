// Artist and genre lookups at the online lookup service, and the fetching
// of related artists that the library lacks.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quillwater {
class Artist;
class Engine;
class Genre;
}  // namespace Quillwater

// Service numbers of related artists the library lacks, waiting to be
// fetched; taken from the back. Guarded by innerLock.
extern std::vector<int32_t>& artistIdLookups;

// One artist request for a batch of library artists; the i-th entry of the
// answer goes to the i-th artist.
void talkToServerArtists(Quillwater::Engine* engine, const std::vector<Quillwater::Artist*>& artists, void* env);
// One genre request for a batch of genres.
void talkToServerGenres(Quillwater::Engine* engine, const std::vector<Quillwater::Genre*>& genres, void* env);
// The service's name for one artist number, or the empty text.
QW_EXPORT std::wstring getNameFromServer(Quillwater::Engine* engine, int32_t number, void* env);
// Rebuilds artistIdLookups (and drops duplicate service-only artists);
// true when numbers wait to be fetched.
bool getLookupList(Quillwater::Engine* engine, void* env);
// Fetches one batch from artistIdLookups; true while numbers remain.
bool doRelatedLookups(Quillwater::Engine* engine, void* env);
// One artist-by-number request; the answered artists join the engine's
// service-only artists.
void getArtistsFromServer(Quillwater::Engine* engine, const std::vector<int32_t>& numbers, void* env);
