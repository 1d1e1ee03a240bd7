// Two installations that greet each other and lend each other their
// libraries: this process on 127.0.0.1 and a second one (PeerInstallation)
// on 127.0.0.2, each with its own HTTP server and peers file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "devices/PeerTestSupport.h"
#include "library/distance/Calibration.h"
#include "mix/MixEngine.h"
#include "mix/RecipeBook.h"
#include "services/NetHttp.h"
#include "support/LoopbackHttp.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/library/MusicFiles.h"

extern char** environ;

using namespace apitest;

namespace {

// The second installation, driven through its input and output.
class PeerProcess {
public:
    PeerProcess(const std::string& library, const std::string& peersFile) {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::string program = QW_PEER_INSTALLATION;
        std::string address = "127.0.0.2";
        std::vector<char*> argv{program.data(), const_cast<char*>(library.c_str()),
                                const_cast<char*>(peersFile.c_str()), address.data(), nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        input = fdopen(toChild[1], "w");
        output = fdopen(fromChild[0], "r");
    }

    ~PeerProcess() { finish(); }

    // Asks it to quit; its exit status, or -1 when it did not exit normally.
    int finish() {
        if (input != nullptr) {
            std::fputs("quit\n", input);
            std::fclose(input);
            input = nullptr;
        }
        if (output != nullptr) {
            std::fclose(output);
            output = nullptr;
        }
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string line() {
        char buffer[512];
        if (output == nullptr || std::fgets(buffer, sizeof buffer, output) == nullptr) return "(ended)";
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // Sends a command and collects the lines up to the one that ends it.
    std::vector<std::string> ask(const std::string& command, const std::string& last) {
        std::fputs((command + "\n").c_str(), input);
        std::fflush(input);
        std::vector<std::string> lines;
        for (std::string text = line(); text != last && text != "(ended)"; text = line()) lines.push_back(text);
        return lines;
    }

    pid_t pid = -1;
    FILE* input = nullptr;
    FILE* output = nullptr;
};

// A library of analysed songs with real audio, one artist each.
void addTones(Engine& library, const std::string& folder, const std::wstring& prefix, int count, int level) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "tone" + std::to_string(i) + ".wav";
        musicfiles::makeWav(folder + "/" + name, 300 + 50 * i);
        addSong(library, {qwtest::widen(folder), qwtest::widen(name), prefix + std::to_wstring(i),
                          prefix + L" artist " + std::to_wstring(i), prefix + L" album", L"Rock", 1, level + i});
    }
    calibrate(library);
}

const char* const recipes = R"(<recipes>
  <recipe name="friends"><buddy/></recipe>
  <recipe name="alone"/>
</recipes>
)";

class PeerExchangeTest : public peertest::PeerRegistryTest {
protected:
    void TearDown() override {
        PeerRegistryTest::TearDown();
        allowP2P = false;
    }

    // Mix titles of a recipe from the seed.
    std::vector<std::wstring> mixTitles(Quillwater::Recipe* recipe, Song* seed, int size) {
        Quillwater::MixEngine mixer;
        mixer.add(&alpha);
        std::vector<Quillwater::MusicData*> seeds{seed};
        mixer.mix(&alpha, seeds, nullptr, recipe, size, 0, true, 0, 0);
        std::vector<std::wstring> titles;
        for (Song* song : mixer.collector.songs) titles.push_back(song->title);
        mixed = mixer.collector.songs;
        return titles;
    }

