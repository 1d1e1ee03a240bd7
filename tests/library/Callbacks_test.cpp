// Numbered texts, the client-bridge services and the listener helpers.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/ClientBridge.h"
#include "library/model/DateText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/model/IString.h"
#include "library/model/PlayerController.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "support/FakeClient.h"
#include "support/LogCapture.h"
#include "support/RecordingListener.h"
#include "support/TestSupport.h"
#include "support/TimeZone.h"

using namespace Quillwater;

namespace {

// The front end's string table: "text <id>" for every id, counting requests.
int loads = 0;
// Returns a new array that passes to the caller, and counts the request so that tests can tell a
// kept text from one loaded again.
wchar_t* tableLoader(int id, void*) {
    ++loads;
    std::wstring text = L"text " + std::to_wstring(id);
    return copyString(text.c_str());
}
// Throws a plain string, which a handler for std::exception would not catch; loadString has to
// trap exceptions of other types too. throwingRelease does the same with an int.
wchar_t* throwingLoader(int, void*) {
    throw "string table gone";
}

std::vector<std::pair<void*, void*>> released;
void recordRelease(void* peer, void* ctx) {
    released.emplace_back(peer, ctx);
}
void throwingRelease(void*, void*) {
    throw 7;
}

// Installs the bridge functions and a log file for one test.
class Bridge : public ::testing::Test {
protected:
    // The counters and function pointers are globals shared by all tests, so they are set afresh
    // here whatever an earlier test left in them.
    void SetUp() override {
        loads = 0;
        released.clear();
        loadStringFunction = tableLoader;
        deleteGlobalRefFunction = recordRelease;
    }
    // Clears the pointers for tests outside this fixture. It also lets a test install its own
    // loader or release function without putting the old one back.
    void TearDown() override {
        loadStringFunction = nullptr;
        deleteGlobalRefFunction = nullptr;
    }
    std::string logText() { return log.text(); }
    qwtest::LogCapture log;
    // Stands in for a client context. Only its non-null address matters, since the functions
    // installed by SetUp never read through it.
    int ctxObject = 0;
    void* ctx = &ctxObject;
};

class NoClientListener : public qwtest::QuietListener {
public:
    bool findFile(Engine*, std::wstring& path, void*) override {
        path += L".moved";
        return true;
    }
    void checkProgress(const Engine* engine, Song* song, int status, void* ctx) override {
        progress.push_back({engine, song, status, ctx});
    }

    struct Progress {
        const Engine* engine;
        Song* song;
        int status;
        void* ctx;
    };
    std::vector<Progress> progress;
};

class FilterClient : public qwtest::PreferencesClient {
public:
    // processFilter points into this same object, so a copied client would still refer to the
    // filter of the one it was copied from.
    FilterClient() {
        style = 100;
        variety = 3;
        rejectSize = 4;
        processFilter = &exclusions;
    }

