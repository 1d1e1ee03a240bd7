// The /webui remote over loopback: menu commands on a small library, program
// lists, skin files and the refusals of paths that leave the skins folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/distance/AnalysisIndex.h"
#include "library/filters/SongFilter.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "media/MenuFolders.h"
#include "media/PlayerImplementation.h"
#include "mix/MixEngine.h"
#include "media/SkinConfig.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/media/MediaLibrary.h"
#include "tests/support/FakeClient.h"
#include "tests/support/LockProbe.h"

namespace {

using apitest::addSong;
using httptest::errorReply;
using qwtest::ScoringListener;

class PlayingClient : public qwtest::PreferencesClient {
public:
    void playSong(const Quillwater::Song* song) override { played.push_back(song); }
    std::vector<const Quillwater::Song*> played;
};

struct Row {
    bool selected;
    std::string label;
    bool operator==(const Row&) const = default;
};

// The entry rows of a menu page, top to bottom.
std::vector<Row> rowsOf(const std::string& page) {
    static const std::regex row("<TD ALIGN=left HEIGHT=-?\\d+ CLASS=(selected|unselected)>(.*?)</TD></TR>\n");
    std::vector<Row> rows;
    for (std::sregex_iterator at(page.begin(), page.end(), row), end; at != end; ++at)
        rows.push_back({(*at)[1] == "selected", (*at)[2]});
    return rows;
}

std::vector<std::string> labelsOf(const std::string& page) {
    std::vector<std::string> labels;
    for (const Row& row : rowsOf(page)) labels.push_back(row.label);
    return labels;
}

std::string selectedOf(const std::string& page) {
    for (const Row& row : rowsOf(page))
        if (row.selected) return row.label;
    return "<none>";
}

// Songs /lib/s0.mp3 ... /lib/s5.mp3 by two artists on three albums; song k
// has every analysis value at 500 * k, so mixes are ordered by nearness.
class WebRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skins = new qwtest::TempDir;
        std::filesystem::create_directories(skins->path() + "/blue/images");
        qwtest::writeFile(skins->file("blue/config.txt"), std::string("title=yes\n"));
        qwtest::writeFile(skins->file("blue/style.css"), std::string("td.selected { color: red }\n"));
        qwtest::writeFile(skins->file("blue/images/bg.gif"), std::string("GIF89a-picture"));
        qwtest::writeFile(skins->file("blue/index.html"), std::string("<html>start</html>"));
        qwtest::writeFile(skins->file("blue/empty.css"), std::string());
        qwtest::writeFile(skins->file("secret.txt"), std::string("outside any skin"));
        service = initializeWebUI(nullptr, skins->path().c_str(), &client);
    }
    static void TearDownTestSuite() {
        delete skins;
        skins = nullptr;
    }

    WebRemote() {
        const wchar_t* albums[] = {L"First", L"First", L"Second", L"Second", L"Third", L"Third"};
        for (int k = 0; k <= 5; ++k) {
            std::wstring number = std::to_wstring(k);
            songs.push_back(addSong(engine, {L"/lib", L"s" + number + L".mp3", L"Song " + number,
                                             k < 4 ? L"Band" : L"Solo", albums[k], k % 2 ? L"Jazz" : L"Rock", k + 1,
                                             500 * k}));
        }
        engine.resetFilter();
        client.played.clear();
    }

    ~WebRemote() override {
        // The menu outlives the library of one test.
        LockOn hold(Quillwater::innerLock, 0, 0);
        clearPlayerMenu();
    }

    std::string get(const std::string& target) { return httptest::get(listener.port(), target); }
    std::string page(const std::string& command) {
        std::string reply = get("/webui/" + command + (command.find('?') == std::string::npos ? "?" : "&") +
                                "player=blue");
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nReferrer-Policy: same-origin\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", 0), 0u) << reply;
        return reply;
    }
    // Moves the cursor down to the entry with this label.
    std::string downTo(const std::string& label) { return downFrom(page("top"), label); }
    // Down the menu shown to the entry with this label.
    std::string downFrom(std::string shown, const std::string& label) {
        for (int steps = 0; steps < 20 && selectedOf(shown) != label; ++steps) shown = page("down");
        EXPECT_EQ(selectedOf(shown), label);
        return shown;
    }
    std::string openFromTop(const std::string& label) {
        downTo(label);
        return page("right");
    }
    // The cursor on the first song listed of the album "Second by Band".
    void toListedSong() {
        openFromTop("Albums");
        page("down");
        page("select");
    }
    // The cursor on an Instant Mix that mixes when opened.
    void toUnmixedInstantMix() {
        {
            // Another test's remote may have opened it already.
            LockOn hold(Quillwater::innerLock, 0, 0);
            static_cast<InstantMixItem*>(playerRoot->children.at(0))->clearMix();
        }
        downTo("Instant Mix");
    }

    // A filter that lets every song through; its folder mixes them.
    void addFilter(const wchar_t* name) {
        auto* filter = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
        filter->name = name;
        engine.filters.push_back(filter);
    }
    // The cursor on a mix from a song the filter's folder lists (the first
    // without a label): left goes back into that folder, which mixes again.
    std::string toMixInFilter(const std::string& filter, const std::string& song = "") {
        downFrom(openFromTop("Filters"), filter);
        std::string listed = page("right");
        if (!song.empty()) listed = downFrom(listed, song);
        std::string mixed = page("mix");
        EXPECT_EQ(selectedOf(mixed), selectedOf(listed));
        return mixed;
    }

    static inline qwtest::TempDir* skins = nullptr;
    static inline PlayingClient client;
    static inline PlayerImplementation* service = nullptr;
    ScoringListener listener_{&client};
    Quillwater::Engine engine{&listener_, false, false};
    std::vector<Quillwater::Song*> songs;
    httptest::RunningListener listener{&engine};
};

