// A mix that keeps no change waiting for long. The caller's shared holds of
// the engine lock are given up while the mix scores over packed copies of
// the libraries, and taken back before it turns rows into songs again; the
// work it must do holding the lock (a long playlist's seeds, many sub-mixes
// to fill) pauses now and then to let waiting changes through.
//
// Across a gap the library may free any song, album, artist or genre, and
// another may take a freed one's address. So a mix that began keeps across
// it only: songs by identity (HeldSong), found again in their library
// afterwards; packed copies of the analysis; what the caller owns and keeps
// alive (its filter object, its recipe, seeds that are not songs) and the
// libraries it lends by owner (feed libraries). A filter's genres, a song
// filter's objects and the album, artist or genre a group mix began from
// are read before the first gap (the packed rows and the candidates are made
// from them then) and never after: a caller may hand the mix a filter naming
// a genre the library frees while the mix scores. A caller that must look
// at such an object after the mix looks it up again by its identity.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "foundation/Lock.h"

namespace Quillwater {

class ScoringGap {
public:
    // Work held longer than this without a pause keeps changes waiting.
    static constexpr std::chrono::milliseconds longestHold{10};

    explicit ScoringGap(Lock& lock, std::chrono::milliseconds longest = longestHold)
        : lock(lock), longest(longest), heldSince(std::chrono::steady_clock::now()) {}
    ScoringGap(const ScoringGap&) = delete;
    ScoringGap& operator=(const ScoringGap&) = delete;

    // Runs the work without this thread's shared holds of the lock.
    void outside(const std::function<void()>& work) {
        {
            SharedLockLetGo away(lock);
            work();
            if (seamAway) seamAway();
        }
        heldSince = std::chrono::steady_clock::now();
    }
    // Whether the lock has been held long enough that the work should pause.
    bool due() const { return std::chrono::steady_clock::now() - heldSince >= longest; }
    // Lets the changes waiting by now through, and takes the hold back.
    void pause() {
        outside([] {});
    }
    // Tests: run in every gap after its work, without the hold, where a
    // change may come; with a longest hold of 0, every pause that is asked
    // whether due is one.
    void whileAway(std::function<void()> seam) { seamAway = std::move(seam); }

private:
    Lock& lock;
    const std::chrono::milliseconds longest;
    std::chrono::steady_clock::time_point heldSince;
    std::function<void()> seamAway;
};

}  // namespace Quillwater
