// Process-wide state of the desktop bridge, null or at its defaults at load.
#pragma once

#include <atomic>

class QWServer;

namespace Quillwater {
class QuillwaterMixer;
class SongFilter;
}  // namespace Quillwater

extern Quillwater::QuillwaterMixer* mixer;   // a new one per initEngine
// The client's chosen genres: bridge::genreFilter() (OpenLibraries.h).
extern std::atomic<QWServer*> qwServer;      // the last embedded listener started

// The client's preferences, written by setOption and setExclusion and read
// by the listener's Client operations.
namespace bridge {
extern int preferredMixSize;
extern int preferredMixType;
extern int preferredMixStyle;
extern int preferredMixVariety;
extern int preferredRejectSize;
extern int preferredRejectType;
extern bool restrictMixGenre;
// The client's exclusion filters: ClientExclusions.h.
}  // namespace bridge