const std::string notFound =
    "HTTP/1.0 404 Not Found\r\nConnection: close\r\nServer: Tervola Mixer\r\n\r\nNot found.\r\n";

const std::vector<std::string> homeMenu{"Instant Mix", "Playlists", "Filters", "Genres", "Artists", "Albums"};

TEST_F(WebRemote, TopShowsHomeAndTheCursorStaysOnTheMenu) {
    std::string shown = page("top");
    EXPECT_EQ(labelsOf(shown), homeMenu);
    EXPECT_EQ(selectedOf(shown), "Instant Mix");
    EXPECT_NE(shown.find("<TD CLASS=title>Home<HR></TD></TR>\n"), std::string::npos);
    EXPECT_NE(shown.find("HREF=\"/webui/src/blue/style.css\""), std::string::npos);
    EXPECT_EQ(selectedOf(page("up")), "Instant Mix");
    for (int k = 0; k < 8; ++k) page("down");
    EXPECT_EQ(selectedOf(page("down")), "Albums");
    // The ui key and any case of it name the skin too.
    EXPECT_EQ(selectedOf(get("/webui/up?UI=blue")), "Artists");
    EXPECT_EQ(selectedOf(get("/WebUI/up?ui=blue")), "Genres");
}

TEST_F(WebRemote, RequestsWithoutAKnownSkinOrCommandAreNotFound) {
    size_t records = config.size();
    for (const char* target :
         {"/webui/top", "/webui/top?player=", "/webui/top?player=nosuch", "/webui/top?ui=../blue",
          "/webui/top?player=blue%2F..", "/webui/top?player=.", "/webui/top?player=blue%00",
          "/webui/top?player=blue&player=gone", "/webui/jump?player=blue", "/webui/TOP?player=blue"})
        EXPECT_EQ(get(target).substr(0, 24), "HTTP/1.0 404 Not Found\r\n") << target;
    // The remote's own address leads to its start page.
    for (const char* target : {"/webui", "/webui/", "/WebUI", "/webui?player=blue"})
        EXPECT_EQ(get(target), "HTTP/1.0 302 Found\r\nLocation: /webui/src/blue/index.html\r\nConnection: close\r\n\r\n")
            << target;
    EXPECT_EQ(get("/webui/nosuch?player=blue"), httptest::noPageReply("/webui/nosuch"));
    EXPECT_EQ(get("/webui/top?player=nosuch"), httptest::notFoundReply("No skin named \"nosuch\"."));
    EXPECT_EQ(config.size(), records);
    // A query ending in "&" adds an empty argument that nobody reads.
    EXPECT_EQ(selectedOf(get("/webui/top?player=blue&")), "Instant Mix");
}

TEST_F(WebRemote, RightOpensAFolderAndLeftReturnsToIt) {
    EXPECT_EQ(labelsOf(openFromTop("Artists")), (std::vector<std::string>{"Band", "Solo"}));
    std::string back = page("left");
    // Without a row limit the page starts one entry above the cursor.
    EXPECT_EQ(labelsOf(back), (std::vector<std::string>{"Genres", "Artists", "Albums"}));
    EXPECT_EQ(selectedOf(back), "Artists");
    // On the Home menu left only moves the cursor to the top.
    back = page("left");
    EXPECT_EQ(selectedOf(back), "Instant Mix");
    EXPECT_EQ(labelsOf(back), homeMenu);
}

