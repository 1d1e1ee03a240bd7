#include "media/MixOutsideTheLock.h"

#include "foundation/Lock.h"
#include "http/QWServer.h"
#include "foundation/WorkCancel.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "media/MenuFolders.h"
#include "media/MenuItems.h"
#include "mix/ScoringGap.h"

void MixOutsideTheLock::answerInRounds(int lockSite, const std::function<bool(MixOutsideTheLock&)>& round,
                                       int rounds) {
    for (roundsLeft = rounds; roundsLeft > 0; --roundsLeft) {
        {
            LockOn hold(Quillwater::innerLock, lockSite, 0);
            if (round(*this) || !wanted()) return;
        }
        make();
        if (cutWhy != nullptr) return;
    }
}

void MixOutsideTheLock::plan(Quillwater::Engine* library, std::string name, Mixing mixing) {
    if (library == nullptr) return;
    planned = library;
    plannedName = std::move(name);
    plannedMix = std::move(mixing);
    kept = library->weak_from_this().lock();
}

void MixOutsideTheLock::make() {
    Mixing mixing = std::move(plannedMix);
    plannedMix = nullptr;
    mixedIn = nullptr;
    songs.clear();
    if (planned == nullptr || !mixing) return;
    // The stop cancels the mix as it scores (the engine's listener is told),
    // so a mix that ends after it is cut short, however it looks.
    if (isStopRequested(stop)) {
        cutWhy = stoppingReason;
        return;
    }
    SharedLockOn hold(Quillwater::innerLock, mixLockSite);
    Quillwater::ScoringGap gap(Quillwater::innerLock,
                               pauseSeam ? std::chrono::milliseconds{0} : Quillwater::ScoringGap::longestHold);
    if (pauseSeam) gap.whileAway(pauseSeam);
    std::vector<Quillwater::Song*> mixed;
    const bool made = mixing(planned, &gap, mixed);
    if (isStopRequested(stop)) {
        cutWhy = stoppingReason;
        return;
    }
    // Asked as the mix asked while it scored: a mix its request's cancel cut
    // (its client hung up, or the stop reached it before the listener's
    // flag) is no mix, and a folder never keeps it for later clients.
    Quillwater::EngineListener* listener = planned->engineListener;
    if (listener != nullptr && listener->isCanceled(nullptr)) {
        cutWhy = Quillwater::everyWorkStopped() ? stoppingReason : clientLeftReason;
        return;
    }
    if (!made) return;
    for (Quillwater::Song* song : mixed) songs.push_back(planned->hold(song));
    mixedIn = planned;
    mixedName = plannedName;
}

bool MixOutsideTheLock::takeSongs(const std::string& name, const Quillwater::Engine* library,
                                  std::vector<Quillwater::Song*>& out) {
    const bool same = mixedIn != nullptr && library == mixedIn && name == mixedName;
    if (same)
        for (const Quillwater::HeldSong& held : songs)
            if (Quillwater::Song* song = mixedIn->findSongAgainOrNull(held)) out.push_back(song);
    mixedIn = nullptr;
    songs.clear();
    return same;
}

std::string MixOutsideTheLock::entryName(long entryId) {
    return "menu entry " + std::to_string(entryId);
}

void MixOutsideTheLock::planEntryMix(Quillwater::Engine* library, long id) {
    plan(library, entryName(id),
         [id](Quillwater::Engine* from, Quillwater::ScoringGap* gap, std::vector<Quillwater::Song*>& out) {
             // Entries change only under the lock alone: the folder found
             // here is the one the plan named, or none.
             const MixFolder* folder = dynamic_cast<const MixFolder*>(findItem(id));
             if (folder == nullptr) return false;
             folder->mixSongs(from, gap, out);
             return true;
         });
}

bool MixOutsideTheLock::readyToRefresh(PlayerItem* entry, Quillwater::Engine* library) {
    auto* folder = dynamic_cast<MixFolder*>(entry);
    if (folder == nullptr || !folder->mixesOnRefresh()) return true;
    const long id = entry->getId();
    std::vector<Quillwater::Song*> mixed;
    if (takeSongs(entryName(id), library, mixed)) {
        folder->useMix(std::move(mixed));
        return true;
    }
    if (mayPlan()) planEntryMix(library, id);
    return false;
}

bool MixOutsideTheLock::selectionSongs(PlayerItem* entry, Quillwater::Engine* library,
                                       std::vector<Quillwater::Song*>& out) {
    auto* folder = dynamic_cast<MixFolder*>(entry);
    if (folder == nullptr || !folder->songsAreItsMix()) return false;
    const long id = entry->getId();
    if (takeSongs(entryName(id), library, out) || !mayPlan() || library == nullptr) return true;
    planEntryMix(library, id);
    return true;
}