    SongFilter exclusions{SongFilter::exclusionType};
};

class ClientListener : public NoClientListener {
public:
    Client* getClient() override { return &client; }
    FilterClient client;
};

// The date tests run in UTC, whatever the machine uses.
using UtcDates = qwtest::UtcTest;

TEST_F(Bridge, UnnumberedStringIsEmptyWithoutAskingTheTable) {
    IString none;
    EXPECT_STREQ(none.c_str(ctx), L"");
    // An explicit 0 counts as unnumbered, just like the default. A context is passed, so the empty
    // text comes from the missing number and not from a missing client.
    IString zero(0);
    EXPECT_STREQ(zero.c_str(ctx), L"");
    EXPECT_EQ(zero.len(), 0);
    EXPECT_EQ(loads, 0);
}

TEST_F(Bridge, NumberedStringIsLoadedOnceAndKept) {
    IString text(40128);
    EXPECT_STREQ(text.c_str(ctx), L"text 40128");
    EXPECT_STREQ(text.c_str(ctx), L"text 40128");
    EXPECT_EQ(text.len(), 10);
    // Works without a context because the text is already kept; the load count stays at 1.
    EXPECT_EQ(text.str(nullptr), L"text 40128");
    EXPECT_EQ(loads, 1);
}

TEST_F(Bridge, WithoutAClientContextNothingIsLoadedOrKept) {
    IString text(40128);
    EXPECT_STREQ(text.c_str(nullptr), L"");
    EXPECT_EQ(loads, 0);
    EXPECT_STREQ(text.c_str(ctx), L"text 40128");  // a later call with a client still finds it
    EXPECT_EQ(loads, 1);
}

TEST_F(Bridge, ResetLanguageLoadsEveryNumberedStringAgain) {
    IString first(1);
    IString second(2);
    first.c_str(ctx);
    second.c_str(ctx);
    ASSERT_EQ(loads, 2);
    resetLanguage();
    EXPECT_STREQ(first.c_str(ctx), L"text 1");
    EXPECT_STREQ(second.c_str(ctx), L"text 2");
    EXPECT_EQ(loads, 4);
    // reset drops the text of this one string, so the count rises by one, while resetLanguage
    // above made both load again.
    first.reset();
    first.c_str(ctx);
    EXPECT_EQ(loads, 5);
}

TEST_F(Bridge, CopyingAStringIsLoggedAndCopiesItsText) {
    IString original(7);
    original.c_str(ctx);
    IString copy(original);
    EXPECT_EQ(copy.id, 7);
    // The null context rules out a load, so the text must have come over with the copy. The next
    // check shows that each string has its own buffer, so freeing one leaves the other intact.
    EXPECT_STREQ(copy.c_str(nullptr), L"text 7");
    EXPECT_NE(copy.c_str(nullptr), original.c_str(nullptr));
    EXPECT_EQ(logText(), "Unexpected call to IString copy constructor.\n");
    resetLanguage();  // the copy is registered too: it must not keep a freed text
    EXPECT_STREQ(copy.c_str(ctx), L"text 7");
}

TEST_F(Bridge, ExpandPatternFillsTheOneTextPlaceholder) {
    // Only the first %s or %ls is filled, and %% becomes one percent sign. Other sequences, a
    // second placeholder and a lone percent at the end stay as they are, and a null text counts as
    // empty.
    struct Case {
        const wchar_t* format;
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"Playlist %ls", L"Road Trip", L"Playlist Road Trip"},
        {L"%s (100%%)", L"Mix", L"Mix (100%)"},
        {L"%ls and %ls", L"A", L"A and %ls"},
        {L"%d %n %ls", L"x", L"%d %n x"},
        {L"no placeholder", L"x", L"no placeholder"},
        {L"trailing %", L"x", L"trailing %"},
        {L"%ls", nullptr, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(squash(c.format));
        std::wstring format = c.format;
        // A lambda without captures converts to the plain function pointer needed here, so the
        // format has to travel through the context argument.
        loadStringFunction = [](int, void* context) -> wchar_t* {
            return copyString(static_cast<std::wstring*>(context)->c_str());
        };
        // Made anew in each round, because a string keeps its first text and would go on giving
        // the format of the first case.
        IString pattern(99);
        EXPECT_EQ(expandPattern(pattern, c.text, &format), c.expected);
    }
}

TEST_F(Bridge, ExpandPatternDoesNotCutLongTexts) {
    IString pattern(40128);
    std::wstring name(10000, L'n');
    std::wstring result = expandPattern(pattern, name.c_str(), ctx);
    EXPECT_EQ(result, L"text 40128");  // no placeholder in this table's text
    loadStringFunction = [](int, void*) -> wchar_t* { return copyString(L"Playlist: %ls!"); };
    IString other(40129);
    result = expandPattern(other, name.c_str(), ctx);
    // "Playlist: " has 10 characters and the exclamation mark is one more, so the whole is 10011
    // long.
    EXPECT_EQ(result.size(), name.size() + 11);
    EXPECT_EQ(result.substr(result.size() - 1), L"!");
}

TEST_F(UtcDates, DateTextsInLongAndShortForm) {
    EXPECT_EQ(getDateString(0, true), L"Jan 01, 1970");
    EXPECT_EQ(getDateString(0, false), L"01/01/70");
    // This is the last second of March 15 in UTC, so any shift to the east would already give the
    // 16th.
    EXPECT_EQ(getDateString(1079395199, true), L"Mar 15, 2004");
    // Beyond 2038: times are 64-bit.
    EXPECT_EQ(getDateString(4102444800LL, true), L"Jan 01, 2100");
}

TEST_F(UtcDates, ExpandDateUsesTheLongForm) {
    loadStringFunction = [](int, void*) -> wchar_t* { return copyString(L"Added %ls"); };
    int context = 0;
    IString format(5);
    EXPECT_EQ(expandDate(format, 0, &context), L"Added Jan 01, 1970");
    // This fixture has no TearDown of the bridge, so the test removes its loader itself.
    loadStringFunction = nullptr;
}

TEST_F(Bridge, LoadStringNeedsAContextAndSurvivesAThrowingTable) {
    EXPECT_EQ(loadString(3, nullptr), nullptr);
    wchar_t* text = loadString(3, ctx);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"text 3");
    // The text belongs to whoever called loadString and is freed as an array.
    delete[] text;

    loadStringFunction = throwingLoader;
    EXPECT_EQ(loadString(3, ctx), nullptr);
    EXPECT_EQ(logText(), "Trapped exception in loadString\n");
    loadStringFunction = nullptr;
    EXPECT_EQ(loadString(3, ctx), nullptr);
}

// The client's table is its own code: a thread that holds the engine lock,
// alone or shared, never asks it, and nothing is kept for the text then.
TEST_F(Bridge, NoTextIsAskedOfTheClientUnderTheEngineLock) {
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone" : "shared");
        loads = 0;
        IString text(31);
        {
            // The optionals let one block take either kind of lock and give it back at its end,
            // before the same string is asked again below.
            std::optional<LockOn> exclusive;
            std::optional<SharedLockOn> shared;
            if (alone)
                exclusive.emplace(innerLock, 0, 0);
            else
                shared.emplace(innerLock, 0);
            EXPECT_EQ(loadString(3, ctx), nullptr);
            EXPECT_STREQ(text.c_str(ctx), L"");
            EXPECT_EQ(loads, 0);
        }
        EXPECT_STREQ(text.c_str(ctx), L"text 31");
        EXPECT_EQ(loads, 1);
    }
}

