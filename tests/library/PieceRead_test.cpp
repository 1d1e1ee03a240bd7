// Reads of a library a piece per shared hold: when they start over, when
// they give up or read in one hold, and when the hook between holds runs.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <vector>

#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "library/model/PieceRead.h"

using namespace Quillwater;

namespace {

constexpr int site = 0;

// A gap between two holds: counted, and the library changed in the ones
// asked for by a writer that takes the lock alone (so only while no hold
// is kept over the gap).
class Gaps {
public:
    explicit Gaps(Engine& engine) : engine(engine) {}

    std::function<void()> hook() {
        return [this] {
            ++count;
            if (!moveAll && moves.count(count) == 0) return;
            const bool moved = std::async(std::launch::async, [this] {
                                   LockOn alone(innerLock, 0, 0, true);
                                   if (!alone.isHeld()) return false;
                                   engine.setDirty(false);
                                   return true;
                               }).get();
            if (!moved) ++held;
        };
    }

    std::set<int> moves;   // the gaps (from 1) the library changes in
    bool moveAll = false;  // it changes in every gap
    int count = 0;
    int held = 0;  // gaps in which a hold was kept

private:
    Engine& engine;
};

// A fake gather: `size` numbers, `perHold` of them per piece, made again
// at each try.
struct Gather {
    int size = 10;
    int perHold = 3;
    int tries = 0;
    std::vector<bool> whole;  // per try, whether it read in one hold
    std::vector<int> got;

