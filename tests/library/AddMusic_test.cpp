// Adding files and folders to a library: real files made by the encoders,
// read through the registered formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "EngineTestSupport.h"
#include "MusicFiles.h"
#include "foundation/Log.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/scan/AddMusic.h"
#include "library/scan/FileImporter.h"
#include "library/model/SongFields.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/SongReference.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "library/playlists/UserPlaylist.h"
#include "services/Scheduler.h"
#include "support/LogCapture.h"
#include "support/SuffixFormat.h"
#include "library/scan/MusicAdder.h"
#include "library/scan/Refresher.h"

using namespace Quillwater;
using enginetest::RecordingListener;
using musicfiles::Tags;
using qwtest::TempDir;
using qwtest::widen;

namespace {

// Each test writes real audio files under its own temporary folder, runs MusicAdder over them on a
// fresh library, and then reads the result from three places: the songs the engine holds, the
// calls the listener recorded, and the vectors or return value the add handed back. Paths are
// built as UTF-8 and widened for the library.
class AddMusic : public ::testing::Test {
protected:
    // The format list is global to the process, so an add in any test depends on this having run
    // first; without a registered format no file name would be claimed as music.
    void SetUp() override { musicfiles::registerFormats(); }

    // Gives null when the library holds no song at exactly this path, so callers check the result
    // before reading its fields.
    Song* song(const std::string& path) {
        return engine.getSong(widen(path));
    }

    // Keeps the library's own order, so comparing with a literal list checks the sorting as well
    // as which songs are there.
    std::vector<std::wstring> fileNames() const {
        std::vector<std::wstring> names;
        for (const Song* s : engine.songs) names.push_back(s->fileName);
        return names;
    }

    TempDir dir;
    // Declared before the engine, which is given its address: members are destroyed in reverse
    // order, so the listener is still alive while the engine is torn down.
    RecordingListener listener;
    Engine engine{&listener, false, false};
};

// Building a std::wstring from a null pointer is undefined, so a missing field becomes visible
// text and shows up in a failed comparison instead of crashing the test.
std::wstring text(const wchar_t* value) {
    return value == nullptr ? L"(null)" : value;
}

// "(none)" means the song has no artist object, while "(null)" from text() means it has one
// without a name.
std::wstring artistName(const Song* s) {
    return s->artist == nullptr ? L"(none)" : text(s->artist->name);
}

// The custom field comes back untyped and is cast unchecked, so pass a field that holds an Artist,
// such as the composer. The engine field, for one, holds an Engine pointer and would be misread.
std::wstring contributorName(const Song* s, int field) {
    auto* artist = static_cast<Artist*>(s->getCustomField(field));
    return artist == nullptr ? L"(none)" : text(artist->name);
}

// A filter that matches paths containing the text.
std::unique_ptr<SongFilter> pathFilter(const std::wstring& part) {
    auto filter = std::make_unique<SongFilter>(SongFilter::userType);
    // The leading 1 is the number of conditions and has to match the length of each array. The
    // single condition here is on the song's path.
    filter->setData(1, new int[1]{SongFieldId::path}, new int[1]{0}, new std::wstring[1]{part},
                    new std::wstring[1]{L""}, true);
    return filter;
}

}  // namespace

