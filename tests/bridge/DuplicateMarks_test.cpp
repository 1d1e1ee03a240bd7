// The desktop client's duplicate search: the prints read and the marks set
// a piece per hold, compared with no lock, so a writer gets in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/PeerNatives.h"
#include "foundation/Lock.h"
#include "http/ApiLibrarySupport.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/model/Song.h"
#include "library/scan/Duplicates.h"
#include "support/LockProbe.h"

namespace {

using Quillwater::Engine;
using Quillwater::Song;

// More songs than two pieces of the search: two of every three printed, in
// families of four to five, some marked already where the search marks none.
struct PrintedLibrary {
    PrintedLibrary() {
        for (int k = 0; k < 2600; ++k) {
            const std::wstring n = std::to_wstring(k);
            Song* song = apitest::addSong(engine, {L"/p", L"s" + n + L".mp3", L"Song " + n,
                                                   L"Artist " + std::to_wstring(k % 7), L"Album", L"Rock", 1, -1});
            songs.push_back(song);
            if (k % 9 == 4) song->flags |= Quillwater::songHasDuplicate;  // a stale mark
            if (k % 3 == 2) continue;
            song->fingerprint = new Quillwater::Fingerprint(apitest::familyPrint(k % 400, k / 400 % 3 * 130));
            song->flags |= Quillwater::songHasFingerprint;
        }
    }
    std::vector<Song*> found(const std::vector<Quillwater::HeldSong>& held) const {
        std::vector<Song*> out;
        for (const Quillwater::HeldSong& song : held) out.push_back(engine.findSongAgainOrNull(song));
        return out;
    }
    std::vector<Song*> marked() const {
        std::vector<Song*> out;
        for (Song* song : engine.songs)
            if ((song->flags & Quillwater::songHasDuplicate) != 0) out.push_back(song);
        return out;
    }
    Engine engine{nullptr, false, false};
    std::vector<Song*> songs;
};

std::vector<Song*> oneHoldSearch(Engine& engine) {
    std::vector<Song*> whole;
    LockOn alone(Quillwater::innerLock, 0, 0);
    Quillwater::DuplicateFinder(engine).getDuplicates(whole, nullptr);
    return whole;
}

// With nothing changed the search in pieces lists and marks what the search
// under one hold lists and marks, and every gap lets a writer in.
TEST(DuplicateMarks, InPiecesListsAndMarksAsOneHoldDoes) {
    // As getDuplicates runs it: in pieces, reading shared and marking alone.
    bridge::RowScope row(bridge::Row::inPieces);
    PrintedLibrary pieces;
    int gaps = 0;
    // A writer that changes nothing, at every gap.
    qwtest::RemovalInAGap nothing(pieces.engine, {});
    const std::function<void()> writer = nothing.between();
    const std::vector<Song*> listed = pieces.found(bridge::duplicatesInPieces(pieces.engine, nullptr, [&] {
        ++gaps;
        nothing.removed = false;
        writer();
    }));
    EXPECT_GE(gaps, 3);  // two read pieces or more, then the marks
    EXPECT_EQ(nothing.heldGaps, 0) << "the lock was held between pieces";

    PrintedLibrary whole;
    const std::vector<Song*> expected = oneHoldSearch(whole.engine);
    ASSERT_GT(expected.size(), 1000u);
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i]->getFull(), expected[i]->getFull()) << "at " << i;
    std::vector<std::wstring> piecesMarked, wholeMarked;
    for (Song* song : pieces.marked()) piecesMarked.push_back(song->getFull());
    for (Song* song : whole.marked()) wholeMarked.push_back(song->getFull());
    EXPECT_EQ(piecesMarked, wholeMarked);
}

// Songs freed between pieces, read or not yet read, are left out of the
// groups, and the others keep their order and marks.
TEST(DuplicateMarks, SongsFreedBetweenPiecesAreLeftOut) {
    bridge::RowScope row(bridge::Row::inPieces);
    PrintedLibrary library;
    const std::vector<Song*> before = [&] {
        PrintedLibrary copy;
        std::vector<Song*> out;
        for (Song* song : oneHoldSearch(copy.engine)) out.push_back(library.engine.getSong(song->getFull()));
        return out;
    }();
    // Printed songs, neither first in its group: s1003 read in the first
    // piece (the library is in file order), s2403 not yet read.
    const std::vector<Song*> gone = {library.songs[1003], library.songs[2403]};
    qwtest::RemovalInAGap removal(library.engine, gone);
    const std::vector<Song*> listed =
        library.found(bridge::duplicatesInPieces(library.engine, nullptr, removal.between()));
    ASSERT_TRUE(removal.removed);
    EXPECT_EQ(removal.heldGaps, 0) << "the lock was held between pieces";
    std::vector<Song*> expected = before;
    std::erase_if(expected, [&](Song* song) { return std::find(gone.begin(), gone.end(), song) != gone.end(); });
    EXPECT_EQ(listed, expected);
    for (Song* song : listed) EXPECT_NE((song->flags & Quillwater::songHasDuplicate), 0u);
}

}  // namespace