    bool operator()(PieceRead& read) {
        ++tries;
        whole.push_back(read.whole());
        got.clear();
        return read.pieces([&](Engine&) {
            for (int n = 0; n < perHold && static_cast<int>(got.size()) < size; ++n)
                got.push_back(static_cast<int>(got.size()));
            return static_cast<int>(got.size()) < size;
        });
    }
};

class PieceReadTest : public ::testing::Test {
protected:
    Engine engine{nullptr, false, false};
    Engine other{nullptr, false, false};
    Engine* library = &engine;
    const std::function<Engine*()> find = [this] { return library; };
    Gaps gaps{engine};
};

TEST_F(PieceReadTest, StartsOverWhenTheLibraryMovedAndGivesUpOrReadsInOneHoldAfterTheSetTries) {
    const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        std::set<int> moves;
        bool moveAll;
        bool lastInOneHold;
        int tries;
        int gaps;  // ten numbers, three a piece: three gaps a whole try
        bool stands;
    } cases[] = {
        {"unchanged: one pass", {}, false, false, 1, 3, true},
        {"moved once, at the second gap", {2}, false, false, 2, 2 + 3, true},
        {"moved after the last piece: nothing left to spoil", {}, false, false, 1, 3, true},
        {"moved in every gap, then given up", {}, true, false, piecesTries, piecesTries, false},
        {"moved in every gap, then one hold", {}, true, true, piecesTries + 1, piecesTries, true},
        {"moved in the first gap of each try but the last", {1, 2, 3}, false, true, piecesTries + 1, piecesTries,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gaps counted(engine);
        counted.moves = c.moves;
        counted.moveAll = c.moveAll;
        Gather gather;
        const std::function<void()> hook = counted.hook();
        const ReadMarks stood = readInPieces(site, find, hook, c.lastInOneHold, std::ref(gather));
        EXPECT_EQ(gather.tries, c.tries);
        EXPECT_EQ(counted.count, c.gaps);
        EXPECT_EQ(counted.held, 0);
        EXPECT_EQ(static_cast<bool>(stood), c.stands);
        if (c.stands) {
            EXPECT_EQ(gather.got, all);
            EXPECT_TRUE(stood.standsIn(&engine));
        }
        // Only a try after the set spoilt ones reads in one hold.
        for (int at = 0; at < gather.tries; ++at) EXPECT_EQ(gather.whole[at], at >= piecesTries) << at;
    }
}

TEST_F(PieceReadTest, TheHookRunsOnlyBetweenTwoHoldsOfATry) {
    struct Case {
        int size;
        int gaps;
    } cases[] = {{0, 0}, {3, 0}, {4, 1}, {9, 2}};
    for (const Case& c : cases) {
        Gaps counted(engine);
        Gather gather;
        gather.size = c.size;
        const std::function<void()> hook = counted.hook();
        EXPECT_TRUE(readInPieces(site, find, hook, false, std::ref(gather)));
        EXPECT_EQ(counted.count, c.gaps) << c.size;
    }
    // Work between a try's pieces that are not one call's is between holds too.
    Gaps counted(engine);
    const std::function<void()> hook = counted.hook();
    readInPieces(site, find, hook, false, [](PieceRead& read) {
        return read.pieces([](Engine&) { return false; }) && read.pieces([](Engine&) { return false; });
    });
    EXPECT_EQ(counted.count, 1);
}

TEST_F(PieceReadTest, ALibraryReplacedOrGoneOrAnObjectMovedSpoilsOrEndsTheRead) {
    // Another library in service at a later hold: the try is spoilt.
    {
        Gather gather;
        const std::function<void()> hook = [&] { library = &other; };
        const ReadMarks stood = readInPieces(site, find, hook, false, std::ref(gather));
        EXPECT_EQ(gather.tries, 2);
        EXPECT_EQ(stood.library, &other);
        EXPECT_TRUE(stood.standsIn(&other));
        library = &engine;
    }
    // No library: nothing is read, and no try follows.
    {
        library = nullptr;
        Gather gather;
        EXPECT_FALSE(readInPieces(site, find, {}, true, std::ref(gather)));
        EXPECT_EQ(gather.tries, 1);
        EXPECT_TRUE(gather.got.empty());
        library = &engine;
    }
    // What a piece reads from moved, though the marks did not.
    {
        int tries = 0;
        const ReadMarks stood = readInPieces(site, find, {}, false, [&](PieceRead& read) {
            ++tries;
            return read.pieces([&](Engine&) {
                if (tries == 1) read.spoil();
                return false;
            });
        });
        EXPECT_EQ(tries, 2);
        EXPECT_TRUE(stood.standsIn(&engine));
    }
    // A piece that spoils even its one-hold try ends the read.
    {
        int tries = 0;
        EXPECT_FALSE(readInPieces(site, find, {}, true, [&](PieceRead& read) {
            ++tries;
            return read.pieces([&](Engine&) {
                read.spoil();
                return false;
            });
        }));
        EXPECT_EQ(tries, piecesTries + 1);
    }
    // A read that gives up on its own is not tried again.
    {
        int tries = 0;
        EXPECT_FALSE(readInPieces(site, find, {}, false, [&](PieceRead&) { return ++tries < 0; }));
        EXPECT_EQ(tries, 1);
    }
}

// Parts read one after another in one read, two pieces a part: each
// settled part stands whatever comes, the next has tries of its own, and a
// change after a part's end that leaves nothing under way spoils nothing.
TEST_F(PieceReadTest, SettledPartsStandAndHaveTriesOfTheirOwn) {
    struct Case {
        const char* name;
        bool moveAll;   // the library changes in every gap
        bool idleEnds;  // parts end idle, and the library changes right after
        int tries;
        std::vector<bool> partsWhole;
    } cases[] = {
        {"moved in every gap: each part after its own spoilt tries in one hold", true, false, 1 + 3 * piecesTries,
         {true, true, true}},
        {"moved after a part's idle end", false, true, 1, {false, false, false}},
        {"moved after a part's settled end", false, false, 3, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool moveNext = false;
        Gaps counted(engine);
        counted.moveAll = c.moveAll;
        const std::function<void()> counting = counted.hook();
        const std::function<void()> hook = [&] {
            if (!c.moveAll && moveNext) counted.moveAll = true;
            counting();
            counted.moveAll = c.moveAll;
            moveNext = false;
        };
        std::vector<bool> partsWhole;
        int tries = 0;
        int piecesOfPart = 0;
        const ReadMarks stood = readInPieces(site, find, hook, true, [&](PieceRead& read) {
            ++tries;
            piecesOfPart = 0;
            return read.pieces([&](Engine&) {
                if (++piecesOfPart == 1 && !read.whole()) return true;
                partsWhole.push_back(read.whole());
                piecesOfPart = 0;
                read.settle();
                if (c.idleEnds) read.idle();
                moveNext = partsWhole.size() < 3;
                return partsWhole.size() < 3;
            });
        });
        EXPECT_TRUE(stood);
        EXPECT_EQ(counted.held, 0);
        EXPECT_EQ(partsWhole, c.partsWhole);
        EXPECT_EQ(tries, c.tries);
    }
}

TEST_F(PieceReadTest, OneHoldReadsOnceWithNoHookAndWhatStoodIsTheLibraryAsItStands) {
    Gather gather;
    gather.perHold = 1;
    ReadMarks stood;
    {
        LockOn alone(innerLock, site, 0);
        stood = readInOneHold(site, find, std::ref(gather));
    }
    EXPECT_EQ(gather.tries, 1);
    EXPECT_EQ(gather.whole, std::vector<bool>{true});
    EXPECT_EQ(gather.got.size(), 10u);
    EXPECT_TRUE(stood.standsIn(&engine));
    EXPECT_FALSE(stood.standsIn(&other));
    EXPECT_FALSE(ReadMarks{}.standsIn(&engine));
    engine.setDirty(false);
    EXPECT_FALSE(stood.standsIn(&engine));
}

}  // namespace
