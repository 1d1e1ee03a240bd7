#include "media/MixOutsideTheLock.h"

#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "media/MenuFolders.h"
#include "media/MenuItems.h"
#include "mix/ScoringGap.h"

void MixOutsideTheLock::plan(Quillwater::Engine* library, long entryId) {
    planned = library;
    plannedId = entryId;
    kept = library != nullptr ? library->weak_from_this().lock() : nullptr;
}

void MixOutsideTheLock::make(const Mixing& mixing) {
    if (planned == nullptr) return;
    SharedLockOn hold(Quillwater::innerLock, menuMixLockSite);
    Quillwater::ScoringGap gap(Quillwater::innerLock);
    // Entries change only under the lock alone.
    const PlayerItem* entry = plannedId != 0 ? findItem(plannedId) : nullptr;
    if (plannedId != 0 && entry == nullptr) return;
    std::vector<Quillwater::Song*> mixed;
    if (!mixing(entry, planned, &gap, mixed)) return;
    keep(mixed);
}

void MixOutsideTheLock::keep(const std::vector<Quillwater::Song*>& mixed) {
    for (Quillwater::Song* song : mixed) songs.push_back(planned->hold(song));
    mixedIn = planned;
}

bool MixOutsideTheLock::songsFor(long entryId, const Quillwater::Engine* library,
                                 std::vector<Quillwater::Song*>& out) {
    const bool same = mixedIn != nullptr && library == mixedIn && entryId == plannedId;
    if (same)
        for (const Quillwater::HeldSong& held : songs)
            if (Quillwater::Song* song = mixedIn->again(held)) out.push_back(song);
    mixedIn = nullptr;
    songs.clear();
    return same;
}

long MixOutsideTheLock::folderToMix(PlayerItem* entry) {
    auto* folder = dynamic_cast<MixFolder*>(entry);
    return folder != nullptr && folder->mixesOnRefresh() ? entry->getId() : 0;
}

long MixOutsideTheLock::selectionToMix(PlayerItem* entry) {
    auto* folder = dynamic_cast<MixFolder*>(entry);
    return folder != nullptr && folder->songsAreItsMix() ? entry->getId() : 0;
}

void MixOutsideTheLock::makeFolderMix() {
    make([](const PlayerItem* entry, Quillwater::Engine* library, Quillwater::ScoringGap* gap,
            std::vector<Quillwater::Song*>& out) {
        const auto* folder = dynamic_cast<const MixFolder*>(entry);
        if (folder == nullptr) return false;
        folder->mixSongs(library, gap, out);
        return true;
    });
}

bool MixOutsideTheLock::handToFolder(PlayerItem* entry, const Quillwater::Engine* library) {
    auto* folder = dynamic_cast<MixFolder*>(entry);
    std::vector<Quillwater::Song*> mixed;
    if (folder == nullptr || !songsFor(entry->getId(), library, mixed)) return false;
    folder->useMix(std::move(mixed));
    return true;
}