// Two albums of one title, neither with a common artist, are listed under the
// same name: left returns to the one it came from, not to the first.
TEST_F(WebRemote, LeftReturnsToTheVeryEntryItCameFrom) {
    for (const wchar_t* folder : {L"/live1", L"/live2"})
        for (const wchar_t* artist : {L"Band", L"Solo"})
            addSong(engine, {folder, std::wstring(artist) + L".mp3", L"Encore", artist, L"Live", L"Rock"});
    engine.resetFilter();
    openFromTop("Albums");
    page("down");
    ASSERT_EQ(selectedOf(page("down")), "Live");
    auto entryAtCursor = [] {
        LockOn hold(Quillwater::innerLock, 0, 0);
        return std::make_pair(playerMenuIndex, playerMenu.at(static_cast<size_t>(playerMenuIndex - 1)));
    };
    auto opened = entryAtCursor();
    ASSERT_EQ(opened.first, 3);
    page("right");
    EXPECT_EQ(selectedOf(page("left")), "Live");
    EXPECT_EQ(entryAtCursor(), opened);
}

TEST_F(WebRemote, SelectListsAFoldersSongsAndLeftFindsTheFolderAgain) {
    openFromTop("Albums");
    std::string albums = page("down");
    ASSERT_EQ(selectedOf(albums), "Second by Band");
    std::string selected = page("select");
    EXPECT_EQ(labelsOf(selected), (std::vector<std::string>{"Song 2 / Band", "Song 3 / Band"}));
    EXPECT_NE(selected.find("<TD CLASS=title>Second by Band<HR>"), std::string::npos);
    std::string back = page("left");
    EXPECT_EQ(labelsOf(back), labelsOf(albums));
    EXPECT_EQ(selectedOf(back), "Second by Band");
    // A song entry has nothing to open or select.
    page("select");
    EXPECT_EQ(labelsOf(page("right")), (std::vector<std::string>{"Song 2 / Band", "Song 3 / Band"}));
}

TEST_F(WebRemote, MixFromASongLeadsWithItAndLeftReturnsToItsFolder) {
    openFromTop("Albums");
    page("down");
    page("select");
    std::string mixed = page("mix");
    std::vector<std::string> labels = labelsOf(mixed);
    ASSERT_FALSE(labels.empty());
    EXPECT_LE(labels.size(), 10u);
    EXPECT_EQ(labels[0], "Song 2 / Band");
    // The mix hangs below the album, as the selected songs did.
    std::string back = page("left");
    EXPECT_EQ(selectedOf(back), "Second by Band");
}

TEST_F(WebRemote, MixFromAGroupEntryStaysWithinIt) {
    ASSERT_EQ(selectedOf(openFromTop("Genres")), "Jazz");
    std::vector<std::string> labels = labelsOf(page("mix"));
    ASSERT_FALSE(labels.empty());
    for (const std::string& label : labels)
        EXPECT_TRUE(label == "Song 1 / Band" || label == "Song 3 / Band" || label == "Song 5 / Solo") << label;
    EXPECT_EQ(selectedOf(page("left")), "Jazz");

    openFromTop("Artists");
    ASSERT_EQ(selectedOf(page("down")), "Solo");
    labels = labelsOf(page("mix"));
    ASSERT_FALSE(labels.empty());
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), "Song 4 / Solo") != labels.end());
}

// The remote's mixes are made with the engine lock shared and let go while
// they score: a writer and a reader get in meanwhile. The menu then shows
// the mix, without the song the writer removed.
TEST_F(WebRemote, MixesLetGoOfTheEngineLockWhileTheyScore) {
    // Enough songs that each mix keeps some after every case removed one.
    for (int k : {6, 7})
        songs.push_back(addSong(engine, {L"/lib", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                                         L"Solo", L"Third", k % 2 ? L"Jazz" : L"Rock", k + 1, 500 * k}));
    addFilter(L"Everything");
    engine.resetFilter();
    struct Case {
        const char* way;
        std::function<void()> reach;
        std::string command;
        size_t doomed;
        std::string title;
        std::string lead;      // empty: any
        std::string selected;  // empty: the first row, and the remote goes on from the top
    } cases[] = {
        {"mix from a listed song",
         [&] { toListedSong(); return page("up"); },
         "mix", 3, "Second by Band", "Song 2 / Band", ""},
        {"mix from an artist", [&] { return openFromTop("Artists"); }, "mix", 0, "Band", "", ""},
        {"open the instant mix",
         [&] { toUnmixedInstantMix(); },
         "right", 5, "Instant Mix", "", ""},
        {"program list", [] {}, "program?song=%2Flib%2Fs4.mp3&size=5", 1, "Mix", "Song 4 / Solo", ""},
        {"select the instant mix", [&] { downTo("Instant Mix"); }, "select", 6, "Instant Mix", "", ""},
        // The filter's folder mixes anew as left goes back into it.
        {"back into a filter",
         [&] { toMixInFilter("Everything", "Song 4 / Solo"); },
         "left", 2, "Everything", "", "Song 4 / Solo"},
    };
    size_t songsLeft = songs.size();
    for (const Case& c : cases) {
        c.reach();
        Quillwater::Song* doomed = songs[c.doomed];
        const std::string doomedLabel = "Song " + std::to_string(c.doomed) + (c.doomed < 4 ? " / Band" : " / Solo");
        bool lockFree = false;
        size_t count = 0;
        listener_.onScoring([&] {
            lockFree = std::async(std::launch::async, [&] {
                           if (!Quillwater::innerLock.tryLock()) return false;
                           engine.remove(doomed, nullptr);
                           Quillwater::innerLock.unlock();
                           // A reader then.
                           SharedLockOn hold(Quillwater::innerLock, 0);
                           count = engine.songs.size();
                           return true;
                       }).get();
        });
        std::string shown = page(c.command);
        listener_.onScoring(nullptr);
        EXPECT_TRUE(lockFree) << c.way;
        if (!lockFree) continue;
        EXPECT_EQ(count, --songsLeft) << c.way;
        std::vector<std::string> labels = labelsOf(shown);
        ASSERT_FALSE(labels.empty()) << c.way;
        EXPECT_EQ(std::find(labels.begin(), labels.end(), doomedLabel), labels.end()) << c.way;
        if (!c.lead.empty()) {
            EXPECT_EQ(labels[0], c.lead) << c.way;
        }
        EXPECT_NE(shown.find("<TD CLASS=title>" + c.title + "<HR>"), std::string::npos) << c.way << shown;
        if (c.selected.empty()) {
            // The mix is the menu the remote goes on with.
            EXPECT_EQ(labelsOf(page("down")), labels) << c.way;
        } else {
            EXPECT_EQ(selectedOf(shown), c.selected) << c.way;
        }
    }
}

