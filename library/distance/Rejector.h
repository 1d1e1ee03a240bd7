// The rules a collector asks about every offered candidate, and the
// listeners it tells of every accepted song. The concrete rules live with
// the mix code; collectors only call these interfaces.
#pragma once

#include <string>

namespace Quillwater {

class ProfileCollector;
class ProfileProvider;
class Song;
class SongCollector;

class SongRejector {
public:
    virtual ~SongRejector() = default;
    // True rejects the song. The collector sets defer to true before asking;
    // a rule that wants the song gone for good clears it.
    virtual bool reject(SongCollector* collector, Song* song, bool& defer) = 0;
    // The rule's class name.
    virtual std::wstring getDescription() = 0;
    // Release hook, called by the collector just before it deletes the rule;
    // it must not free the rule itself.
    virtual void selfDestruct(void* ctx) const = 0;
    // True when the answer depends on nothing but the song and the songs the
    // collector holds (no chance, no outside state), so a song it turned
    // away is turned away again until the mix changes.
    virtual bool judgesByMixAlone() const { return false; }
    // False when judging a song reads nothing of the song itself (only its
    // address and the collector's row): an offer of packed rows then does
    // not fetch the song ahead, which costs as much as reading it.
    virtual bool readsSongs() const { return true; }
};

class ProfileRejector {
public:
    virtual ~ProfileRejector() = default;
    virtual bool reject(ProfileCollector* collector, ProfileProvider* provider, bool& defer) = 0;
    virtual std::wstring getDescription() = 0;
    // As SongRejector::selfDestruct.
    virtual void selfDestruct(void* ctx) const = 0;
};

class PlaylistModifier {
public:
    virtual ~PlaylistModifier() = default;
    // After every song the collector accepts.
    virtual void songAdded(SongCollector* collector, Song* song) = 0;
    // Never called by the collector.
    virtual void songRemoved(SongCollector* collector, Song* song) = 0;
    // Release hook, called by the collector just before it deletes the
    // modifier; it must not free the modifier itself.
    virtual void selfDestruct(void* ctx) = 0;
};

}  // namespace Quillwater
