// Song lookups at the online lookup service: batched lookups by name,
// fingerprint or file digest, the single-song exchange (lookup or analysis
// submission), acoustic-identifier lookups and CD lookups.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quillwater {
class Engine;
class MusicData;
class Song;
class SongDescription;
}  // namespace Quillwater

// doMultipleLookups kinds.
inline constexpr int nameLookup = 1;
inline constexpr int fingerprintLookup = 2;
inline constexpr int digestLookup = 3;

// One request for all the songs; the i-th record of the answer goes to the
// i-th song. True when the answer was read to its end.
bool doMultipleLookups(Quillwater::Engine* engine, std::vector<Quillwater::Song*> songs, int kind, void* env);

// The single-song exchange: submits a processed song's analysis, else looks
// the song up by fingerprint, file digest or name; the answer goes to it.
void talkToServer(Quillwater::Engine* engine, Quillwater::Song* song, void* env);

// Looks up 16-byte acoustic identifiers; per answered record appends a new
// placeholder with the record's values, or null when it has none. True
// when a song response came.
bool doPUIDLookups(const std::vector<std::array<uint8_t, 16>>& identifiers,
                   std::vector<std::unique_ptr<Quillwater::MusicData>>& results, void* env);

// Appends the service's descriptions of the tracks of a CD.
void getCDInfo(const std::string& cdIdentifier,
               std::vector<std::unique_ptr<Quillwater::SongDescription>>& descriptions, void* env);
