// API mixes of one library run side by side under the shared engine lock,
// while a writer adds and analyses songs, and answer as each run alone.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <thread>

#include "foundation/Lock.h"
#include "http/ApiMix.h"
#include "library/distance/Calibration.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/ApiPlaylist.h"
#include "mix/MixFunctions.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;

namespace {

constexpr int librarySongs = 600;
constexpr int mixerThreads = 6;
constexpr int mixesPerThread = 12;
constexpr int songsAdded = 40;

class ApiMixConcurrency : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    ApiMixConcurrency() {
        std::mt19937 random(31);
        std::normal_distribution<double> value(0.0, 4000.0);
        for (int k = 0; k < librarySongs; ++k) {
            std::wstring number = std::to_wstring(k);
            Song* song = addSong(engine, {L"/lib", L"s" + number + L".mp3", L"Song " + number,
                                          L"Artist " + std::to_wstring(k % 40), L"Album " + std::to_wstring(k % 90),
                                          k % 3 ? L"Jazz" : L"Rock", k / 90 + 1, 0});
            for (int16_t& v : song->values) v = static_cast<int16_t>(std::clamp(value(random), -30000.0, 30000.0));
        }
        Quillwater::calibrate(engine);
        client.mixSize = 15;
    }

    ~ApiMixConcurrency() override { Quillwater::storeAPIPlaylist(nullptr); }

    std::vector<std::string> request(int k, int style, bool store) {
        std::vector<std::string> arguments{"song=/lib/s" + std::to_string(k) + ".mp3", "size=15",
                                           "style=" + std::to_string(style), "variety=0"};
        if (store) arguments.push_back("store");
        return arguments;
    }

    std::vector<Song*> mixOf(int k, int style, bool store) {
        std::vector<std::string> arguments = request(k, style, store);
        std::vector<Song*> result;
        mixAsTheCommand(&engine, arguments, result, nullptr);
        return result;
    }

    MixClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
};

TEST_F(ApiMixConcurrency, MixesDuringAddingAndAnalysisAnswerAsRunAlone) {
    const int seeds[] = {3, 77, 150, 299, 420, 555};
    const int styles[] = {0, 20};
    std::vector<std::vector<Song*>> alone;
    for (int seed : seeds)
        for (int style : styles) {
            alone.push_back(mixOf(seed, style, false));
            ASSERT_EQ(alone.back().size(), 15u);
        }

    std::atomic<bool> writing{true};
    std::atomic<int> mismatches{0};
    std::atomic<int> mixes{0};
    // Adds songs far from every seed, then analyses them: the packed copy is
    // rebuilt under the mixes, and the answers stay the same.
    std::thread writer([&] {
        for (int n = 0; n < songsAdded; ++n) {
            Song* added;
            {
                LockOn hold(Quillwater::innerLock, 0, 0);
                added = addSong(engine, {L"/far", L"f" + std::to_wstring(n) + L".mp3", L"Far", L"Far artist",
                                         L"Far album", L"Rock"});
                Quillwater::noteAnalysisChange();
            }
            std::this_thread::yield();
            {
                LockOn hold(Quillwater::innerLock, 0, 0);
                for (int16_t& v : added->values) v = 32000;
                added->flags |= Quillwater::songHasData;
                Quillwater::noteAnalysisChange();
            }
            std::this_thread::yield();
        }
        writing = false;
    });
    std::vector<std::thread> mixers;
    for (int t = 0; t < mixerThreads; ++t)
        mixers.emplace_back([&, t] {
            for (int i = 0; i < mixesPerThread || writing; ++i) {
                size_t which = static_cast<size_t>(t + i) % alone.size();
                int seed = seeds[which / 2];
                int style = styles[which % 2];
                if (mixOf(seed, style, (t + i) % 4 == 0) != alone[which]) ++mismatches;
                ++mixes;
            }
        });
    writer.join();
    for (std::thread& mixer : mixers) mixer.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GE(mixes.load(), mixerThreads * mixesPerThread);
    EXPECT_EQ(engine.songs.size(), static_cast<size_t>(librarySongs + songsAdded));
    // A stored mix is one of the answers, whole.
    LockOn hold(Quillwater::innerLock, 0, 0);
    ASSERT_NE(Quillwater::apiPlaylist, nullptr);
    EXPECT_EQ(Quillwater::apiPlaylist->songs.size(), 15u);
}