// Every command that mixes has the mix scored with the engine lock shared,
// never held alone: opening, selecting and going back into a folder that
// mixes, a mix from each kind of entry, and a program list.
TEST_F(WebRemote, NoCommandScoresAMixHoldingTheLockAlone) {
    addFilter(L"Everything");
    engine.resetFilter();
    struct Case {
        const char* way;
        std::function<void()> reach;
        std::string command;
    } cases[] = {
        {"open the instant mix", [&] { toUnmixedInstantMix(); return page("up"); }, "right"},
        {"select the instant mix", [&] { downTo("Instant Mix"); }, "select"},
        {"open a filter", [&] { downFrom(openFromTop("Filters"), "Everything"); }, "right"},
        {"back into a filter", [&] { toMixInFilter("Everything", "Song 4 / Solo"); }, "left"},
        {"mix from a listed song", [&] { toListedSong(); return page("up"); }, "mix"},
        {"mix from a genre", [&] { return openFromTop("Genres"); }, "mix"},
        {"mix from an artist", [&] { return openFromTop("Artists"); }, "mix"},
        {"mix from an album", [&] { openFromTop("Albums"); }, "mix"},
        {"mix from a filter", [&] { downFrom(openFromTop("Filters"), "Everything"); }, "mix"},
        {"program list", [] {}, "program?artist=Band&size=5"},
    };
    for (const Case& c : cases) {
        c.reach();
        const uint64_t before = Quillwater::mixesScoredHoldingTheLockAlone();
        const std::string shown = page(c.command);
        EXPECT_FALSE(labelsOf(shown).empty()) << c.way;
        EXPECT_EQ(Quillwater::mixesScoredHoldingTheLockAlone(), before) << c.way;
    }
}

// Another remote moves the cursor while a mix scores: the mix, made for the
// entry that was at the cursor (for left, the folder it led back to), is
// dropped, and the menu stays as that remote left it.
TEST_F(WebRemote, AMixIsDroppedWhenTheCursorMovedWhileItScored) {
    addFilter(L"Everything");
    addFilter(L"All");
    engine.resetFilter();
    auto down = [&] { return page("down"); };
    struct Case {
        const char* way;
        std::function<void()> reach;
        const char* command;
        std::function<std::string()> move;
        std::vector<std::string> labels;  // empty: those the move left
        std::string selected;
    } cases[] = {
        {"mix from a listed song",
         [&] { toListedSong(); return page("up"); },
         "mix", down, {"Song 2 / Band", "Song 3 / Band"}, "Song 3 / Band"},
        {"open the instant mix",
         [&] { toUnmixedInstantMix(); },
         "right", down, homeMenu, "Playlists"},
        {"select the instant mix", [&] { downTo("Instant Mix"); }, "select", down, homeMenu, "Playlists"},
        // Left from there would go back into the other filter's folder,
        // which would mix again: the remote stays.
        {"back into a filter",
         [&] { toMixInFilter("Everything"); },
         "left", [&] { return toMixInFilter("All"); }, {}, ""},
    };
    for (const Case& c : cases) {
        c.reach();
        std::string moved;
        listener_.onScoring([&] {
            const bool free = std::async(std::launch::async, [] {
                                  if (!Quillwater::innerLock.tryLock()) return false;
                                  Quillwater::innerLock.unlock();
                                  return true;
                              }).get();
            if (free) moved = c.move();
        });
        std::string shown = page(c.command);
        listener_.onScoring(nullptr);
        ASSERT_FALSE(moved.empty()) << c.way;
        if (!c.labels.empty()) {
            EXPECT_EQ(labelsOf(shown), c.labels) << c.way;
            EXPECT_EQ(selectedOf(shown), c.selected) << c.way;
        }
        EXPECT_EQ(shown, moved) << c.way;
    }
}

