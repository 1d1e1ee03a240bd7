// A long mix does not stall the rest, nor does the remix of a refinement. While a mix holds the engine lock
// shared (held inside its song filter), read-only commands and other mixes
// answer. While a mix scores it holds no lock at all (held inside its
// question whether it was cancelled, which it asks while scoring): changes go
// through, the reads behind them answer, and songs removed meanwhile stay
// out of its answer. The long mix is held until the test lets it go, so the
// test does not depend on how fast the machine is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/ApiPlaylist.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;
using httptest::RunningListener;

namespace {

// Long enough for any loaded machine to answer a small request; a request
// stalled behind the long mix would wait until the test gives up on it.
constexpr auto patience = std::chrono::seconds(20);

// Holds the first caller until released; later callers go on.
class Hold {
public:
    void holdFirst() {
        std::unique_lock<std::mutex> hold(lock);
        if (entered++ > 0) return;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
    }
    bool waitUntilEntered() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, patience, [&] { return entered > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
};

// Holds the first mix that tests a song with it, while that mix holds the
// engine lock shared.
class HeldFilter : public Quillwater::SongFilter {
public:
    explicit HeldFilter(Hold& hold) : SongFilter(userType), hold(hold) { name = L"held"; }
    bool _applyFilter(Engine*, const Song*) override {
        hold.holdFirst();
        return true;
    }

private:
    Hold& hold;
};

// Once armed, holds the first mix that asks whether it was cancelled: a mix
// asks while it scores.
class HeldScoring : public ClientListener {
public:
    HeldScoring(Quillwater::Client* client, Hold& hold) : ClientListener(client), hold(hold) {}
    bool isCanceled(void*) override {
        if (armed) hold.holdFirst();
        return false;
    }
    std::atomic<bool> armed{false};

private:
    Hold& hold;
};

struct Question {
    std::string target;
    std::string answer;  // the body's start; empty when only the status counts
};

class NoStallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    NoStallTest() {
        for (int k = 0; k < 40; ++k)
            addSong(engine, {L"/lib", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                             L"Artist " + std::to_wstring(k % 5), L"Album " + std::to_wstring(k % 8), L"Rock", 1,
                             100 + 10 * k});
        engine.filters.push_back(held);
        auto* favourites = new Quillwater::UserPlaylist();
        favourites->setName(L"Favourites");
        favourites->loaded = true;
        favourites->add(engine.getSong(L"/lib/s3.mp3"));
        engine.playlists.push_back(favourites);
        client.mixSize = 5;
    }
    ~NoStallTest() override {
        hold.release();
        if (longMix.valid()) longMix.wait();
    }

    // A mix of every song seeded by every song, kept as the current playlist.
    static std::string longMixTarget() {
        std::string target = "/api/mix?size=40&store";
        for (int k = 0; k < 40; ++k) target += "&song=%2Flib%2Fs" + std::to_string(k) + ".mp3";
        return target;
    }

    // Asks the target in the background; true once the hold holds it.
    bool holdMix(const std::string& target) {
        longMix = ask(target);
        return hold.waitUntilEntered();
    }