// Loaded ahead, every numbered text is there for a thread under the lock.
TEST_F(Bridge, EveryNumberedTextIsLoadedAheadOfItsUse) {
    IString first(41);
    IString second(42);
    IString loaded(43);
    loaded.c_str(ctx);
    loads = 0;
    loadEveryText(ctx);
    // At least two, not exactly two: the call covers every numbered string alive in the program,
    // and others may exist besides these.
    EXPECT_GE(loads, 2);
    const int asked = loads;
    loadEveryText(ctx);
    EXPECT_EQ(loads, asked) << "a loaded text is not asked again";
    // Under this lock the table is not asked, so the right texts below can only be the ones loaded
    // ahead.
    LockOn hold(innerLock, 0, 0);
    EXPECT_STREQ(first.c_str(ctx), L"text 41");
    EXPECT_STREQ(second.c_str(nullptr), L"text 42");
    EXPECT_EQ(loads, asked);
}

TEST_F(Bridge, DeleteGlobalRefReleasesOnlyLivePeersWithAContext) {
    int peerObject = 0;
    void* peer = &peerObject;
    deleteGlobalRef(peer, nullptr);
    deleteGlobalRef(nullptr, ctx);
    // releasedPeer marks a peer that is already gone, and it is skipped just as null is.
    deleteGlobalRef(releasedPeer(), ctx);
    EXPECT_TRUE(released.empty());
    deleteGlobalRef(peer, ctx);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], std::make_pair(peer, ctx));

    deleteGlobalRefFunction = throwingRelease;
    deleteGlobalRef(peer, ctx);
    EXPECT_EQ(logText(), "Trapped exception in deleteGlobalRef\n");
    deleteGlobalRefFunction = nullptr;
    deleteGlobalRef(peer, ctx);  // nothing installed: nothing happens
}

TEST_F(Bridge, SelfDestructReleasesThePeerOfEachModelObject) {
    int peers[4];
    {
        auto* song = new Song();
        song->peer = &peers[0];
        song->selfDestruct(ctx);
        auto* album = new Album();
        album->peer = &peers[1];
        album->selfDestruct(ctx);
        auto* artist = new Artist();
        artist->peer = &peers[2];
        artist->selfDestruct(ctx);
        auto* genre = new Genre(0);
        genre->peer = &peers[3];
        genre->selfDestruct(ctx);
    }
    ASSERT_EQ(released.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(released[static_cast<size_t>(i)].first, &peers[i]);
    // The log stays empty because each peer is given up before its object goes; the next test
    // shows the line that a delete with a peer still set would write.
    EXPECT_EQ(logText(), "");
}

TEST_F(Bridge, DeletingAnObjectThatStillHasAPeerIsLogged) {
    int peer = 0;
    auto* song = new Song();
    song->peer = &peer;
    delete song;
    auto* genre = new Genre(1);
    genre->peer = &peer;
    delete genre;
    EXPECT_EQ(logText(), "Invalid delete of Song\nInvalid delete of Genre\n");
    // A plain delete only logs the leftover peer. Releasing it needs a context, which delete
    // cannot pass on.
    EXPECT_TRUE(released.empty());
}

TEST(EngineListener, ProcessFilterComesFromTheClient) {
    NoClientListener none;
    EXPECT_EQ(none.getProcessFilter(), nullptr);
    EXPECT_EQ(none.getPlayer(), nullptr);
    ClientListener withClient;
    EXPECT_EQ(withClient.getProcessFilter(), &withClient.client.exclusions);
}

TEST(EngineListener, FindFileHandsBackAPathOfAnyLength) {
    NoClientListener listener;
    std::wstring path(5000, L'p');
    EXPECT_TRUE(listener.findFile(nullptr, path, nullptr));
    // The listener appends the six characters of ".moved" to the caller's own string, so no fixed
    // buffer limits the result.
    EXPECT_EQ(path.size(), 5006u);
}

TEST(EngineListener, EngineForwardsThroughItsListener) {
    Engine alone(nullptr, false, false);
    EXPECT_EQ(alone.getClient(), nullptr);
    EXPECT_EQ(alone.getPlayer(), nullptr);
    alone.check_Progress(nullptr, 5, nullptr);  // no listener: nothing happens

    ClientListener listener;
    Engine engine(&listener, false, false);
    EXPECT_EQ(engine.getClient(), &listener.client);
    EXPECT_EQ(engine.getClient()->getPreferredMixSize(), 12);
    Song song;
    int context = 0;
    // The caller passes no engine; the engine adds itself as the first argument and hands on the
    // song, status and context unchanged.
    engine.check_Progress(&song, 5, &context);
    ASSERT_EQ(listener.progress.size(), 1u);
    EXPECT_EQ(listener.progress[0].engine, &engine);
    EXPECT_EQ(listener.progress[0].song, &song);
    EXPECT_EQ(listener.progress[0].status, 5);
    EXPECT_EQ(listener.progress[0].ctx, &context);
}

}  // namespace