TEST_F(WebRemote, PlayHandsTheSongAtTheCursorToTheClient) {
    EXPECT_NE(page("play?player=blue").find("<P CLASS=notice>Nothing was played: the entry at the cursor is not a song.</P>"),
              std::string::npos);
    openFromTop("Albums");
    page("select");
    page("down");
    const std::string played = page("play");
    ASSERT_EQ(client.played.size(), 1u);
    EXPECT_EQ(client.played[0], songs[1]);
    EXPECT_NE(played.find("<P CLASS=notice>Playing " + toUTF8(songs[1]->title) + ".</P></CENTER>"), std::string::npos)
        << played;
    // A program whose client plays nothing has the page say so.
    playerImplementation.playsNothing = true;
    const std::string refused = page("play");
    playerImplementation.playsNothing = false;
    EXPECT_EQ(client.played.size(), 1u);
    EXPECT_NE(refused.find("Nothing was played: this server has no player of its own."), std::string::npos) << refused;
}

// Before validation nothing is analysed: every command that would show a
// mix keeps the menu where it stands and says why, wherever the cursor is.
class WebRemoteBeforeValidation : public WebRemote {
protected:
    WebRemoteBeforeValidation() {
        for (Quillwater::Song* song : songs) song->flags &= ~(Quillwater::songHasData | Quillwater::songProcessed);
        addFilter(L"Everything");
    }
    // The notice of a page, or "<none>".
    static std::string noticeOf(const std::string& page) {
        const size_t begin = page.find("<P CLASS=notice>");
        if (begin == std::string::npos) return "<none>";
        const size_t text = begin + std::strlen("<P CLASS=notice>");
        return page.substr(text, page.find("</P>", text) - text);
    }
};

TEST_F(WebRemoteBeforeValidation, EveryMixingCommandSaysWhyItMixedNothing) {
    const std::string emptyMix =
        "Nothing was mixed: no analysed song fits this entry's mix. &quot;Start Validation&quot; on the /server page "
        "analyses the songs.";
    const std::string mixOfItsOwn = "Nothing was mixed: Mix makes a mix from the song, artist, album, genre or "
                                    "filter at the cursor. &quot;Instant Mix&quot; is a mix of its own: open it with "
                                    "&#9654;.";
    struct Case {
        const char* way;
        // The menu with the cursor where the command finds it.
        std::function<std::string()> toCursor;
        const char* command;
        std::string notice;
    };
    const Case cases[] = {
        {"Mix on Home", [&] { return page("top"); }, "mix", mixOfItsOwn},
        {"open Instant Mix", [&] { toUnmixedInstantMix(); return page("up"); }, "right", emptyMix},
        {"Songs on Instant Mix", [&] { toUnmixedInstantMix(); return page("up"); }, "select", emptyMix},
        {"Mix on a Home folder", [&] { return downTo("Albums"); }, "mix",
         "Nothing was mixed: Mix makes a mix from the song, artist, album, genre or filter at the cursor. "
         "&quot;Albums&quot; is none of them: open it with &#9654; and mix from one of its entries."},
        {"open an album's Mix", [&] { openFromTop("Albums"); return page("right"); }, "right", emptyMix},
        {"Mix on an album's Mix", [&] { openFromTop("Albums"); return page("right"); }, "mix",
         "Nothing was mixed: Mix makes a mix from the song, artist, album, genre or filter at the cursor. "
         "&quot;Mix&quot; is a mix of its own: open it with &#9654;."},
        {"open an artist's Mix", [&] { openFromTop("Artists"); return page("right"); }, "right", emptyMix},
        {"Mix on an artist", [&] { return openFromTop("Artists"); }, "mix", emptyMix},
        {"Mix on an album", [&] { return openFromTop("Albums"); }, "mix", emptyMix},
        {"Mix on a genre", [&] { return openFromTop("Genres"); }, "mix", emptyMix},
        {"Mix on a filter", [&] { return openFromTop("Filters"); }, "mix", emptyMix},
        {"open a filter", [&] { return openFromTop("Filters"); }, "right", emptyMix},
        {"Mix on a song", [&] { toListedSong(); return page("up"); }, "mix", emptyMix},
        {"a program list", [&] { return page("top"); }, "program?song=%2Flib%2Fs3.mp3",
         "Nothing was mixed: no analysed song fits the list's seeds and filter. &quot;Start Validation&quot; on the "
         "/server page analyses the songs."},
        {"a program list of nothing", [&] { return page("top"); }, "program?filter=NoSuchThing",
         "Nothing was mixed: no seed or filter the list names is in the library."},
    };
    for (const Case& c : cases) {
        const std::string before = c.toCursor();
        ASSERT_EQ(noticeOf(before), "<none>") << c.way;
        const std::string after = page(c.command);
        EXPECT_EQ(noticeOf(after), c.notice) << c.way;
        EXPECT_EQ(labelsOf(after), labelsOf(before)) << c.way;
        // A program list puts the cursor on the first entry, as it always does.
        if (std::string(c.command).rfind("program", 0) != 0) {
            EXPECT_EQ(selectedOf(after), selectedOf(before)) << c.way;
        }
    }
}

