// A menu mix made with the engine lock shared, letting go of it while the
// mix scores, rather than with the lock held alone as the menu is. What to
// mix is chosen under the lock alone and named by its entry's ID; the songs
// are kept by identity until the menu takes them, again under the lock
// alone, and only for that entry of that library.
#pragma once

#include <functional>
#include <memory>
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
    // Mixes the songs of the entry it is given (null for a mix that names
    // none); false when the entry is not one to mix, leaving no mix.
    using Mixing = std::function<bool(const PlayerItem* entry, Quillwater::Engine* library, Quillwater::ScoringGap* gap,
                                      std::vector<Quillwater::Song*>& songs)>;

    // Under the lock alone: the entry with this ID (0: none) is to be mixed
    // from the library, which is kept from now on so that no library a
    // reload makes later can take its address. Shared is enough when it names none.
    void plan(Quillwater::Engine* library, long entryId);
    // Without the lock: mixes under a shared hold, the entry looked up by
    // its ID, never made; no mix when it is gone.
    void make(const Mixing& mixing);
    // Under the hold the songs were mixed in, from the planned library: keeps
    // them by identity, as make does, for a caller that mixes by itself (TiVo).
    void keep(const std::vector<Quillwater::Song*>& mixed);
    // Under the lock alone: the songs, found again (those the library freed
    // meanwhile left out), when the mix was made for this entry of this
    // library; false otherwise, and the mix is dropped. Answers once.
    bool songsFor(long entryId, const Quillwater::Engine* library, std::vector<Quillwater::Song*>& out);

    // The mix a mix folder makes on its next refresh, for a browse that
    // opens it. The entry to plan, under the lock alone: its ID, or 0 when
    // it is no mix folder or would not mix.
    static long folderToMix(PlayerItem* entry);
    void makeFolderMix();
    // Under the lock alone, before the folder is refreshed: hands it the
    // songs when they were mixed for it; false otherwise.
    bool handToFolder(PlayerItem* entry, const Quillwater::Engine* library);
    // The same, true too for an entry whose refresh would not mix: whether
    // it may be refreshed now without mixing under the lock.
    bool readyToRefresh(PlayerItem* entry, const Quillwater::Engine* library) {
        return folderToMix(entry) == 0 || handToFolder(entry, library);
    }
    // The mix a select of the entry lists, made by makeFolderMix: its ID, or
    // 0 when its songs are no mix. songsFor then answers them.
    static long selectionToMix(PlayerItem* entry);

private:
    long plannedId = 0;
    Quillwater::Engine* planned = nullptr;
    std::shared_ptr<Quillwater::Engine> kept;
    const Quillwater::Engine* mixedIn = nullptr;
    std::vector<Quillwater::HeldSong> songs;
};