TEST_F(AddMusic, AFolderOfRealFilesFillsTheLibraryFromTheirTags) {
    // The tag values run title, artist, album, genre, year, track, composer. The two-digit year
    // "98" is deliberate: it has to come out as 1998 below, while the four-digit years pass
    // unchanged.
    musicfiles::makeMp3(dir.file("music/rock/one.mp3"),
                        {"First Song", "The Band", "Loud Album", "Rock", "98", "3", "Ann Writer"});
    musicfiles::makeOgg(dir.file("music/rock/two.ogg"), {"Second Song", "The Band", "Loud Album", "Rock", "2001", "4",
                                                         "Ann Writer"});
    musicfiles::makeFlac(dir.file("music/jazz/deep/three.flac"),
                         {"Third Song", "Horn Player", "Quiet Album", "Jazz", "1959", "1", ""});
    musicfiles::makeWav(dir.file("music/jazz/04_untagged_take.wav"));
    qwtest::writeFile(dir.file("music/notes.txt"), "not music");

    // The folder is given with a trailing slash. Of the five files below it notes.txt is claimed
    // by no format, which leaves four songs.
    EXPECT_TRUE(MusicAdder(engine).addMusic(widen(dir.file("music") + "/").c_str(), nullptr, nullptr, nullptr,
            nullptr, nullptr));
    ASSERT_EQ(engine.songs.size(), 4u);
    EXPECT_TRUE(std::is_sorted(engine.songs.begin(), engine.songs.end(), SongFileCompare()));

    Song* mp3 = song(dir.file("music/rock/one.mp3"));
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(text(mp3->title), L"First Song");
    EXPECT_EQ(artistName(mp3), L"The Band");
    EXPECT_EQ(text(mp3->album->name), L"Loud Album");
    EXPECT_EQ(text(mp3->genre->name), L"Rock");
    EXPECT_EQ(mp3->year, 1998);
    EXPECT_EQ(mp3->track, 3);
    EXPECT_EQ(mp3->bitrate, 128);
    EXPECT_EQ(mp3->seconds, 1);
    EXPECT_EQ(contributorName(mp3, SongCustomField::composer), L"Ann Writer");
    // Comparing with the full mask demands both marks; a plain non-zero test would pass with one
    // of them.
    EXPECT_EQ(mp3->flags & (songCheckName | songSeen), songCheckName | songSeen);
    // A song with its tags filled in has none of these three bits set; the untagged WAV further
    // down has all three.
    EXPECT_EQ(mp3->flags & 0x7000000u, 0u);
    EXPECT_GT(mp3->size, 0);
    EXPECT_GT(mp3->modified, 0);
    EXPECT_GT(mp3->dateAdded, 0);

    Song* ogg = song(dir.file("music/rock/two.ogg"));
    ASSERT_NE(ogg, nullptr);
    EXPECT_EQ(text(ogg->title), L"Second Song");
    // Compares pointers, not names: the second file must join the artist and album objects made
    // for the first, or the library would show the same group twice.
    EXPECT_EQ(ogg->artist, mp3->artist);
    EXPECT_EQ(ogg->album, mp3->album);
    EXPECT_EQ(ogg->year, 2001);
    EXPECT_EQ(contributorName(ogg, SongCustomField::composer), L"Ann Writer");
    // One album in track order, known to its artist and to the composer.
    EXPECT_EQ(mp3->album->songs, (std::vector<Song*>{mp3, ogg}));
    // Two songs name this album, yet the artist must list it once.
    EXPECT_EQ(mp3->artist->albums, std::vector<Album*>{mp3->album});

    Song* flac = song(dir.file("music/jazz/deep/three.flac"));
    ASSERT_NE(flac, nullptr);
    EXPECT_EQ(text(flac->title), L"Third Song");
    EXPECT_EQ(artistName(flac), L"Horn Player");
    EXPECT_EQ(flac->year, 1959);
    // An empty composer tag makes no contributor at all, rather than one with an empty name.
    EXPECT_EQ(contributorName(flac, SongCustomField::composer), L"(none)");

    // No tags at all: the defaults, and the title from the file name.
    Song* wav = song(dir.file("music/jazz/04_untagged_take.wav"));
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(artistName(wav), L"Various Artists");
    EXPECT_EQ(text(wav->album->name), L"Miscellaneous");
    EXPECT_EQ(text(wav->genre->name), L"Miscellaneous");
    // The expected title is computed by the same helper, so this checks that the file name without
    // its extension goes through it, not how the helper spells the result.
    EXPECT_EQ(text(wav->title), cleanFilenameToMetadata(L"04_untagged_take"));
    EXPECT_EQ(wav->flags & 0x7000000u, 0x7000000u);

    // The library learned of every new group once; it has work to do.
    for (const wchar_t* call : {L"addArtist The Band", L"addArtist Horn Player", L"addAlbum Loud Album",
                                L"addGenre Rock", L"addGenre Jazz"})
        EXPECT_EQ(std::count(listener.calls.begin(), listener.calls.end(), call), 1) << call;
    // Contributors are not shown in the artist list of mode 1.
    EXPECT_FALSE(listener.saw(L"addArtist Ann Writer"));
    EXPECT_TRUE(engine.dirty);
    EXPECT_TRUE(engine.needsWork);
}