// Back into a filter's folder mixes it again: when no song is analysed any
// more, the way back leads home and says why.
TEST_F(WebRemote, BackIntoAMixThatComesOutEmptySaysWhy) {
    addFilter(L"Everything");
    toMixInFilter("Everything");
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        for (Quillwater::Song* song : songs) song->flags &= ~(Quillwater::songHasData | Quillwater::songProcessed);
        Quillwater::noteAnalysisChange();
    }
    const std::string back = page("left");
    EXPECT_EQ(labelsOf(back), homeMenu);
    EXPECT_NE(back.find("<P CLASS=notice>Nothing was mixed: no analysed song fits this entry's mix."),
              std::string::npos)
        << back;
}

// The menu shows what stands now: a change since a folder was listed (an
// album that lost its other artist's song, a playlist changed in place)
// gives the next page the folder's entries as they stand, the cursor where
// it was, and what is opened and played from there is what the folder lists.
TEST_F(WebRemote, AListedMenuGivesWhatStandsNowAfterAChange) {
    Quillwater::Song* guest = addSong(engine, {L"/lib", L"guest.mp3", L"Guest Song", L"Guest", L"Second", L"Jazz", 9});
    engine.resetFilter();
    openFromTop("Albums");
    ASSERT_EQ(selectedOf(page("down")), "Second");
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.remove(guest, nullptr);
    }
    std::string shown = page("up");
    EXPECT_EQ(labelsOf(shown), (std::vector<std::string>{"First by Band", "Second by Band", "Third by Solo"}));
    EXPECT_EQ(selectedOf(shown), "First by Band");
    shown = page("down");
    EXPECT_EQ(selectedOf(shown), "Second by Band");
    EXPECT_EQ(labelsOf(page("right")), (std::vector<std::string>{"Mix", "Song 2 / Band", "Song 3 / Band"}));
    EXPECT_EQ(selectedOf(page("left")), "Second by Band");

    Quillwater::UserPlaylist* playlist = mediatest::addPlaylist(engine, L"Held List", {songs[0], songs[1]});
    openFromTop("Playlists");
    EXPECT_EQ(labelsOf(page("right")), (std::vector<std::string>{"Song 0 / Band", "Song 1 / Band"}));
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        playlist->clear();
        playlist->add(songs[4]);
        playlist->add(songs[1]);
    }
    shown = page("down");
    EXPECT_EQ(labelsOf(shown), (std::vector<std::string>{"Song 4 / Solo", "Song 1 / Band"}));
    EXPECT_EQ(selectedOf(shown), "Song 1 / Band");
    client.played.clear();
    page("up");
    page("play");
    ASSERT_EQ(client.played.size(), 1u);
    EXPECT_EQ(client.played[0], songs[4]);
}

// The cursor stays on its entry when an entry listed above it leaves the
// library, and on its place when its own entry leaves.
TEST_F(WebRemote, TheCursorFollowsItsEntryWhenAnEntryAboveItGoes) {
    openFromTop("Albums");
    page("down");
    ASSERT_EQ(selectedOf(page("down")), "Third by Solo");
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.remove(songs[0], nullptr);
        engine.remove(songs[1], nullptr);
    }
    std::string shown = page("play");
    EXPECT_EQ(labelsOf(shown), (std::vector<std::string>{"Second by Band", "Third by Solo"}));
    EXPECT_EQ(selectedOf(shown), "Third by Solo");
    EXPECT_EQ(labelsOf(page("right")), (std::vector<std::string>{"Mix", "Song 4 / Solo", "Song 5 / Solo"}));

    // Its own entry gone, it stays where it was, on the last entry.
    page("left");
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.remove(songs[4], nullptr);
        engine.remove(songs[5], nullptr);
    }
    shown = page("play");
    EXPECT_EQ(labelsOf(shown), (std::vector<std::string>{"Second by Band"}));
    EXPECT_EQ(selectedOf(shown), "Second by Band");
}