    Engine alpha{&listener, false, false};
    std::vector<Song*> mixed;
};

bool holds(const std::vector<std::wstring>& titles, const std::wstring& prefix) {
    for (const std::wstring& title : titles)
        if (title.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

TEST_F(PeerExchangeTest, TwoInstallationsGreetLendTheirLibrariesMixAndPlay) {
    registerApiOnce();
    musicfiles::registerFormats();
    addTones(alpha, scratch.file("alpha"), L"Alpha ", 3, 300);
    Engine beta{nullptr, false, true};
    addTones(beta, scratch.file("beta"), L"Beta ", 4, 301);
    const std::string betaLibrary = scratch.file("beta.qwlib");
    ASSERT_TRUE(beta.save(qwtest::widen(betaLibrary).c_str()));

    allowP2P = true;
    httptest::RunningListener server(&alpha);
    const std::string betaPeers = scratch.file("beta-peers.xml");
    qwtest::writeFile(betaPeers, "<host email=\"beta\">\n<peer host=\"127.0.0.1\" port=\"" +
                                     std::to_string(server.port()) + "\">\n");
    PeerProcess other(betaLibrary, betaPeers);
    const std::string announced = other.line();
    ASSERT_EQ(announced.rfind("port ", 0), 0u) << announced;
    const int betaPort = std::stoi(announced.substr(5));

    // Every loopback connection comes from 127.0.0.1, so that is where the
    // second installation's requests are seen from; its own hello port there
    // is closed, so greeting it does nothing.
    peers("<host email=\"alpha\">\n<peer host=\"127.0.0.2\" port=\"" + std::to_string(betaPort) + "\">\n" +
          "<peer host=\"127.0.0.1\" port=\"" + std::to_string(qwtest::closedPort()) + "\">\n");
    initializePeers(nullptr, &listener);
    p2p_init(server.port());

    // Each side now lends the other its library.
    EXPECT_EQ(other.ask("devices", "end"), std::vector<std::string>{"alpha 3"});
    ASSERT_EQ(Quillwater::thunks.size(), 1u);
    Quillwater::DeviceThunk* device = Quillwater::thunks[0];
    EXPECT_EQ(device->getName(), L"beta");
    ASSERT_NE(device->engine, nullptr);
    ASSERT_EQ(device->engine->songs.size(), 4u);
    const std::wstring audio = L"http://127.0.0.2:" + std::to_wstring(betaPort) + L"/api/getAudio/";
    for (Song* song : device->engine->songs) EXPECT_EQ(song->getFull().rfind(audio, 0), 0u) << song->getFull();
    EXPECT_EQ(listener.seen(), std::vector<std::wstring>{L"addDevice beta"});

    // A recipe with a buddy ingredient mixes the peer's songs in; one without does not.
    const std::string recipeFile = scratch.file("recipes.xml");
    qwtest::writeFile(recipeFile, recipes);
    Quillwater::RecipeBook book;
    ASSERT_TRUE(book.load(recipeFile.c_str()));
    Song* seed = alpha.songs[0];
    EXPECT_FALSE(holds(mixTitles(book.getRecipe(L"alone"), seed, 6), L"Beta "));
    const std::vector<std::wstring> withFriends = mixTitles(book.getRecipe(L"friends"), seed, 6);
    ASSERT_TRUE(holds(withFriends, L"Beta ")) << withFriends.size();
    EXPECT_TRUE(holds(withFriends, L"Alpha "));

    // A mixed song of the peer plays from the peer.
    Song* lent = nullptr;
    for (Song* song : mixed)
        if (std::wstring(song->title).rfind(L"Beta ", 0) == 0) lent = song;
    ASSERT_NE(lent, nullptr);
    unsigned char* bytes = nullptr;
    int length = 0;
    ASSERT_TRUE(getBinaryURLContents(lent->getFull(), bytes, length)) << toUTF8(lent->getFull().c_str());
    const std::string fetched(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
    delete[] bytes;
    const qwtest::Bytes original = qwtest::readFile(scratch.file("beta/") + toUTF8(lent->fileName));
    EXPECT_EQ(fetched, std::string(original.begin(), original.end()));

    // Saying goodbye takes this installation off the other one.
    p2p_init(0);
    EXPECT_TRUE(other.ask("devices", "end").empty());
    EXPECT_EQ(other.finish(), 0);
}