TEST_F(AddMusic, AddingTheSameFolderAgainAddsNothingAndMarksEverySongSeen) {
    musicfiles::makeMp3(dir.file("music/a.mp3"), {"A", "X", "Y", "Z", "", "", ""});
    musicfiles::makeOgg(dir.file("music/sub/b.ogg"), {"B", "X", "Y", "Z", "", "", ""});
    std::wstring folder = widen(dir.file("music"));
    ASSERT_TRUE(MusicAdder(engine).addMusic(folder.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    // The first add marked the songs as seen, so the mark is cleared here to prove that the second
    // add sets it again. The cast keeps the complement at the width of the flags.
    for (Song* s : engine.songs) s->flags &= ~static_cast<uint32_t>(songSeen);
    std::vector<Song*> before = engine.songs;

    std::vector<Song*> touched;
    std::vector<Song*> added;
    // Finding known songs is not a change: the result is false and the added list stays empty,
    // while the touched list receives the songs that were met.
    EXPECT_FALSE(MusicAdder(engine).addMusic(folder.c_str(), &touched, &added, nullptr, nullptr, nullptr));
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(engine.songs, before);
    // The order in which songs are met is not part of the promise, so both lists are sorted by
    // pointer before comparing. The library's own order was already compared above, before this
    // sort changes the copy.
    std::sort(touched.begin(), touched.end());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(touched, before);
    for (Song* s : engine.songs) EXPECT_NE(s->flags & songSeen, 0u);
}

// What a save or a move killed midway left in a folder goes when a walk of
// the library passes through it; others' files of like names stay.
TEST_F(AddMusic, AWalkRemovesWhatKilledSavesAndMovesLeftInEachFolder) {
    musicfiles::makeMp3(dir.file("music/a.mp3"), {"A", "X", "Y", "Z", "", "", ""});
    musicfiles::makeOgg(dir.file("music/sub/b.ogg"), {"B", "X", "Y", "Z", "", "", ""});
    const std::string ended = std::to_string(qwtest::endedProcess());
    const std::vector<std::string> leftovers = {"music/.qw-" + ended + "-a1B2c3.tmp",
                                                "music/sub/.qwmove-" + ended + "-4.part"};
    // Each kept name misses one part of the pattern: the first has the prefix and ending but no
    // process number, the second has the number but lacks the leading dot. Matching on the ending
    // or on a loose prefix would delete a user's file.
    const std::vector<std::string> kept = {"music/.qw-notes.tmp", "music/sub/qwmove-" + ended + "-4.part"};
    for (const std::string& name : leftovers) qwtest::writeFile(dir.file(name), std::string(2048, 'x'));
    for (const std::string& name : kept) qwtest::writeFile(dir.file(name), std::string("user data"));
    ASSERT_TRUE(MusicAdder(engine).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr, nullptr, nullptr,
                                            nullptr));
    EXPECT_EQ(engine.songs.size(), 2u);
    for (const std::string& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
}

TEST_F(AddMusic, EverySpellingOfAFolderOrFileIsOneSong) {
    musicfiles::makeMp3(dir.file("music/a.mp3"), {"A", "X", "Y", "Z", "", "", ""});
    musicfiles::makeOgg(dir.file("music/sub/b.ogg"), {"B", "X", "Y", "Z", "", "", ""});
    // Resolved first because the temporary folder may itself lie behind a link, and the relative
    // spellings below start from the working folder as the system reports it. The folder
    // comparisons at the end need one common form.
    const std::string root = std::filesystem::canonical(dir.path()).string();
    ASSERT_TRUE(MusicAdder(engine).addMusic(widen(root + "//music/").c_str(), nullptr, nullptr, nullptr, nullptr,
                                            nullptr));
    ASSERT_EQ(engine.songs.size(), 2u);

    // A relative spelling is taken from the working folder.
    const std::filesystem::path before = std::filesystem::current_path();
    // This changes the working folder of the whole process. The loop uses EXPECT and not ASSERT,
    // so a failed spelling still reaches the line that puts the old folder back. From music/sub,
    // ".." is music and "../sub/b.ogg" is the known Ogg file.
    std::filesystem::current_path(root + "/music/sub");
    for (const std::string& spelling :
         {root + "/music", root + "/./music/.", root + "/music/sub/../../music//", std::string(".."),
          std::string("../sub/b.ogg"), root + "//music/x/.././a.mp3", std::string("/..") + root + "/music"}) {
        std::vector<Song*> added;
        EXPECT_FALSE(MusicAdder(engine).addMusic(widen(spelling).c_str(), nullptr, &added, nullptr, nullptr,
                                                 nullptr))
            << spelling;
        EXPECT_TRUE(added.empty()) << spelling;
    }
    std::filesystem::current_path(before);
    ASSERT_EQ(engine.songs.size(), 2u);
    // The first add was given "//music/", so the stored folder shows that the doubled and trailing
    // slashes were dropped before the song was filed.
    EXPECT_EQ(text(engine.songs[0]->folder), widen(root + "/music"));
    EXPECT_EQ(text(engine.songs[1]->folder), widen(root + "/music/sub"));
}

TEST_F(AddMusic, JunkNamesAreSkippedAndDotNamesAreScanned) {
    // The files share their tags, so names and folders alone decide which of them are taken.
    Tags tags{"T", "A", "B", "G", "", "", ""};
    musicfiles::makeMp3(dir.file("music/._resource.mp3"), tags);
    musicfiles::makeMp3(dir.file("music/.TRASH/thrown.mp3"), tags);
    musicfiles::makeMp3(dir.file("music/.trash/thrown.mp3"), tags, 450);
    musicfiles::makeMp3(dir.file("music/.hidden.mp3"), tags);
    musicfiles::makeMp3(dir.file("music/.Trashy/kept.mp3"), tags);
    ASSERT_TRUE(MusicAdder(engine).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr, nullptr, nullptr,
            nullptr));
    // Two of five remain. The "._" prefix and the trash folder in either case are passed over, but
    // ".Trashy" shows that the folder name must match as a whole. The hidden file comes first
    // because its folder sorts before the one below it.
    EXPECT_EQ(fileNames(), (std::vector<std::wstring>{L".hidden.mp3", L"kept.mp3"}));
}

TEST_F(AddMusic, SymbolicLinkLoopsEndAndEachFolderIsScannedOnce) {
    musicfiles::makeMp3(dir.file("music/a/one.mp3"), {"One", "X", "Y", "Z", "", "", ""});
    musicfiles::makeMp3(dir.file("music/a/b/two.mp3"), {"Two", "X", "Y", "Z", "", "", ""});
    namespace fs = std::filesystem;
    // A relative target is taken from the link's own folder, so "up" leads to music/a. Together
    // with "self" and the absolute "root" below, a walk that did not remember its folders would
    // descend forever.
    fs::create_directory_symlink("..", dir.file("music/a/b/up"));
    fs::create_directory_symlink(".", dir.file("music/a/self"));
    fs::create_directory_symlink(dir.file("music"), dir.file("music/a/b/root"));
    fs::create_symlink("missing.mp3", dir.file("music/a/dangling.mp3"));

    std::vector<Song*> added;
    EXPECT_TRUE(MusicAdder(engine).addMusic(widen(dir.file("music")).c_str(), nullptr, &added, nullptr, nullptr,
            nullptr));
    EXPECT_EQ(added.size(), 2u);
    // The caller asked for the new songs: they are not in the library yet.
    EXPECT_TRUE(engine.songs.empty());
    // Passing a list for the new songs leaves it to the caller to hand them over; this call is
    // what files them in the library and puts them in order.
    MusicAdder(engine).addTracks(added);
    EXPECT_EQ(fileNames(), (std::vector<std::wstring>{L"one.mp3", L"two.mp3"}));
}

// A file reached both through a link and on its own is held under its own
// path, whichever the folders list first, and the link is the one named as
// left out; a file or folder reached only through a link is held where it
// really is. So deleting the links loses no song.
TEST_F(AddMusic, WhatALinkLeadsToIsHeldUnderItsOwnPathAndTheLinkIsNamed) {
    namespace fs = std::filesystem;
    // The add reports where a link really leads, so the expected paths must be free of links too.
    const std::string root = fs::canonical(dir.path()).string();
    const std::string music = root + "/music";
    using Reason = SkippedFile::Reason;
    // Path, reason and holding path are kept as tuples because those can be sorted, which lets the
    // comparison ignore the order in which the walk reported them.
    std::vector<std::tuple<std::wstring, Reason, std::wstring>> expected;
    auto expect = [&expected](const std::string& path, Reason reason, const std::string& heldAs) {
        expected.emplace_back(widen(path), reason, widen(heldAs));
    };
    // Several of them, so that no listing order passes by chance.
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "s" + std::to_string(i) + ".mp3";
        // Each song gets its own tone, 400 for s1 up to 700 for s4, so the four files differ in
        // sound as well as in title.
        musicfiles::makeMp3(music + "/songs/" + name, {"S" + std::to_string(i), "X", "Y", "Z", "", "", ""}, 300 + 100 * i);
        fs::create_directories(music + "/aaa");
        // Every song gets two links, one in a folder that sorts before "songs" and one beside it.
        // That makes eight links to be reported, each naming the same real file.
        fs::create_symlink("../songs/" + name, music + "/aaa/" + name);
        fs::create_symlink("songs/" + name, music + "/" + std::to_string(i) + ".mp3");
        expect(music + "/aaa/" + name, Reason::sameFile, music + "/songs/" + name);
        expect(music + "/" + std::to_string(i) + ".mp3", Reason::sameFile, music + "/songs/" + name);
    }
    musicfiles::makeMp3(root + "/outside/o.mp3", {"O", "X", "Y", "Z", "", "", ""}, 1000);
    fs::create_symlink("../outside/o.mp3", music + "/o-link.mp3");
    // Nothing else in the walked folder leads to this file, so the song is still added, but under
    // its real path outside; the link itself is reported as the same file.
    expect(music + "/o-link.mp3", Reason::sameFile, root + "/outside/o.mp3");
    musicfiles::makeMp3(root + "/outside/folder/f.mp3", {"F", "X", "Y", "Z", "", "", ""}, 1100);
    fs::create_directory_symlink("../outside/folder", music + "/far");
    // A link to a folder outside the walk is followed and its song held under the outside path.
    // The next link leads back to the folder already being walked and is passed over.
    expect(music + "/far", Reason::folderLinkFollowed, root + "/outside/folder");
    fs::create_directory_symlink("..", music + "/songs/back");
    expect(music + "/songs/back", Reason::folderLinkPassedOver, music);

    std::vector<SkippedFile> skipped;
    MusicAdder adder(engine);
    // The adder writes through this pointer during the add, so it is set before the call and the
    // vector has to outlive it.
    adder.skipped = &skipped;
    ASSERT_TRUE(adder.addMusic(widen(music).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    std::vector<std::wstring> paths;
    for (const Song* s : engine.songs) paths.push_back(s->getFull());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::wstring>{widen(music + "/songs/s1.mp3"), widen(music + "/songs/s2.mp3"),
                                               widen(music + "/songs/s3.mp3"), widen(music + "/songs/s4.mp3"),
                                               widen(root + "/outside/folder/f.mp3"), widen(root + "/outside/o.mp3")}))
        << "held under the links' paths, or a song twice";
    std::vector<std::tuple<std::wstring, Reason, std::wstring>> told;
    for (const SkippedFile& file : skipped) told.emplace_back(file.path, file.reason, file.heldAs);
    std::sort(told.begin(), told.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(told, expected);

    // Removing a symbolic link leaves its target alone. All eleven links go, and the refresh must
    // still find the four songs inside the folder and the two outside it.
    for (const auto& [link, reason, target] : expected) fs::remove(std::filesystem::path(link));
    Refresher(engine).refresh(false, nullptr);
    EXPECT_EQ(engine.songs.size(), 6u);
}

TEST_F(AddMusic, TheAddFilterExcludesWhatItMatchesAfterKnownFilesAreMarked) {
    musicfiles::makeMp3(dir.file("music/keep.mp3"), {"Keep", "X", "Y", "Z", "", "", ""});
    musicfiles::makeMp3(dir.file("music/skip-me.mp3"), {"Skip", "X", "Y", "Z", "", "", ""});
    std::unique_ptr<SongFilter> filter = pathFilter(L"skip");
    std::wstring folder = widen(dir.file("music"));
    EXPECT_TRUE(MusicAdder(engine).addMusic(folder.c_str(), nullptr, nullptr, filter.get(), nullptr, nullptr));
    EXPECT_EQ(fileNames(), std::vector<std::wstring>{L"keep.mp3"});

    // A song already in the library is only marked seen, whatever the filter says.
    std::unique_ptr<SongFilter> everything = pathFilter(L"mp3");
    engine.songs.front()->flags &= ~static_cast<uint32_t>(songSeen);
    std::vector<Song*> touched;
    // This filter matches both files. The known one is looked up first and marked, the unknown one
    // is excluded, so nothing is added and the result is false. If the filter ran first, the known
    // song would stay unmarked.
    EXPECT_FALSE(MusicAdder(engine).addMusic(folder.c_str(), &touched, nullptr, everything.get(), nullptr, nullptr));
    EXPECT_EQ(touched, engine.songs);
    EXPECT_NE(engine.songs.front()->flags & songSeen, 0u);

    // A filter without conditions excludes nothing.
    SongFilter empty(SongFilter::userType);
    // The file skipped earlier is now taken, which brings the library from one song to two; no
    // conditions must not be read as matching everything.
    EXPECT_TRUE(MusicAdder(engine).addMusic(folder.c_str(), nullptr, nullptr, &empty, nullptr, nullptr));
    EXPECT_EQ(engine.songs.size(), 2u);
}

TEST_F(AddMusic, ASingleFileIsAddedAndABackslashStaysPartOfItsName) {
    // The escaped pair is a single backslash. On Linux it is an ordinary character in a file name,
    // so the folder must end at the last forward slash.
    std::string path = dir.file("music/AC\\DC live.mp3");
    musicfiles::makeMp3(path, {"Live", "AC/DC", "Y", "Z", "", "", ""});
    EXPECT_TRUE(MusicAdder(engine).addMusic(widen(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(engine.songs.size(), 1u);
    Song* added = engine.songs.front();
    EXPECT_EQ(text(added->folder), widen(dir.file("music")));
    EXPECT_EQ(text(added->fileName), L"AC\\DC live.mp3");
    // The lookup must not split at the backslash either, or the second add below would miss the
    // song and file it twice.
    EXPECT_EQ(engine.getSongByFile(added->folder, L"AC\\DC live.mp3"), added);
    EXPECT_EQ(added->getFull(), widen(path));
    // Adding it again finds it.
    EXPECT_FALSE(MusicAdder(engine).addMusic(widen(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(engine.songs.size(), 1u);
    // Names no format claims, and missing paths, add nothing.
    qwtest::writeFile(dir.file("music/readme.txt"), "x");
    EXPECT_FALSE(MusicAdder(engine).addMusic(widen(dir.file("music/readme.txt")).c_str(), nullptr, nullptr, nullptr,
            nullptr, nullptr));
    EXPECT_FALSE(MusicAdder(engine).addMusic(widen(dir.file("music/gone.mp3")).c_str(), nullptr, nullptr, nullptr,
            nullptr, nullptr));
    EXPECT_EQ(engine.songs.size(), 1u);
}

TEST_F(AddMusic, TheListenerCanStopAScan) {
    class Stopper : public RecordingListener {
    public:
        // Returning false asks the add to stop. The call comes once the file has been taken, so
        // that song stays in the library.
        bool scanFile(const Engine*, bool added, void*) override {
            ++calls;
            sawAdded |= added;
            return false;
        }
        // Hides the base class's recorded list of the same name; the calls the base still records
        // go to its own list.
        int calls = 0;
        bool sawAdded = false;
    } stopper;
    Engine stopped(&stopper, false, false);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        musicfiles::makeMp3(dir.file(std::string("music/") + name), {name, "X", "Y", "Z", "", "", ""});
    // Stopping early is not a failure: one song was added, so the result is true. Which of the
    // three it is depends on the listing order, so only the count is checked.
    EXPECT_TRUE(MusicAdder(stopped).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr, nullptr, nullptr,
            nullptr));
    EXPECT_EQ(stopper.calls, 1);
    EXPECT_TRUE(stopper.sawAdded);
    EXPECT_EQ(stopped.songs.size(), 1u);
}

TEST_F(AddMusic, PlaylistFilesOfAScanBecomePlaylistsOnlyWhenAsked) {
    musicfiles::makeMp3(dir.file("music/a.mp3"), {"A", "X", "Y", "Z", "", "", ""});
    qwtest::writeFile(dir.file("music/list.m3u"), "#EXTM3U\na.mp3\n");
    std::wstring folder = widen(dir.file("music"));
    MusicAdder(engine).addMusic(folder.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(engine.playlists.empty());

    // A global switch. It is put back right after the add and before the first ASSERT, because a
    // failed ASSERT leaves the test at once and later tests would scan with it on.
    addPlaylistsOnScan = true;
    std::vector<Song*> added;
    bool result = MusicAdder(engine).addMusic(folder.c_str(), nullptr, &added, nullptr, nullptr, nullptr);
    addPlaylistsOnScan = false;
    // The song was known already, so the true result comes from the new playlist alone.
    EXPECT_TRUE(result);
    ASSERT_EQ(engine.playlists.size(), 1u);
    UserPlaylist* playlist = engine.playlists.front();
    EXPECT_TRUE(playlist->extended);
    EXPECT_TRUE(playlist->relative);
    ASSERT_EQ(playlist->references.size(), 1u);
    // The file says just "a.mp3"; the reference holds the full path, worked out from the
    // playlist's folder, and through it finds the library's song.
    EXPECT_EQ(text(playlist->references.front()->path), widen(dir.file("music/a.mp3")));
    EXPECT_EQ(playlist->references.front()->getSong(&engine), engine.songs.front());

    // A playlist file given directly becomes a playlist too; a known one is only marked present.
    playlist->present = false;
    // The mark was cleared above, so it can only be set by this add. Recognising the playlist by
    // its path keeps a second copy from being made.
    EXPECT_FALSE(MusicAdder(engine).addMusic(widen(dir.file("music/list.m3u")).c_str(), nullptr, nullptr, nullptr,
            nullptr, nullptr));
    EXPECT_TRUE(playlist->present);
    EXPECT_EQ(engine.playlists.size(), 1u);
}

TEST_F(AddMusic, AnImporterSuppliesDatesSizeAndTags) {
    std::string path = dir.file("music/imported.ogg");
    musicfiles::makeOgg(path, {"From Import", "Importer", "Alb", "Pop", "", "", ""});
    class Importer : public FileImporter {
    public:
        // The decoder is borrowed, not owned: the unique_ptr below is declared before the importer
        // and so outlives it.
        explicit Importer(TagDecoder* decoder) : decoder(decoder) {}
        int64_t getDateAdded() override { return 1000; }
        int64_t getLastModified() override { return 5000000000; }  // past 2038
        int64_t getSize() override { return 6000000000; }           // past 4 GiB
        TagDecoder* getDecoder() override { return decoder; }
        TagDecoder* decoder;
    };
    std::unique_ptr<TagWriter> decoder(getTagWriter(widen(path).c_str(), true));
    ASSERT_NE(decoder, nullptr);
    Importer importer(decoder.get());
    EXPECT_TRUE(MusicAdder(engine).addMusic(widen(path).c_str(), nullptr, nullptr, nullptr, &importer, nullptr));
    ASSERT_EQ(engine.songs.size(), 1u);
    Song* added = engine.songs.front();
    EXPECT_EQ(added->dateAdded, 1000);
    // Both values need 64 bits all the way. Cut to 32 bits, 5000000000 would arrive as 705032704
    // and the size as 1705032704.
    EXPECT_EQ(added->modified, 5000000000);
    EXPECT_EQ(added->size, 6000000000);
    EXPECT_EQ(text(added->title), L"From Import");
}

TEST_F(AddMusic, OwnerTagAndCurrentFilterShapeWhatTheListenerHears) {
    musicfiles::makeMp3(dir.file("music/in.mp3"), {"In", "Shown", "Shown Album", "Shown Genre", "", "", ""});
    musicfiles::makeMp3(dir.file("music/out-song.mp3"), {"Out", "Unseen", "Unseen Album", "Unseen Genre", "", "", ""});
    RecordingListener heard;
    // Unlike the fixture's engine this one has the last argument set, and its songs are expected
    // to carry a pointer back to it in the engine field.
    Engine device(&heard, false, true);
    std::unique_ptr<SongFilter> filter = pathFilter(L"in.mp3");
    // This is the filter for what is shown, not the add filter: both songs enter the library, and
    // the one it does not match is hidden. "in.mp3" is no part of "out-song.mp3", so exactly one
    // song matches.
    device.setFilter(filter.get());
    ASSERT_TRUE(MusicAdder(device).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr, nullptr, nullptr,
            nullptr));
    ASSERT_EQ(device.songs.size(), 2u);
    for (Song* s : device.songs) EXPECT_EQ(s->getCustomField(SongCustomField::engine), &device);
    Song* hidden = device.getSong(widen(dir.file("music/out-song.mp3")));
    ASSERT_NE(hidden, nullptr);
    EXPECT_NE(hidden->flags & songHidden, 0u);
    EXPECT_TRUE(heard.saw(L"addArtist Shown"));
    EXPECT_TRUE(heard.saw(L"addAlbum Shown Album"));
    EXPECT_TRUE(heard.saw(L"addGenre Shown Genre"));
    EXPECT_FALSE(heard.saw(L"addArtist Unseen"));
    EXPECT_FALSE(heard.saw(L"addAlbum Unseen Album"));
    EXPECT_FALSE(heard.saw(L"addGenre Unseen Genre"));
    // The filter is declared after the engine and is destroyed first, so it is taken out here
    // before the engine could be left pointing at freed memory.
    device.setFilter(nullptr);
}

TEST(AddMusicHelpers, SmallFunctions) {
    bool empty = false;
    EXPECT_EQ(fix(L"  padded\t", L"x", empty), L"padded");
    EXPECT_FALSE(empty);
    // Text of nothing but white space counts as empty: the fallback is returned and the flag
    // raised, so a caller can tell a default from a real value.
    EXPECT_EQ(fix(L" \t ", L"Fallback", empty), L"Fallback");
    EXPECT_TRUE(empty);
    EXPECT_EQ(stripTrailingSlash(L"/a/b/"), L"/a/b");
    EXPECT_EQ(stripTrailingSlash(L"C:\\music\\"), L"C:\\music");
    // One slash is removed per call, so a doubled one leaves a slash behind. The case before shows
    // that a trailing backslash is removed too.
    EXPECT_EQ(stripTrailingSlash(L"/a//"), L"/a/");
    EXPECT_EQ(stripTrailingSlash(nullptr), L"");
    EXPECT_TRUE(isDirectory(L"/tmp"));
    EXPECT_FALSE(isDirectory(L"/nonexistent/folder"));
    EXPECT_FALSE(isDirectory(nullptr));
}

TEST(AddMusicHelpers, TagComparisons) {
    Engine engine(nullptr, false, false);
    Song song;
    // nameTagsDiffer measures an empty title tag against this name without its extension, so "07
    // Night" counts as unchanged and "Night" does not.
    song.fileName = L"07 Night.mp3";
    struct Case {
        const char* what;
        bool result;
        bool expected;
    };
    // The comparisons run while this table is being built, under the engine's initial artist sort;
    // the change of sort further down cannot affect them.
    const Case cases[] = {
        {"artist: empty tag against Various Artists", artistTagsDiffer(&engine, L"Various Artists", L""), false},
        {"artist: article and punctuation", artistTagsDiffer(&engine, L"The Beatles", L"Beatles!"), false},
        {"artist: other name", artistTagsDiffer(&engine, L"Abba", L"Queen"), true},
        {"album: case", albumTagsDiffer(L"Greatest Hits", L"greatest hits"), false},
        {"album: empty tag against Miscellaneous", albumTagsDiffer(L"Miscellaneous", L""), false},
        {"album: empty tag against a name", albumTagsDiffer(L"Hits", L""), true},
        {"genre: as album", genreTagsDiffer(L"Miscellaneous", L""), false},
        {"contributor: punctuation", contributorTagsDiffer(&engine, L"J. S. Bach", L"J S Bach"), false},
        {"contributor: empty", contributorTagsDiffer(&engine, L"Bach", L""), true},
        {"name: exact", nameTagsDiffer(&song, L"Night", L"night"), true},
        {"name: empty tag against the file name", nameTagsDiffer(&song, L"07 Night", L""), false},
        {"name: empty tag against a title", nameTagsDiffer(&song, L"Night", L""), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // With this sort the leading article counts, so two names that matched in the table apart from
    // punctuation now differ.
    engine.setArtistSort(1);
    EXPECT_TRUE(artistTagsDiffer(&engine, L"The Beatles", L"Beatles"));
    // Nothing is left of this name once the extension is gone. The title then falls back to
    // "Untitled", and an empty tag must agree with it or the song would look changed each time.
    Song bare;
    bare.fileName = L".mp3";
    EXPECT_FALSE(nameTagsDiffer(&bare, L"Untitled", L""));
}

TEST(AddMusicHelpers, CountingAndRemovingPlaylists) {
    RecordingListener listener;
    Engine engine(&listener, false, false);
    // A null path leaves the playlist without a file, which is what separates the two groups
    // counted below.
    auto add = [&](const wchar_t* path, int kind) {
        auto* playlist = new UserPlaylist();
        if (path != nullptr) playlist->setFullPath(path, true);
        playlist->kind = kind;
        engine.playlists.push_back(playlist);
    };
    add(L"/a.m3u", 0);
    add(L"/b.m3u", 3);
    add(nullptr, 0);
    add(nullptr, 5);
    add(nullptr, 2);
    // Starting from -1 shows that both counts are written and not added to.
    int fileBacked = -1;
    int saved = -1;
    countPlaylists(&engine, fileBacked, saved);
    // The two playlists with a path count as file backed whatever their kind. Of the three without
    // one, kinds 0 and 5 count as saved and kind 2 counts as neither, so it is the one left after
    // both removals.
    EXPECT_EQ(fileBacked, 2);
    EXPECT_EQ(saved, 2);
    EXPECT_TRUE(removePlaylists(&engine, true, nullptr));
    countPlaylists(&engine, fileBacked, saved);
    EXPECT_EQ(fileBacked, 0);
    EXPECT_EQ(saved, 2);
    EXPECT_TRUE(removePlaylists(&engine, false, nullptr));
    ASSERT_EQ(engine.playlists.size(), 1u);
    EXPECT_EQ(engine.playlists.front()->kind, 2);
}

TEST_F(AddMusic, QuietClientsGetALogLinePerAddedFile) {
    std::string path = dir.file("music/logged.mp3");
    musicfiles::makeMp3(path, {"Logged", "X", "Y", "Z", "", "", ""});
    // The log path is a global owning pointer. The old one is set aside, the copy made for this
    // test is freed with delete[], and the old one is put back, so later tests log where they did
    // before.
    wchar_t* previous = logFile;
    logFile = copyString(widen(dir.file("log.txt")).c_str());
    noPopups = true;
    MusicAdder(engine).addMusic(widen(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    noPopups = false;
    delete[] logFile;
    logFile = previous;
    qwtest::Bytes logged = qwtest::readFile(dir.file("log.txt"));
    EXPECT_NE(std::string(logged.begin(), logged.end()).find("Added: " + dir.file("music") + "/logged.mp3"),
              std::string::npos);
}

TEST_F(AddMusic, FilesWithUnreadableTagsAreAddedByFileNameWithALogLine) {
    // A known format whose tags no reader gets at, as an embedding program's
    // format may be; registered for the rest of this process.
    static qwtest::SuffixFormat unreadable(L"Unreadable", L".qwunread");
    // The global list keeps the bare pointer, which is why the format is static and outlives the
    // test. The search keeps a repeated run in one process from registering it twice.
    if (std::find(formats.begin(), formats.end(), &unreadable) == formats.end()) formats.push_back(&unreadable);
    // The second name has its suffix in capitals, so the claim on a file must ignore case.
    for (const char* name : {"Broken Song.qwunread", "Damaged Take.QWUNREAD"}) {
        std::string path = dir.file(std::string("music/") + name);
        musicfiles::makeParent(path);
        qwtest::writeFile(path, qwtest::Bytes(4000, 0x5A));
    }
    // Started before the add, so that the lines written during it are caught.
    qwtest::LogCapture log;
    EXPECT_TRUE(MusicAdder(engine).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr, nullptr, nullptr,
            nullptr));
    std::string logged = log.text();
    ASSERT_EQ(engine.songs.size(), 2u);
    for (const auto& [name, title] : {std::pair{"Broken Song.qwunread", L"Broken Song"},
                                      std::pair{"Damaged Take.QWUNREAD", L"Damaged Take"}}) {
        Song* s = song(dir.file(std::string("music/") + name));
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(text(s->title), title);
        EXPECT_EQ(artistName(s), L"Various Artists");
        EXPECT_EQ(text(s->album->name), L"Miscellaneous");
        EXPECT_NE(logged.find("Tags unreadable, added by file name: " + dir.file(std::string("music/") + name)),
                  std::string::npos)
            << logged;
    }
}

TEST_F(AddMusic, AFailedAddIsLoggedWithTheFullPath) {
    std::string path = dir.file("music/thrown.ogg");
    musicfiles::makeOgg(path, {"Thrown", "A", "B", "C", "", "", ""});
    class ThrowingImporter : public FileImporter {
    public:
        // Stands for any failure in the middle of an add. The exception must not leave addMusic:
        // the result is false, no half-filled song stays in the library, and the log names the
        // file.
        int64_t getDateAdded() override { throw std::runtime_error("no date"); }
        int64_t getLastModified() override { return 0; }
        int64_t getSize() override { return 0; }
        TagDecoder* getDecoder() override { return nullptr; }
    };
    ThrowingImporter importer;
    qwtest::LogCapture log;
    EXPECT_FALSE(MusicAdder(engine).addMusic(widen(path).c_str(), nullptr, nullptr, nullptr, &importer, nullptr));
    std::string logged = log.text();
    EXPECT_TRUE(engine.songs.empty());
    EXPECT_NE(logged.find("Exception adding " + path), std::string::npos) << logged;
}