TEST_F(WebRemote, ProgramListsMixFromTheirArguments) {
    std::vector<std::string> labels =
        labelsOf(page("program?song=%2Flib%2Fs3.mp3&size=5&sizetype=tracks&style=50"));
    EXPECT_FALSE(labels.empty());
    EXPECT_LE(labels.size(), 5u);
    // A program list has no parent: its title is Mix, left goes Home.
    EXPECT_NE(page("down").find("<TD CLASS=title>Mix<HR>"), std::string::npos);
    std::string home = page("left");
    EXPECT_EQ(labelsOf(home), homeMenu);
    EXPECT_EQ(selectedOf(home), "Instant Mix");

    // The first seed fixes the kind: the song after the artist is ignored.
    labels = labelsOf(page("program?artist=Solo&song=/lib/s0.mp3&size=3"));
    ASSERT_FALSE(labels.empty());
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), "Song 4 / Solo") != labels.end() ||
                std::find(labels.begin(), labels.end(), "Song 5 / Solo") != labels.end());

    // No songs keep the menu; the cursor still goes to 1.
    page("top");
    page("down");
    std::string kept = page("program?filter=NoSuchThing");
    EXPECT_EQ(labelsOf(kept), homeMenu);
    EXPECT_EQ(selectedOf(kept), "Instant Mix");

    // Without a seed a random song of the genre leads the list.
    labels = labelsOf(page("program?filter=Jazz&size=2"));
    ASSERT_FALSE(labels.empty());
    EXPECT_TRUE(labels[0] == "Song 1 / Band" || labels[0] == "Song 3 / Band" || labels[0] == "Song 5 / Solo")
        << labels[0];
}

// Generated from the program list's numbers: a value that is no number of
// its range is refused with 400 naming it, the menu and cursor as they were;
// one read whole takes effect, in any letter case of its key.
TEST_F(WebRemote, ProgramNumbersAreReadWholeOrRefusedByName) {
    struct Parameter {
        const char* name;
        const char* outOfRange[2];
    } parameters[] = {{"size", {"0", "100001"}}, {"style", {"201", "-1"}}, {"variety", {"10", "-5"}}};
    const char* const unreadable[] = {"",     "abc", "2abc", "2.9",  "%2B2", "+2", "%202", "2%20", "0x10",
                                      "1e3",  "-5",  "2^63", "9223372036854775808", "%00", "%0A", "%EF%BC%92"};
    page("top");
    const std::string before = page("down");
    for (const Parameter& parameter : parameters) {
        const std::string name = parameter.name;
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::vector<std::string> values(std::begin(unreadable), std::end(unreadable));
        values.insert(values.end(), std::begin(parameter.outOfRange), std::end(parameter.outOfRange));
        for (const std::string& value : values) {
            for (const std::string& query :
                 {name + "=" + value, upper + "=" + value, name + "=2&" + name + "=" + value, name + "=" + value + "&" + name + "=2"}) {
                const std::string reply = get("/webui/program?player=blue&song=%2Flib%2Fs0.mp3&" + query);
                EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << query << "\n" << reply;
                EXPECT_NE(reply.find("\"" + name + "\""), std::string::npos) << query << "\n" << reply;
            }
        }
        EXPECT_NE(get("/webui/program?player=blue&" + name).find("\"" + name + "\""), std::string::npos) << name;
    }
    // Nothing moved: the page shown again is the page before, but for the
    // notice Play gives on a menu entry.
    std::string shown = page("play");
    if (const size_t notice = shown.find("<P CLASS=notice>"); notice != std::string::npos)
        shown.erase(notice, shown.find("</P>", notice) + 4 - notice);
    EXPECT_EQ(shown, before);

    EXPECT_EQ(labelsOf(page("program?song=%2Flib%2Fs3.mp3&SIZE=2")).size(), 2u);
    // A varied mix of this small library may find fewer than asked, never more.
    const std::vector<std::string> varied = labelsOf(page("program?song=%2Flib%2Fs3.mp3&size=3&Style=0&VARIETY=9"));
    EXPECT_LE(varied.size(), 3u);
    EXPECT_NE(varied, homeMenu);
    EXPECT_EQ(labelsOf(page("program?song=%2Flib%2Fs3.mp3&size=1&style=200&variety=0")).size(), 1u);
}