    // The questions answer while the mix is held; then the mix, let go,
    // answers too: its body, empty when it never did.
    std::string answersWhileHeld(const std::vector<Question>& questions) {
        expectAnswers(questions);
        EXPECT_EQ(longMix.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        hold.release();
        if (longMix.wait_for(patience) != std::future_status::ready) {
            ADD_FAILURE() << "the held mix never answered once let go";
            return std::string();
        }
        return bodyOf(longMix.get());
    }

    std::future<std::string> ask(const std::string& target) {
        return std::async(std::launch::async, [this, target] { return httptest::get(listener.port(), target); });
    }

    // Asked one after another, as users send them: each waits for the last.
    void expectAnswers(const std::vector<Question>& questions) {
        for (const Question& question : questions) {
            std::future<std::string> reply = ask(question.target);
            ASSERT_EQ(reply.wait_for(patience), std::future_status::ready)
                << question.target << " waited for the long mix";
            const std::string text = reply.get();
            EXPECT_EQ(text.rfind("HTTP/1.0 200", 0), 0u) << question.target;
            if (!question.answer.empty()) {
                EXPECT_EQ(bodyOf(text), question.answer) << question.target;
            }
        }
    }

    Hold hold;
    MixClient client;
    HeldScoring engineListener{&client, hold};
    Engine engine{&engineListener, false, false};
    HeldFilter* held = new HeldFilter(hold);  // the engine owns it
    RunningListener listener{&engine};
    std::future<std::string> longMix;
};

TEST_F(NoStallTest, ReadsAndOtherMixesAnswerWhileAMixHoldsTheLibrary) {
    ASSERT_TRUE(holdMix("/api/mix?song=%2Flib%2Fs0.mp3&filter=held&store"));

    const std::string mixed = answersWhileHeld({
        {"/api/getSongCount", "40\n"},
        {"/api/mix?song=%2Flib%2Fs7.mp3&size=1", "/lib/s7.mp3\n"},
        {"/api/getRating?song=%2Flib%2Fs7.mp3", "0\n"},
        {"/api/songs?results=1", "40\r\n/lib/s0.mp3\n"},
        {"/api/getPlaylist?name=Favourites", "/lib/s3.mp3\n"},
        {"/api/mix?playlist=Favourites&size=1", "/lib/s3.mp3\n"},
        {"/api/playlists", "Favourites\n"},
    });
    EXPECT_EQ(mixed.substr(0, 12), "/lib/s0.mp3\n");
}

TEST_F(NoStallTest, ChangesAndTheReadsBehindThemAnswerWhileAMixScores) {
    engineListener.armed = true;
    ASSERT_TRUE(holdMix(longMixTarget()));

    // Several changes sent at once queue for the lock alone, and a read sent
    // behind them waits for them: none waits for the mix.
    std::vector<std::future<std::string>> changes;
    for (int k = 11; k < 16; ++k)
        changes.push_back(ask("/api/setRating?song=%2Flib%2Fs" + std::to_string(k) + ".mp3&rating=2"));
    std::future<std::string> count = ask("/api/getSongCount");
    ASSERT_EQ(count.wait_for(patience), std::future_status::ready) << "a read waited for the long mix";
    EXPECT_EQ(bodyOf(count.get()), "40\n");
    for (auto& change : changes) {
        ASSERT_EQ(change.wait_for(patience), std::future_status::ready) << "a change waited for the long mix";
        EXPECT_EQ(change.get().rfind("HTTP/1.0 200", 0), 0u);
    }

    // One after another: each change needs the lock alone, and each read
    // behind it shares it.
    const std::string mixed = answersWhileHeld({
        {"/api/setRating?song=%2Flib%2Fs7.mp3&rating=3", ""},
        {"/api/setRating?song=%2Flib%2Fs8.mp3&rating=4", ""},
        {"/api/incrementPlayCount?song=%2Flib%2Fs9.mp3", ""},
        {"/api/setRating?song=%2Flib%2Fs10.mp3&rating=5", ""},
        {"/api/getSongCount", "40\n"},
        {"/api/getRating?song=%2Flib%2Fs7.mp3", "3\n"},
        {"/api/mix?song=%2Flib%2Fs7.mp3&size=1", "/lib/s7.mp3\n"},
    });
    EXPECT_EQ(linesOf(mixed).size(), 40u);
}

TEST_F(NoStallTest, ASongRemovedWhileAMixScoresIsLeftOutOfItsAnswerAndOfTheStoredMix) {
    engineListener.armed = true;
    ASSERT_TRUE(holdMix(longMixTarget()));
    Song* removed = engine.getSong(L"/lib/s5.mp3");
    const auto removedAddress = reinterpret_cast<uintptr_t>(removed);
    std::future<void> removal = std::async(std::launch::async, [this, removed] {
        LockOn alone(Quillwater::innerLock, 0, 0);
        engine.remove(removed, nullptr);
    });
    ASSERT_EQ(removal.wait_for(patience), std::future_status::ready) << "the removal waited for the long mix";
    hold.release();

    // The song was a seed and a candidate of the mix: the mix answers from
    // the songs left, and what it stored holds nothing of what went.
    ASSERT_EQ(longMix.wait_for(patience), std::future_status::ready);
    const std::vector<std::string> songs = linesOf(bodyOf(longMix.get()));
    EXPECT_EQ(songs.size(), 39u);
    for (const std::string& path : songs) {
        EXPECT_NE(path, "/lib/s5.mp3");
        EXPECT_NE(engine.getSong(expand(path.c_str())), nullptr) << path;
    }
    std::lock_guard<std::mutex> reading(Quillwater::apiPlaylistMutex());
    ASSERT_NE(Quillwater::apiPlaylist, nullptr);
    EXPECT_EQ(Quillwater::apiPlaylist->seeds.size(), 39u);
    for (const Quillwater::MusicData* seed : Quillwater::apiPlaylist->seeds)
        EXPECT_NE(reinterpret_cast<uintptr_t>(seed), removedAddress);
    for (const Song* song : Quillwater::apiPlaylist->songs)
        EXPECT_NE(reinterpret_cast<uintptr_t>(song), removedAddress);
}

// A refinement changes the current playlist's lists under the lock alone,
// then remixes sharing it: reads answer while the remix holds the library,
// and the remix's songs become the current playlist.
TEST_F(NoStallTest, ReadsAnswerWhileARefinementRemixes) {
    const std::string stored = httptest::get(listener.port(), "/api/mix?song=%2Flib%2Fs0.mp3&size=5&store");
    ASSERT_EQ(stored.rfind("HTTP/1.0 200", 0), 0u) << stored;
    ASSERT_TRUE(holdMix("/api/moreLike?song=%2Flib%2Fs20.mp3&filter=held"));

    const std::vector<std::string> remixed = linesOf(answersWhileHeld({
        {"/api/getSongCount", "40\n"},
        {"/api/getRating?song=%2Flib%2Fs7.mp3", "0\n"},
        {"/api/mix?song=%2Flib%2Fs7.mp3&size=1", "/lib/s7.mp3\n"},
    }));
    ASSERT_EQ(remixed.size(), 5u);
    std::lock_guard<std::mutex> reading(Quillwater::apiPlaylistMutex());
    ASSERT_NE(Quillwater::apiPlaylist, nullptr);
    ASSERT_EQ(Quillwater::apiPlaylist->songs.size(), remixed.size());
    for (size_t i = 0; i < remixed.size(); ++i) {
        const Song* song = Quillwater::apiPlaylist->songs[i];
        EXPECT_EQ(toUTF8(song->folder) + "/" + toUTF8(song->fileName), remixed[i]);
    }
}

}  // namespace
