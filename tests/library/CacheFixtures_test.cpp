// Committed caches of older format eras, written byte by byte by
// tests/fixtures/cache/make_fixtures.py: each must keep reading the same way,
// and survive a save and reload in today's format.
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/cache/LibraryCache.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/UserPlaylist.h"
#include "services/Feed.h"
#include "support/TestSupport.h"

#include "EngineTestSupport.h"

using namespace Quillwater;

namespace {

// The values that are the same in every fixture. Whatever depends on the era, such as bit rate,
// service id or date added, is worked out from the version in the test itself.
struct ExpectedSong {
    const wchar_t* title;
    const wchar_t* genre;
    const wchar_t* artist;
    const wchar_t* album;
    int year, track, seconds;
    long long size, modified;
    uint32_t processed;
    const wchar_t* fileName;
    const wchar_t* folder;
};

// The order matters: the test compares entry i with engine->songs[i]. The first two songs share an
// album and a folder, which the album sizes and the shared folder text depend on.
const ExpectedSong expectedSongs[] = {
    {L"Opening", L"Rock", L"Alpha Band", L"First Light", 1999, 1, 201, 3000001, 1100000001000, songProcessed,
     L"01 Opening.mp3", L"/music/alpha"},
    {L"Closing", L"Rock", L"Alpha Band", L"First Light", 1999, 2, 305, 4000002, 1100000002000, 0,
     L"02 Closing.mp3", L"/music/alpha"},
    {L"Blue Hour", L"Jazz", L"Beta Trio", L"Second Wind", 2004, 7, 422, 5000003, 1200000003000, songProcessed,
     L"07 Blue Hour.mp3", L"/music/beta"},
};

// Building a wstring from a null pointer is undefined, so null gets a visible text. This also
// keeps a null name apart from an empty one when two descriptions are compared.
std::wstring textOf(const wchar_t* value) { return value == nullptr ? L"(null)" : value; }

// Copies each byte into one wide character, which is right for ASCII only. It serves identifier
// strings and feed keys, not names.
std::wstring widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The returned pointer owns the engine, so the whole library goes away with it. The test asserts
// that it isn't null before using it.
std::unique_ptr<Engine> load(const std::wstring& path, CacheReadStatus* status = nullptr) {
    return std::unique_ptr<Engine>(loadEngine(path.c_str(), false, false, nullptr, nullptr, status));
}

// Everything a cache carries, in one text, to compare a library before and
// after a save; the date added is left out where the era had none.
std::wstring describe(const Engine& engine) {
    std::wostringstream out;
    out << L"watch=" << engine.watchDefault1 << engine.watchDefault2 << L" sort=" << engine.artistSort
        << L" content=" << engine.contentId << L" restrict=" << engine.restrictAlbumsToDirectories
        << L" core=" << engine.coreGenreVersion << L"\n";
    for (const WatchFolder* folder : engine.watchFolders)
        out << L"folder " << folder->path << L" " << folder->flag1 << folder->flag2 << L"\n";
    for (const UserPlaylist* playlist : engine.playlists) {
        out << L"playlist " << textOf(playlist->name) << L" " << textOf(playlist->fullPath) << L" "
            << playlist->fileTime << L" " << playlist->dateAdded << L" " << playlist->storedFlag << playlist->loaded
            << playlist->extended << playlist->relative << L":";
        for (const auto& reference : playlist->references) out << L" " << textOf(reference->path);
        out << L"\n";
    }
    for (const Genre* genre : engine.genres)
        out << L"genre " << textOf(genre->name) << L" " << genre->lookupTime << L" " << genre->serviceValue << L" "
            << genre->coreGenre << L"\n";
    for (const Artist* artist : engine.artists)
        out << L"artist " << textOf(artist->name) << L" " << artist->coreGenre << L"\n";
    // Listing the song titles under each album checks the links and their order, not only that the
    // songs exist.
    for (const Album* album : engine.albums) {
        out << L"album " << textOf(album->name) << L" " << album->year << L":";
        for (const Song* song : album->songs) out << L" " << textOf(song->title);
        out << L"\n";
    }
    // The genre, artist and album are followed without a null check, so each song must have all
    // three. Runtime flags are masked out because they may differ between two loads of the same
    // data. std::hex stays in force on the stream, so std::dec has to follow before the next
    // number.
    for (const Song* song : engine.songs) {
        out << L"song " << textOf(song->title) << L" " << textOf(song->folder) << L"/" << textOf(song->fileName)
            << L" " << textOf(song->genre->name) << L" " << textOf(song->artist->name) << L" "
            << textOf(song->album->name) << L" " << song->year << L" " << song->track << L" " << song->seconds
            << L" " << song->bitrate << L" " << song->size << L" " << song->modified << L" " << song->dateAdded
            << L" " << std::hex << (song->flags & ~songRuntimeFlags) << std::dec << L" " << song->serviceId << L" "
            << widened(song->getPUIDString()) << L" values:";
        for (int16_t value : song->values) out << L" " << value;
        out << L"\n";
    }
    for (const Feed* feed : engine.feedSubscriptions) {
        out << L"feed " << feed->text1 << L"|" << feed->url << L"|" << feed->text2 << L" " << feed->failures << L" "
            << feed->lastSuccess << L" " << feed->id << L" " << feed->lastScan << L" " << feed->subscribed;
        for (const std::string& key : feed->seenKeys) out << L" " << widened(key);
        out << L"\n";
    }
    return out.str();
}

// Gives the watch settings as one short text. "defaults 01, /music 11, " means the first default
// is off, the second is on, and one folder has both flags set. The trailing comma and space are
// part of the expected texts.
std::wstring watchOf(const Engine& engine) {
    std::wostringstream out;
    out << L"defaults " << engine.watchDefault1 << engine.watchDefault2 << L", ";
    for (const WatchFolder* folder : engine.watchFolders)
        out << folder->path << L" " << folder->flag1 << folder->flag2 << L", ";
    return out.str();
}

// The version is what the loader should report for the file. hasDateAdded tells whether its songs
// carry a stored date or get one while being read.
struct Era {
    const char* file;
    int version;
    bool hasDateAdded;
};

class CacheFixtures : public ::testing::TestWithParam<Era> {};

TEST_P(CacheFixtures, ReadsEveryFieldAndKeepsThemThroughASave) {
    const Era& era = GetParam();
    qwtest::TempDir dir;
    // The test works on a copy in a temporary folder, so neither loading nor saving can touch the
    // committed fixture.
    std::filesystem::copy_file(std::string(QW_FIXTURE_DIR) + "/cache/" + era.file, dir.file("old.qwlib"));

    CacheReadStatus status;
    // Taken just before and just after the load. A song without a stored date gets the current
    // time while it is read, which can't be predicted exactly but must lie between the two.
    const long long before = std::time(nullptr);
    std::unique_ptr<Engine> engine = load(dir.wfile("old.qwlib"), &status);
    const long long after = std::time(nullptr);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(status.version, era.version);
    const int v = era.version;
    // Of the eras tested, 3, 8 and 16 ask for a forced refresh, while 24, 29 and 33 don't.
    EXPECT_EQ(status.askForcedRefresh, v <= 18);
    if (v <= 28) {
        EXPECT_TRUE(engine->needsWork);  // songs gain file digests
    }

    ASSERT_EQ(engine->genres.size(), 2u);
    EXPECT_EQ(textOf(engine->genres[0]->name), L"Rock");
    EXPECT_EQ(textOf(engine->genres[1]->name), L"Jazz");
    ASSERT_EQ(engine->artists.size(), 2u);
    EXPECT_EQ(textOf(engine->artists[0]->name), L"Alpha Band");
    EXPECT_EQ(textOf(engine->artists[1]->name), L"Beta Trio");
    ASSERT_EQ(engine->albums.size(), 2u);
    EXPECT_EQ(textOf(engine->albums[0]->name), L"First Light");
    EXPECT_EQ(engine->albums[0]->year, 1999);
    EXPECT_EQ(engine->albums[0]->songs.size(), 2u);
    EXPECT_EQ(textOf(engine->albums[1]->name), L"Second Wind");
    EXPECT_EQ(engine->albums[1]->year, 2004);
    EXPECT_EQ(engine->albums[1]->songs.size(), 1u);

    // This stops the test if the count is wrong, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(engine->songs.size(), std::size(expectedSongs));
    for (size_t i = 0; i < engine->songs.size(); ++i) {
        const Song* song = engine->songs[i];
        const ExpectedSong& want = expectedSongs[i];
        SCOPED_TRACE(textOf(want.title));
        EXPECT_EQ(textOf(song->title), want.title);
        EXPECT_EQ(textOf(song->genre->name), want.genre);
        EXPECT_EQ(textOf(song->artist->name), want.artist);
        EXPECT_EQ(textOf(song->album->name), want.album);
        EXPECT_EQ(song->year, want.year);
        EXPECT_EQ(song->track, want.track);
        EXPECT_EQ(song->seconds, want.seconds);
        // Newer eras store bit rates, an old writer's variable rate negative.
        const int bitrates[] = {192, 160, 0};
        // The second song was stored with a negative rate from version 24 on. It must come back as
        // 160 with the VBR flag set, not as -160. Older eras give 0 and no flag.
        EXPECT_EQ(song->bitrate, v >= 24 ? bitrates[i] : 0);
        EXPECT_EQ((song->flags & songVBR) != 0, v >= 24 && i == 1);
        EXPECT_EQ(song->serviceId, v >= 29 ? 4000 + static_cast<int>(i) : 0);
        EXPECT_EQ((song->flags & songHasPUID) != 0, v >= 29 && i == 0);
        EXPECT_EQ(song->size, want.size);
        EXPECT_EQ(song->modified, want.modified);
        EXPECT_EQ(song->flags & songProcessed, want.processed);
        EXPECT_EQ(song->fingerprint, nullptr);
        EXPECT_EQ(textOf(song->fileName), want.fileName);
        EXPECT_EQ(textOf(song->folder), want.folder);
        // Eras without a date added take the time of the read.
        if (era.hasDateAdded) {
            EXPECT_EQ(song->dateAdded, 1000000000000LL + static_cast<long long>(i));
        } else {
            EXPECT_GE(song->dateAdded, before);
            EXPECT_LE(song->dateAdded, after);
        }
        // Each value encodes its song and position, so a shifted or swapped block shows up: the
        // third song holds 200 to 234. Inside this loop v is the position, not the cache version.
        for (int v = 0; v < analysisValueCount; ++v) EXPECT_EQ(song->values[v], static_cast<int16_t>(i * 100 + v));
    }
    // Songs of one folder share one cached text.
    EXPECT_EQ(engine->songs[0]->folder, engine->songs[1]->folder);

    if (v >= 25) {
        EXPECT_EQ(engine->genres[1]->lookupTime, 1300000000001LL);
        EXPECT_EQ(engine->genres[1]->serviceValue, 11);
        EXPECT_EQ(engine->genres[1]->coreGenre, 21);
    }
    if (v >= 27) {
        EXPECT_EQ(engine->artists[1]->coreGenre, 31);
        // The two fixtures that get here differ: version 29 carries core genre version 3 and
        // version 33 carries 4.
        EXPECT_EQ(engine->coreGenreVersion, v >= 33 ? 4 : 3);
    }
    if (v >= 29) {
        EXPECT_EQ(engine->songs[0]->getPUIDString(), "01020304-0506-0708-090a-0b0c0d0e0f10");
    }
    if (v >= 33) {
        // The branches run from the newest era down and exclude each other, so every fixture is
        // checked against the settings of its own file only. A new era has to be placed by
        // descending version, or an earlier branch would take it.
        EXPECT_EQ(engine->contentId, 2345678);
        EXPECT_EQ(engine->coreGenreVersion, 4);
        EXPECT_EQ(watchOf(*engine), L"defaults 00, ");
        ASSERT_EQ(engine->feedSubscriptions.size(), 1u);
        const Feed* feed = engine->feedSubscriptions[0];
        EXPECT_EQ(feed->seenKeys, (std::vector<std::string>{"key-one", "key-two"}));
        EXPECT_EQ(feed->failures, 3);
        EXPECT_EQ(feed->lastSuccess, 1700000000);
        EXPECT_EQ(feed->id, 1690000000);
        EXPECT_EQ(feed->text1, L"Station");
        EXPECT_EQ(feed->url, L"http://127.0.0.1:9/feed.xml");
        EXPECT_EQ(feed->text2, L"");
        EXPECT_EQ(feed->lastScan, 1700000100);
        EXPECT_EQ(feed->subscribed, 1690000000);
        EXPECT_TRUE(engine->playlists.empty());
    } else if (v >= 29) {
        EXPECT_EQ(engine->contentId, 1234567);
        EXPECT_TRUE(engine->restrictAlbumsToDirectories);
        EXPECT_EQ(engine->artistSort, 0);
        EXPECT_EQ(watchOf(*engine), L"defaults 01, /music 11, ");
        ASSERT_EQ(engine->playlists.size(), 1u);
        const UserPlaylist* playlist = engine->playlists[0];
        EXPECT_EQ(textOf(playlist->name), L"Evenings");
        // This playlist has no file path and must come back as null, not as empty text. The
        // version 16 fixture has the opposite case, a playlist with a path.
        EXPECT_EQ(playlist->fullPath, nullptr);
        EXPECT_EQ(playlist->dateAdded, 1160000000000LL);
        EXPECT_TRUE(playlist->storedFlag);
        EXPECT_FALSE(playlist->loaded);
        EXPECT_TRUE(playlist->extended);
        EXPECT_FALSE(playlist->relative);
        ASSERT_EQ(playlist->references.size(), 1u);
        EXPECT_EQ(textOf(playlist->references[0]->path), L"/music/alpha/02 Closing.mp3");
    } else if (v >= 24) {
        EXPECT_EQ(engine->contentId, 7654321);
        EXPECT_FALSE(engine->restrictAlbumsToDirectories);
        EXPECT_EQ(watchOf(*engine), L"defaults 11, /music/beta 00, ");
        EXPECT_TRUE(engine->playlists.empty());
    } else if (v >= 16) {
        EXPECT_EQ(engine->artistSort, 1);
        EXPECT_EQ(watchOf(*engine), L"defaults 10, /music/alpha 10, /music/beta 01, ");
        // The first playlist records kept no date added: the file time stands in.
        ASSERT_EQ(engine->playlists.size(), 1u);
        const UserPlaylist* playlist = engine->playlists[0];
        EXPECT_EQ(textOf(playlist->name), L"Mornings");
        EXPECT_EQ(textOf(playlist->fullPath), L"/lists/mornings.m3u");
        EXPECT_EQ(playlist->fileTime, 1150000000000LL);
        EXPECT_EQ(playlist->dateAdded, 1150000000000LL);
        ASSERT_EQ(playlist->references.size(), 2u);
        EXPECT_EQ(textOf(playlist->references[0]->path), L"/music/alpha/01 Opening.mp3");
        EXPECT_EQ(textOf(playlist->references[1]->path), L"/music/beta/07 Blue Hour.mp3");
    } else {
        // Versions 3 and 8 end up here, and neither yields watch folders or playlists.
        EXPECT_TRUE(engine->watchFolders.empty());
        EXPECT_TRUE(engine->playlists.empty());
    }
    EXPECT_TRUE(engine->filters.empty());

    // Saved in today's format and read back, nothing is lost.
    ASSERT_TRUE(engine->save(dir.wfile("new.qwlib").c_str()));
    CacheReadStatus newStatus;
    std::unique_ptr<Engine> reloaded = load(dir.wfile("new.qwlib"), &newStatus);
    ASSERT_NE(reloaded, nullptr);
    // Feeds keep their seen keys only in the newest version.
    EXPECT_EQ(newStatus.version, v >= 33 ? thisEngineVersion : writtenCacheVersion);
    // The saved file has a newer version than those that ask for a refresh, so the question raised
    // by an old cache doesn't return after a save.
    EXPECT_FALSE(newStatus.askForcedRefresh);
    // Compares all that describe covers in one step. For the era without a stored date, it also
    // proves that the time assigned at the first load was saved, not assigned again on reload.
    EXPECT_EQ(describe(*reloaded), describe(*engine));
}

INSTANTIATE_TEST_SUITE_P(Eras, CacheFixtures,
                         ::testing::Values(Era{"v3.qwlib", 3, false}, Era{"v8.qwlib", 8, true},
                                           Era{"v16.qwlib", 16, true}, Era{"v24.qwlib", 24, true},
                                           Era{"v29.qwlib", 29, true}, Era{"v33.qwlib", 33, true}),
                         [](const ::testing::TestParamInfo<Era>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants each to be unique. The file name has a dot, so the
                             // version number is used, as in "Version16"; two eras with the same
                             // version would clash.
                             return "Version" + std::to_string(info.param.version);
                         });

}  // namespace