TEST_F(ApiMixConcurrency, MixesOfOnePlaylistFindItsSongsSideBySide) {
    // Playlists as the cache gives them back, their songs known by path and
    // each found on first use, and playlists whose file is read on first
    // use; each mixed by several requests at once, a few times over.
    std::vector<int> picked;
    for (int k = 5; k < librarySongs; k += 3) picked.push_back(k);
    qwtest::TempDir folder;
    std::string file;
    for (int k : picked) file += "/lib/s" + std::to_string(k) + ".mp3\n";
    QWServer server(&engine);
    for (int round = 0; round < 8; ++round) {
        const std::wstring number = std::to_wstring(round);
        auto* cached = new Quillwater::UserPlaylist();
        cached->setName((L"Cached" + number).c_str());
        cached->loaded = true;
        for (int k : picked) cached->add((L"/lib/s" + std::to_wstring(k) + L".mp3").c_str());
        const std::string onDiskFile = folder.file("OnDisk" + std::to_string(round) + ".m3u");
        qwtest::writeFile(onDiskFile, file);
        auto* onDisk = new Quillwater::UserPlaylist();
        onDisk->setFullPath(qwtest::widen(onDiskFile).c_str(), true);
        {
            LockOn hold(Quillwater::innerLock, 0, 0);
            engine.playlists.push_back(cached);
            engine.playlists.push_back(onDisk);
        }
        for (const Quillwater::UserPlaylist* playlist : {cached, onDisk}) {
            const std::string name = toUTF8(playlist->name);
            std::vector<std::string> replies(mixerThreads);
            std::vector<std::thread> mixers;
            std::latch start(mixerThreads);  // all at once, so that first uses meet
            for (int t = 0; t < mixerThreads; ++t)
                mixers.emplace_back([&, t] {
                    start.arrive_and_wait();
                    replies[static_cast<size_t>(t)] = callApi("api/mix?playlist=" + name + "&size=5", server).written;
                });
            for (std::thread& mixer : mixers) mixer.join();
            // Several seeds mix with some chance in it: each reply is a whole mix.
            for (const std::string& reply : replies) {
                EXPECT_EQ(reply.compare(0, 15, "HTTP/1.0 200 OK"), 0) << name << reply;
                EXPECT_EQ(linesOf(bodyOf(reply)).size(), 5u) << name << reply;
            }
            ASSERT_EQ(playlist->references.size(), picked.size()) << name;
            for (const auto& reference : playlist->references) EXPECT_NE(reference->song, nullptr) << name;
        }
    }
}

TEST_F(ApiMixConcurrency, APlaylistUnloadedMeanwhileIsReadAsItIsUnderTheSharedHold) {
    // Each command loads a playlist file with the lock held alone before it
    // reads it under a shared hold; a writer unloads it in between again and
    // again, as the desktop client may. Loading it under the shared hold
    // would rewrite it while other readers read it.
    qwtest::TempDir folder;
    std::string file;
    for (int k = 5; k < librarySongs; k += 7) file += "/lib/s" + std::to_string(k) + ".mp3\n";
    const std::string path = folder.file("Changing.m3u");
    qwtest::writeFile(path, file);
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setFullPath(qwtest::widen(path).c_str(), true);
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.playlists.push_back(playlist);
    }
    QWServer server(&engine);
    std::atomic<bool> unloading{true};
    std::thread unloader([&] {
        while (unloading) {
            {
                LockOn hold(Quillwater::innerLock, 0, 0);
                playlist->unload();
            }
            std::this_thread::yield();
        }
    });
    const std::string commands[] = {"api/getPlaylist?name=Changing", "api/mix?playlist=Changing&size=5",
                                    "api/player?playlist=Changing&isEnabled"};
    std::atomic<int> unanswered{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < mixerThreads; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < mixesPerThread; ++i) {
                const std::string reply = callApi(commands[(t + i) % 3], server).written;
                // An empty playlist is a mix's 404; every other answer is whole.
                if (reply.rfind("HTTP/1.0 200 OK", 0) != 0 && reply.rfind("HTTP/1.0 404", 0) != 0) ++unanswered;
            }
        });
    for (std::thread& reader : readers) reader.join();
    unloading = false;
    unloader.join();
    EXPECT_EQ(unanswered.load(), 0);
}

TEST_F(ApiMixConcurrency, MixesHoldTheLockSharedSoAWriterWaitsForThem) {
    // A thread holding the lock shared does not keep a mix out ...
    Quillwater::innerLock.lockShared();
    std::vector<Song*> result;
    std::thread reader([&] { result = mixOf(3, 20, false); });
    reader.join();
    EXPECT_EQ(result.size(), 15u);
    // ... but keeps a writer waiting until it lets go.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        LockOn hold(Quillwater::innerLock, 0, 0);
        written = true;
    });
    std::thread other([] { EXPECT_FALSE(Quillwater::innerLock.tryLock()); });
    other.join();
    EXPECT_FALSE(written.load());
    Quillwater::innerLock.unlockShared();
    writer.join();
    EXPECT_TRUE(written.load());
}

}  // namespace
