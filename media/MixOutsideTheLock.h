// The one way the media servers (UPnP, the web remote, TiVo) mix: never with
// the engine lock held alone, as their menus and trees are. A request is
// answered in rounds under the lock alone; a round that needs a mix it has
// not got plans it, naming what to mix by identity (an entry's ID, object
// numbers), never by address, and gives up. The mix is then made holding
// the lock shared, letting go of it while it scores, from what those names
// find in the library then; its songs are kept by identity until the next
// round takes them, for that name and that library only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/model/HeldSong.h"

namespace Quillwater {
class Engine;
class ScoringGap;
class Song;
}  // namespace Quillwater

class PlayerItem;

class MixOutsideTheLock {
public:
    // Under a shared hold: finds what the plan names and mixes it, letting go
    // of the lock through the gap while it scores; false when the names find
    // nothing any more, leaving no mix.
    using Mixing = std::function<bool(Quillwater::Engine* library, Quillwater::ScoringGap* gap,
                                      std::vector<Quillwater::Song*>& songs)>;

    // The mix holds the lock shared at this site of the lock log. `stop` is
    // the stop flag of the listener serving the request (null for none): a
    // stop cancels the mix, and the request is answered no further round.
    explicit MixOutsideTheLock(int mixLockSite, const bool* stop = nullptr) : mixLockSite(mixLockSite), stop(stop) {}

    // Rounds a request gets at most: a library replaced or an entry gone
    // between two rounds plans the mix again; the last round plans none.
    static constexpr int mostRounds = 3;

    // Runs `round` under the lock alone until it answers (returns true) or
    // plans no mix, at most `rounds` times; each planned mix is made between
    // two rounds with no lock held by the caller.
    void answerInRounds(int lockSite, const std::function<bool(MixOutsideTheLock&)>& round,
                        int rounds = mostRounds);
    // Whether this round may still plan a mix. In the last it may not: what
    // would be mixed is answered without one (no songs).
    bool mayPlan() const { return roundsLeft > 1; }

    // Under the lock alone: the mix named `name` of the library is to be
    // made. The library is kept from now on, so that no library a reload
    // makes later can take its address. The mixing reads nothing but what
    // it captured by value (names, settings).
    void plan(Quillwater::Engine* library, std::string name, Mixing mixing);
    // With no lock held: makes the planned mix, if any.
    void make();
    // Under the lock alone: the songs, found again (those the library freed
    // meanwhile left out), when the mix made was named `name` of this
    // library; false otherwise, and the mix is dropped. Answers once.
    bool takeSongs(const std::string& name, const Quillwater::Engine* library, std::vector<Quillwater::Song*>& out);

    // The name of the mix an entry of the menu tree makes.
    static std::string entryName(long entryId);

    // Menu folders whose refresh shows a mix. Under the lock alone, before
    // the folder is refreshed: hands it the songs mixed for it; otherwise,
    // when the folder would mix, plans its mix (the round gives up) or, in
    // the last round, plans none, and answers false: the folder is not to
    // be refreshed. True when it may be refreshed now.
    bool readyToRefresh(PlayerItem* entry, Quillwater::Engine* library);
    // The mix a select of the entry lists: true with its songs, or false
    // when the entry's songs are no mix (getAll gives them). A mix not yet
    // made is planned (the round gives up) or, in the last round, empty.
    bool selectionSongs(PlayerItem* entry, Quillwater::Engine* library, std::vector<Quillwater::Song*>& out);
    // Tests: every pause a mix made from now on is asked about is taken,
    // and runs `seam` with the lock let go.
    void pauseAlways(std::function<void()> seam) { pauseSeam = std::move(seam); }
    // Whether the round gave up to mix.
    bool wanted() const { return plannedMix != nullptr; }
    // Why a mix planned or made was cut short (null when none was): a stop
    // of the server (stoppingReason), or its request's own cancel, its client
    // hanging up (clientLeftReason). What the rounds left is no answer, and
    // no mix cut short is kept: the client is told why instead.
    const char* cutReason() const { return cutWhy; }

private:
    // Plans the mix of the menu's mix folder with this ID.
    void planEntryMix(Quillwater::Engine* library, long id);

    int mixLockSite;
    const bool* stop;
    const char* cutWhy = nullptr;
    Quillwater::Engine* planned = nullptr;
    std::string plannedName;
    Mixing plannedMix;
    std::shared_ptr<Quillwater::Engine> kept;
    const Quillwater::Engine* mixedIn = nullptr;
    std::string mixedName;
    std::vector<Quillwater::HeldSong> songs;
    int roundsLeft = 1;
    std::function<void()> pauseSeam;
};
