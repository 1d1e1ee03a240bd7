// Finding a song's file again after a rename in its folder: its very file
// by its inode, else the one file no song holds that is the song's file by
// size and by digest or time, and no file at all where two would do or
// where only a look-alike is there.
#include <gtest/gtest.h>

#ifdef QW_SERVER_LIBRARY

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/scan/MusicAdder.h"
#include "server/RenamedFile.h"
#include "services/Jobs.h"
#include "tags/FileDigest.h"
#include "tests/library/EngineTestSupport.h"
#include "tests/library/MusicFiles.h"

namespace {

namespace fs = std::filesystem;
using qwtest::widen;

constexpr const char* songTime = "2031-03-04 05:06";
constexpr const char* laterTime = "2032-01-01 00:00";

// Two songs of one length (so of one size) and one time, in one folder of
// a library of their own.
struct Library {
    Library() {
        musicfiles::registerFormats();
        for (const auto& [name, frequency] : {std::pair{"a.mp3", 440}, std::pair{"b.mp3", 660}}) {
            musicfiles::makeMp3(file(name), {name, "X", "Y", "Z", "", "", ""}, frequency);
            musicfiles::setFileTime(file(name), songTime);
        }
        EXPECT_EQ(fs::file_size(file("a.mp3")), fs::file_size(file("b.mp3")));
        EXPECT_TRUE(Quillwater::MusicAdder(engine).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr,
                                                            nullptr, nullptr, nullptr));
        EXPECT_EQ(engine.songs.size(), 2u);
    }

    std::string file(const std::string& name) const { return dir.file("music/" + name); }

    // The song of a.mp3 keeps the digests of its file, as after a lookup.
    void keepDigests() {
        uint8_t whole[Quillwater::Song::digestSize];
        uint8_t audio[Quillwater::Song::digestSize];
        const int bits = Quillwater::generateSHA1(widen(file("a.mp3")), whole, audio);
        EXPECT_EQ(bits, 3);
        storeDigests(engine.getSong(widen(file("a.mp3"))), whole, audio, bits);
    }

    // The name of the file found for a.mp3's song.
    std::string found() {
        const std::wstring path = findRenamedFile(engine, widen(file("a.mp3")));
        return path.empty() ? "(none)" : fs::path(path).filename().string();
    }

    qwtest::TempDir dir;
    enginetest::RecordingListener listener;
    Quillwater::Engine engine{&listener, false, false};
};

TEST(RenamedFile, TheOneFileThatIsTheSongIsFoundAndNoOther) {
    struct Case {
        const char* what;
        bool digests;  // the song keeps the digests of its file
        std::function<void(Library&)> change;
        const char* expected;
        // Read from a cache, which keeps the size and the second alone: its
        // inode is not known.
        bool fromCache = false;
    };
    auto rename = [](Library& at) { fs::rename(at.file("a.mp3"), at.file("x.mp3")); };
    const Case cases[] = {
        {"renamed", false, rename, "x.mp3"},
        {"renamed, found by its digest although its time changed", true,
         [&](Library& at) {
             rename(at);
             musicfiles::setFileTime(at.file("x.mp3"), laterTime);
         },
         "x.mp3"},
        {"renamed and its time changed: maybe another file", false,
         [&](Library& at) {
             rename(at);
             musicfiles::setFileTime(at.file("x.mp3"), laterTime);
         },
         "(none)"},
        {"renamed, with a copy beside it: its very file is told by its inode", false,
         [&](Library& at) {
             rename(at);
             fs::copy_file(at.file("x.mp3"), at.file("y.mp3"));
             musicfiles::setFileTime(at.file("y.mp3"), songTime);
         },
         "x.mp3"},
        {"renamed, with a copy beside it, its inode unknown: two would do", false,
         [&](Library& at) {
             rename(at);
             fs::copy_file(at.file("x.mp3"), at.file("y.mp3"));
             musicfiles::setFileTime(at.file("y.mp3"), songTime);
         },
         "(none)", true},
        {"deleted: the other song's file of its size and time is held", false,
         [](Library& at) { fs::remove(at.file("a.mp3")); }, "(none)"},
        {"deleted: a new file of its size and time holds other audio", true,
         [](Library& at) {
             fs::remove(at.file("a.mp3"));
             fs::copy_file(at.file("b.mp3"), at.file("x.mp3"));
             musicfiles::setFileTime(at.file("x.mp3"), songTime);
         },
         "(none)"},
        {"deleted, while the other song's file of its size and time was renamed", false,
         [](Library& at) {
             fs::remove(at.file("a.mp3"));
             fs::rename(at.file("b.mp3"), at.file("x.mp3"));
         },
         "(none)"},
        {"swapped names with the other song's file, which its song no longer holds", false,
         [](Library& at) {
             fs::rename(at.file("a.mp3"), at.file("x.mp3"));
             fs::rename(at.file("b.mp3"), at.file("a.mp3"));
             fs::rename(at.file("x.mp3"), at.file("b.mp3"));
         },
         "b.mp3"},
        {"renamed to a name no format reads", false,
         [](Library& at) { fs::rename(at.file("a.mp3"), at.file("x.txt")); }, "(none)"},
        {"its folder is gone", false, [](Library& at) { fs::remove_all(at.dir.file("music")); }, "(none)"},
    };
    for (const Case& c : cases) {
        Library library;
        if (c.digests) library.keepDigests();
        if (c.fromCache) {
            Quillwater::Song* song = library.engine.getSong(widen(library.file("a.mp3")));
            Quillwater::FileIdentity recorded;
            recorded.size = song->size;
            recorded.seconds = song->modified;
            song->setFileIdentity(recorded);
        }
        c.change(library);
        EXPECT_EQ(library.found(), c.expected) << c.what;
        // Where several files would do, they are noted for the refresh's report.
        const std::vector<AmbiguousRename> noted = takeAmbiguousRenames();
        if (std::string(c.what).find("two would do") != std::string::npos) {
            ASSERT_EQ(noted.size(), 1u);
            EXPECT_EQ(noted[0].oldPath, widen(library.file("a.mp3")));
            std::vector<std::wstring> alike = noted[0].alike;
            std::sort(alike.begin(), alike.end());
            EXPECT_EQ(alike, (std::vector<std::wstring>{widen(library.file("x.mp3")), widen(library.file("y.mp3"))}));
        } else {
            EXPECT_TRUE(noted.empty()) << c.what;
        }
        // A path the library holds no song at finds nothing.
        EXPECT_TRUE(findRenamedFile(library.engine, widen(library.file("nosuch.mp3"))).empty()) << c.what;
    }
}

}  // namespace

#endif