TEST_F(WebRemote, RemotesOnSeveralConnectionsShareOneMenuSafely) {
    const char* commands[] = {"top", "down", "right", "select", "mix", "left", "down", "right", "up", "play"};
    std::vector<std::thread> remotes;
    std::atomic<int> pages{0};
    for (int remote = 0; remote < 4; ++remote)
        remotes.emplace_back([&, remote] {
            for (int k = 0; k < 30; ++k) {
                std::string reply = get(std::string("/webui/") + commands[(k + remote * 3) % 10] + "?player=blue");
                if (reply.rfind("HTTP/1.0 200 OK", 0) == 0) ++pages;
            }
        });
    for (std::thread& remote : remotes) remote.join();
    EXPECT_EQ(pages.load(), 120);
    EXPECT_EQ(labelsOf(page("top")), homeMenu);
}

TEST_F(WebRemote, ParseArgsSplitsAndDecodes) {
    std::vector<QueryArgument> args;
    std::string path = "webui/top%20x?a=1&b=%2Fc&&player%3Dblue";
    PlayerImplementation::parseArgs(args, path);
    EXPECT_EQ(path, "webui/top x");
    // An encoded "=" is a character of its name.
    EXPECT_EQ(args, (std::vector<QueryArgument>{{"a", "1", true}, {"b", "/c", true}, {}, {"player=blue", "", false}}));
    args.clear();
    path = "webui/src/a%2Fb";
    PlayerImplementation::parseArgs(args, path);
    EXPECT_EQ(path, "webui/src/a/b");
    EXPECT_TRUE(args.empty());
}

TEST_F(WebRemote, SkinFilesGoOutWithTheirContentTypes) {
    struct Case {
        const char* target;
        const char* head;
        const char* body;
    } cases[] = {
        {"/webui/src/blue/images/bg.gif", "Content-Type: image/gif", "GIF89a-picture"},
        {"/webui/src/blue/style.css", "Content-Type: text/plain", "td.selected { color: red }\n"},
        {"/webui/src/blue/index.html", "Referrer-Policy: same-origin\r\nContent-Type: text/html", "<html>start</html>"},
        // No skin argument is needed for a file.
        {"/webui/src/blue/index.html?player=nosuch", "Referrer-Policy: same-origin\r\nContent-Type: text/html", "<html>start</html>"},
        // An empty file is there all the same.
        {"/webui/src/blue/empty.css", "Content-Type: text/plain", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(c.target), std::string("HTTP/1.0 200 OK\r\n") + c.head + "\r\n\r\n" + c.body) << c.target;
}

// A browser asks for files a skin may not have, and for /favicon.ico: each
// gets a plain 404, not an API error.
TEST_F(WebRemote, MissingFilesAreNotFound) {
    for (const char* target : {"/webui/src/blue/missing.css", "/webui/src/blue/images/none.gif", "/favicon.ico"})
        EXPECT_EQ(get(target), notFound) << target;
}

TEST_F(WebRemote, PathsOutsideTheSkinsFolderAreRefused) {
    std::string outside = skins->path() + "/../webremote-outside.txt";
    qwtest::writeFile(outside, std::string("secret"));
    std::filesystem::create_symlink(outside, skins->file("blue/link.txt"));
    for (const char* target :
         {"/webui/src/../webremote-outside.txt",
          "/webui/src/blue/../../webremote-outside.txt",
          "/webui/src/%2E%2E/webremote-outside.txt", "/webui/src/blue%2F..%2F..%2Fwebremote-outside.txt",
          "/webui/src//etc/passwd", "/webui/src/%2Fetc%2Fpasswd", "/webui/src/blue/style.css%00.gif",
          "/webui/src/blue/link.txt", "/webui/src/blue", "/webui/src/", "/webui/src/blue/images/.."})
        EXPECT_EQ(get(target), notFound) << target;
    // A plain file of the skins folder itself lies inside it.
    EXPECT_NE(get("/webui/src/secret.txt").find("outside any skin"), std::string::npos);
    std::filesystem::remove(skins->file("blue/link.txt"));
    std::filesystem::remove(outside);
}

TEST_F(WebRemote, ServicesIndexListsTheSkins) {
    std::filesystem::create_directories(skins->path() + "/red");
    std::filesystem::create_directories(skins->path() + "/.svn");
    std::string index = service->index();
    EXPECT_NE(index.find("<a href=\"/webui/src/blue/index.html\">[blue]</a> &nbsp; "), std::string::npos);
    EXPECT_NE(index.find("<a href=\"/webui/src/red/index.html\">[red]</a> &nbsp; "), std::string::npos);
    EXPECT_EQ(index.find("svn"), std::string::npos);
    EXPECT_EQ(index.find("secret"), std::string::npos);
    EXPECT_NE(get("/").find("[blue]"), std::string::npos);
    std::filesystem::remove(skins->path() + "/red");
    std::filesystem::remove(skins->path() + "/.svn");
    EXPECT_EQ(std::wstring(service->getName()), L"Web UI");
}

}  // namespace
