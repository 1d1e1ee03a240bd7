// Mixes whose recipe draws on the libraries of peers, served side by side
// with a read while another thread holds the engine lock shared throughout:
// adding the peers' libraries never needs the engine lock alone, so two such
// mixes cannot wait for each other's shared hold forever.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "devices/PeerTestSupport.h"
#include "devices/peers/PeerLibraries.h"
#include "foundation/Lock.h"
#include "library/distance/Calibration.h"
#include "library/model/Album.h"
#include "mix/MixEngine.h"
#include "mix/Recipe.h"
#include "mix/RecipeBook.h"
#include "mix/ScoringGap.h"
#include "support/LoopbackHttp.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;

namespace {

constexpr int homeSongs = 8;
constexpr int peerSongs = 8;

// Analysed songs near each other, so that a mix takes from both libraries.
void addAnalysedSongs(Engine& library, const std::wstring& folder, int count) {
    for (int k = 0; k < count; ++k)
        addSong(library, {folder, L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                          L"Artist " + std::to_wstring(k), L"Album", L"Rock", 1, 300 + 10 * k});
    Quillwater::calibrate(library);
}

// The library stream a peer sends for its analysed songs.
std::string analysedLibraryStream() {
    Engine library(nullptr, false, true);
    addAnalysedSongs(library, L"/theirs", peerSongs);
    BufferDataOutput out;
    library.writeOn(out, Quillwater::thisEngineVersion);
    return std::string(reinterpret_cast<const char*>(out.getStart()), static_cast<size_t>(out.getLength()));
}

class PeerMixes : public peertest::PeerRegistryTest {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    PeerMixes() {
        addAnalysedSongs(home, L"/mine", homeSongs);
        client.recipeBook = &book;
    }

    // The book holds the recipe, and a peer on loopback lends its library.
    void lendPeer(const std::string& recipe) {
        const std::string recipes = scratch.file("recipes.xml");
        qwtest::writeFile(recipes, "<recipes>" + recipe + "</recipes>");
        ASSERT_TRUE(book.load(recipes.c_str()));
        peer.reply(peertest::okReply(analysedLibraryStream()));
        peers("<peer host=\"127.0.0.1\" port=\"" + std::to_string(peer.port()) + "\">");
        std::string introduction;
        ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", peer.port(), introduction));
    }

    MixClient client;
    ClientListener engineListener{&client};
    Engine home{&engineListener, false, false};
    Quillwater::RecipeBook book;
    qwtest::LoopbackHttpServer peer;
};

TEST_F(PeerMixes, TwoPeerRecipeMixesAndAReadAnswerBesideAReader) {
    lendPeer("<recipe name=\"friends\"><buddy/></recipe>");
    allowP2P = true;

    httptest::RunningListener server(&home);
    const std::string mix = "/api/mix?song=/mine/s0.mp3&recipe=friends&size=12";
    std::vector<std::string> replies(3);
    // Held shared by this thread all along: a request that needed the lock
    // alone would wait for it until the clients gave up.
    Quillwater::innerLock.lockShared();
    {
        std::vector<std::thread> clients;
        clients.emplace_back([&] { replies[0] = httptest::get(server.port(), mix); });
        clients.emplace_back([&] { replies[1] = httptest::get(server.port(), mix); });
        clients.emplace_back([&] { replies[2] = httptest::get(server.port(), "/api/getSongCount"); });
        for (std::thread& client : clients) client.join();
    }
    Quillwater::innerLock.unlockShared();

    const std::string lent = "http://127.0.0.1:" + std::to_string(peer.port()) + "/api/getAudio/";
    for (int k = 0; k < 2; ++k) {
        const std::string& reply = replies[static_cast<size_t>(k)];
        ASSERT_EQ(reply.compare(0, 15, "HTTP/1.0 200 OK"), 0) << reply;
        const std::vector<std::string> paths = linesOf(bodyOf(reply));
        EXPECT_EQ(paths.size(), 12u) << reply;
        int fromPeer = 0;
        for (const std::string& path : paths)
            if (path.rfind(lent, 0) == 0) ++fromPeer;
        EXPECT_GT(fromPeer, 0) << reply;
        EXPECT_LT(fromPeer, static_cast<int>(paths.size())) << reply;
    }
    EXPECT_EQ(bodyOf(replies[2]), std::to_string(homeSongs) + "\n") << replies[2];
}

// Drops the peer the first time it is asked whether the mix was cancelled
// while the mix holds no share of the engine lock: while it scores.
class DroppingListener : public ClientListener {
public:
    using ClientListener::ClientListener;

    bool isCanceled(void*) override {
        if (dropped || Quillwater::innerLock.sharedByThisThread()) return false;
        dropped = true;
        // A writer of its own, as the peer's goodbye would come.
        std::thread([this] { p2p_remove(nullptr, "beta", host, 0); }).join();
        return false;
    }

    std::string host;
    std::atomic<bool> dropped{false};
};

// A peer that says goodbye while a mix drawing on its library scores: the
// mix keeps the library until it ends, and every song it offers is read
// whole, a seed scored song by song after the goodbye included (a profile
// too large for the packed scoring). Freed with the device, the library
// would be read after it was freed, which the address sanitizer reports.
TEST_F(PeerMixes, APeerDroppedWhileAMixScoresKeepsItsLibraryUntilTheMixEnds) {
    lendPeer("<recipe name=\"friends\" aggregate=\"on\"><buddy/></recipe>");
    ASSERT_EQ(Quillwater::lentPeerLibraries().size(), 1u);

    DroppingListener dropping{&client};
    dropping.host = "127.0.0.1";
    Engine mine{&dropping, false, false};
    for (int k = 0; k < homeSongs; ++k)
        addSong(mine, {L"/mine", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                       L"Artist " + std::to_wstring(k), L"Album " + std::to_wstring(k), L"Rock", 1, 300 + 10 * k});
    Quillwater::calibrate(mine);
    // The last seed weighs by its album's profile, which no single
    // precision sum can hold.
    Song* last = mine.songs.back();
    delete last->album->profile;
    last->album->profile = new Quillwater::Profile();
    for (double& value : last->album->profile->values) value = 1e31;
    std::vector<Quillwater::MusicData*> seeds{mine.songs[0], mine.songs[1], last};

    Quillwater::MixEngine mixer(12, Quillwater::sizeInSongs);
    mixer.add(&mine);
    std::vector<std::wstring> paths;
    {
        SharedLockOn hold(Quillwater::innerLock, 0);
        Quillwater::ScoringGap gap(Quillwater::innerLock);
        Quillwater::MixSettings settings;
        settings.byRecipe = true;
        settings.recipe = book.getRecipe(L"friends");
        // Profiles weigh in: each seed's own distance.
        settings.recipe->setLegacy(20, 0);
        settings.size = 12;
        settings.gap = &gap;
        mixer.mix(&mine, seeds, settings);
        for (const Song* song : mixer.collector.songs) paths.push_back(song->getFull());
    }
    EXPECT_TRUE(dropping.dropped);
    EXPECT_EQ(onlyDevice(), nullptr);
    EXPECT_TRUE(Quillwater::lentPeerLibraries().empty());
    EXPECT_EQ(paths.size(), 12u);
    const std::wstring lent = L"http://127.0.0.1:" + std::to_wstring(peer.port()) + L"/api/getAudio/";
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                            [&](const std::wstring& path) { return path.rfind(lent, 0) == 0; }));
}

}  // namespace
