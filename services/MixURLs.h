// Decoding "tvl:" mix URLs into seeds, and making the mix from them with the
// client's preferences.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

namespace Quillwater {
class Engine;
class MusicData;
class Song;
}  // namespace Quillwater

// Accepts "tvl://verb?...", "tvl:verb?..." or "verb?...". For "mix" and
// "createMix" with at least one readable seed, songs receives the mix and
// the answer is true; "playlist" and other verbs answer false.
QW_EXPORT bool decodeTVLURL(const std::string& url, Quillwater::Engine* engine, std::vector<Quillwater::Song*>& songs);
// One key and value: "track"/"puid" (looked up at the lookup service) and
// "qwdata" (analysis data) add seeds the caller owns; an unreadable one adds
// to misses.
QW_EXPORT void decodeTVLURLParameter(const std::string& key, const std::string& value, Quillwater::Engine* engine,
                           std::vector<Quillwater::MusicData*>& seeds, int& misses, bool isMix);
