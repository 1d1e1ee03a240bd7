#include <gtest/gtest.h>


#include "library/model/RemovalListener.h"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Lock.h"
#include "tests/library/EngineTestSupport.h"

namespace {

using namespace enginetest;

struct FreedCounter : RemovalListener {
    int freed = 0;
    void objectFreed(const void*) override { ++freed; }
    void libraryReplaced(Engine&, Engine*) override {}
};

TEST(RemovalListener, HearsFreedSongsUntilItIsDestroyed) {
    int seen = 0;
    {
        struct Counting : RemovalListener {
            int* seen;
            explicit Counting(int* seen) : seen(seen) {}
            void objectFreed(const void*) override { ++*seen; }
            void libraryReplaced(Engine&, Engine*) override {}
        } listener(&seen);
        addRemovalListener(&listener);
        delete new Song();
        EXPECT_EQ(seen, 1);
    }
    // The listener is gone: freeing another song must not reach it.
    delete new Song();
    EXPECT_EQ(seen, 1);
}

// However many register, each hears in the order it registered; one that
// goes leaves the others their places, however many notifications run.
TEST(RemovalListener, EveryListenerHearsInOrderHoweverManyRegisterOrLeave) {
    std::vector<int> heard;
    struct Numbered : RemovalListener {
        std::vector<int>* heard;
        int number;
        Numbered(std::vector<int>* heard, int number) : heard(heard), number(number) {}
        void objectFreed(const void*) override { heard->push_back(number); }
        void libraryReplaced(Engine&, Engine*) override {}
    };
    std::vector<std::unique_ptr<Numbered>> listeners;
    for (int number = 0; number < 40; ++number) {
        listeners.push_back(std::make_unique<Numbered>(&heard, number));
        addRemovalListener(listeners.back().get());
    }
    // Registered again, one is still told once, in its first place.
    addRemovalListener(listeners[3].get());
    delete new Song();
    std::vector<int> expected(40);
    for (int number = 0; number < 40; ++number) expected[static_cast<size_t>(number)] = number;
    EXPECT_EQ(heard, expected);

    heard.clear();
    for (int gone : {20, 0, 39}) listeners[static_cast<size_t>(gone)].reset();
    delete new Song();
    std::erase_if(expected, [](int number) { return number == 20 || number == 0 || number == 39; });
    EXPECT_EQ(heard, expected);
}

TEST(RemovalListener, LookingUpASongByFileFreesNothing) {
    // Lookups run under a reader's share of the engine lock, where a
    // listener that locks the engine exclusively would deadlock.
    static FreedCounter counter;
    addRemovalListener(&counter);
    Engine engine(nullptr, false, false);
    NewSong first;
    first.fileName = L"b.mp3";
    Song* b = addSong(engine, first);
    NewSong second;
    second.fileName = L"A.mp3";
    Song* a = addSong(engine, second);
    const int before = counter.freed;
    EXPECT_EQ(engine.getSongByFile(L"/music", L"b.mp3"), b);
    EXPECT_EQ(engine.getSongByFile(L"/MUSIC", L"a.MP3"), a);
    EXPECT_EQ(engine.getSongByFile(L"/music", L"c.mp3"), nullptr);
    EXPECT_EQ(engine.getSong(std::wstring(L"/music/A.mp3")), a);
    EXPECT_EQ(counter.freed, before);
}

TEST(RemovalListener, LookingUpAnArtistFreesNothing) {
    static FreedCounter counter;
    addRemovalListener(&counter);
    for (int sort : {0, 1}) {
        Engine engine(nullptr, false, false);
        engine.setArtistSort(sort);
        Artist* beatles = engine.createArtist(L"The Beatles", nullptr);
        Artist* abba = engine.createArtist(L"ABBA", nullptr);
        const int before = counter.freed;
        EXPECT_EQ(engine.getArtist(L"The Beatles", nullptr), beatles) << sort;
        EXPECT_EQ(engine.getArtist(L"ABBA", nullptr), abba) << sort;
        // Sort names ignoring punctuation match only in the first mode.
        EXPECT_EQ(engine.getArtist(L"Beatles", nullptr), sort == 0 ? beatles : nullptr) << sort;
        EXPECT_EQ(engine.getArtist(L"Queen", nullptr), nullptr) << sort;
        EXPECT_EQ(counter.freed, before) << sort;
    }
}

TEST(RemovalListener, AReplacedLibraryIsMarkedAndEveryListenerToldUnderTheLock) {
    struct Replacements : RemovalListener {
        std::vector<std::pair<Engine*, Engine*>> told;
        bool lockedForOthers = true;
        void libraryReplaced(Engine& old, Engine* fresh) override {
            told.emplace_back(&old, fresh);
            // No reader may look in while the lists let go of the old library.
            std::thread other([this] {
                if (innerLock.tryLock()) {
                    lockedForOthers = false;
                    innerLock.unlock();
                }
            });
            other.join();
        }
    };
    static Replacements listener;
    addRemovalListener(&listener);
    Engine first(nullptr, false, false);
    Engine second(nullptr, false, false);

    notifyLibraryReplaced(first, &second);
    EXPECT_TRUE(first.replaced);
    EXPECT_FALSE(second.replaced);
    // Put back in service, a library is no longer replaced.
    notifyLibraryReplaced(second, &first);
    EXPECT_FALSE(first.replaced);
    EXPECT_TRUE(second.replaced);
    notifyLibraryReplaced(first, nullptr);
    EXPECT_TRUE(first.replaced);

    using Told = std::vector<std::pair<Engine*, Engine*>>;
    EXPECT_EQ(listener.told, (Told{{&first, &second}, {&second, &first}, {&first, nullptr}}));
    EXPECT_TRUE(listener.lockedForOthers);
}

}  // namespace
