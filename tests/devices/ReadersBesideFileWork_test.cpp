// Work on a library's files (a device's refresh, tag fixes, file moves, the
// archive's lookups) holds the library in short holds only: at each gap
// between them the working thread holds nothing, and a reader on another
// thread is answered there, seeing the work half done.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/AutoTagFixes.h"
#include "devices/DeviceRegistry.h"
#include "devices/FileOrganizer.h"
#include "devices/disk/DiskDeviceManager.h"
#include "devices/disk/DiskThunk.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/EngineTestSupport.h"
#include "library/MusicFiles.h"
#include "library/model/AutoTagEdits.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/model/Song.h"
#include "library/scan/MusicAdder.h"
#include "library/scan/TagDecoder.h"
#include "services/NetService.h"
#include "support/RecordingListener.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
namespace fs = std::filesystem;

// Called at every gap of a work: counts the gaps where the working thread
// held the engine lock, and otherwise lets a reader on another thread in,
// noting what it read.
class GapReader {
public:
    explicit GapReader(std::function<std::wstring()> read) : read(std::move(read)) {}

    void operator()() {
        ++gaps;
        if (innerLock.ownedByThisThread() || innerLock.sharedByThisThread()) {
            ++heldAtGap;
            return;
        }
        std::thread reader([this] {
            SharedLockOn hold(innerLock, 0);
            seen.push_back(read());
        });
        reader.join();
    }
    // The hold a caller that holds nothing gives, with a gap after each.
    LibraryHold hold() {
        return [this](bool alone, const std::function<void()>& work) {
            MusicAdder::holdLibrary(alone, work);
            (*this)();
        };
    }

    int gaps = 0;
    int heldAtGap = 0;
    std::vector<std::wstring> seen;

private:
    std::function<std::wstring()> read;
};

struct OwnedRows {
    ~OwnedRows() {
        for (AutoTagEdits* row : list) delete row;
    }
    AutoTagsTableRow* add(const std::wstring& file, int field, const std::wstring& newValue) {
        auto* row = new AutoTagsTableRow();
        row->file = file;
        row->field = field;
        row->newValue = newValue;
        row->selected = true;
        list.push_back(row);
        return row;
    }
    std::vector<AutoTagEdits*> list;
};

class FileWork : public ::testing::Test {
protected:
    void SetUp() override { musicfiles::registerFormats(); }

    Song* addFile(const std::string& relative, const musicfiles::Tags& tags, int frequency) {
        const std::string path = dir.file("music/" + relative);
        musicfiles::makeMp3(path, tags, frequency);
        MusicAdder(engine).addMusic(qwtest::widen(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        return engine.getSong(qwtest::widen(path));
    }

    qwtest::TempDir dir;
    qwtest::QuietListener listener;
    Engine engine{&listener, false, false};
};

std::wstring number(size_t n) { return std::to_wstring(n); }

// Two files gone from a device of three: a reader at the first gap still
// finds three songs, and the refresh leaves one.
TEST_F(FileWork, ADeviceRefreshLetsReadersInBetweenItsHolds) {
    thunks.clear();
    managers.clear();
    devicesFolder = qwtest::widen(dir.file("devices"));
    initializeDiskDevices(nullptr);
    const std::string folder = dir.file("player");
    for (int i = 0; i < 3; ++i)
        musicfiles::makeMp3(folder + "/s" + std::to_string(i) + ".mp3",
                            {"Song " + std::to_string(i), "Ann", "Solo", "", "", std::to_string(i + 1), ""},
                            440 + 110 * i);
    DiskThunk* device = createDiskThunk(qwtest::widen(folder), L"P", false, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    device->refresh(nullptr);
    ASSERT_EQ(device->engine->songs.size(), 3u);

    fs::remove(folder + "/s0.mp3");
    fs::remove(folder + "/s1.mp3");
    Engine* library = device->engine;
    GapReader reader([&] { return number(library->songs.size()); });
    device->refresh(nullptr, std::ref(reader));
    EXPECT_EQ(device->engine->songs.size(), 1u);
    EXPECT_EQ(reader.heldAtGap, 0);
    ASSERT_GE(reader.seen.size(), 2u);
    EXPECT_EQ(reader.seen.front(), L"3") << "the reader was let in before the removals";
    EXPECT_EQ(reader.seen.back(), L"1");
    closeThunks(nullptr);
    devicesFolder.clear();
}

// A tag fix of two songs: at the gap before the first file is written the
// reader sees that song marked as being saved, and each song is unmarked
// after its save.
TEST_F(FileWork, TagFixesLetReadersInWhileTheFilesAreWritten) {
    Song* first = addFile("a.mp3", {"a", "Ann", "", "", "", "1", ""}, 440);
    Song* second = addFile("b.mp3", {"b", "Bob", "", "", "", "2", ""}, 550);
    OwnedRows rows;
    rows.add(first->getFull(), 3, L"First");
    rows.add(second->getFull(), 3, L"Second");
    GapReader reader([&] {
        std::wstring marks;
        for (const Song* song : {first, second}) marks += (song->flags & songLocked) != 0 ? L"L" : L"-";
        return marks;
    });
    std::vector<std::wstring> failed;
    std::vector<std::wstring> changed;
    ASSERT_TRUE(applyEditsInPieces(&engine, rows.list, failed, changed, nullptr, nullptr, reader.hold()));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(changed, (std::vector<std::wstring>{first->getFull(), second->getFull()}));
    EXPECT_EQ(reader.heldAtGap, 0);
    EXPECT_EQ(reader.seen, (std::vector<std::wstring>{L"--", L"L-", L"--", L"-L", L"--"}));
    for (const char* name : {"a.mp3", "b.mp3"}) {
        std::unique_ptr<TagWriter> writer(getTagWriter(qwtest::widen(dir.file("music/") + name).c_str(), false));
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->getName(), name[0] == 'a' ? L"First" : L"Second");
    }
}

// Two files moved: at the gap after the first move the reader finds the
// first song in its new folder and the second still in its old one.
TEST_F(FileWork, FileMovesLetReadersInBetweenTheRows) {
    Song* first = addFile("old/a.mp3", {"a", "Ann", "", "", "", "1", ""}, 440);
    Song* second = addFile("old/b.mp3", {"b", "Bob", "", "", "", "2", ""}, 550);
    const std::wstring moved = qwtest::widen(dir.file("music/new"));
    fs::create_directories(dir.file("music/new"));
    OwnedRows rows;
    rows.add(first->getFull(), 0, moved + L"/a.mp3");
    rows.add(second->getFull(), 0, moved + L"/b.mp3");
    GapReader reader([&] {
        std::wstring folders;
        for (const Song* song : {first, second}) folders += std::wstring(song->folder) == moved ? L"N" : L"O";
        return folders;
    });
    std::vector<std::wstring> failed;
    std::vector<std::wstring> changed;
    EXPECT_TRUE(organizeFilesInPieces(&engine, rows.list, false, true, failed, changed, nullptr, nullptr,
                                      reader.hold()));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(changed, (std::vector<std::wstring>{moved + L"/a.mp3", moved + L"/b.mp3"}));
    EXPECT_EQ(reader.heldAtGap, 0);
    EXPECT_EQ(reader.seen, (std::vector<std::wstring>{L"OO", L"NO", L"NN"}));
    EXPECT_TRUE(fs::exists(dir.file("music/new/b.mp3")));
    EXPECT_FALSE(fs::exists(dir.file("music/old"))) << "the emptied folder went";
}

// The archive read and each of its processed songs looked up in a hold of
// its own: a reader is let in after the read and after every lookup.
TEST_F(FileWork, TheArchivesLookupsLetReadersInBetweenThem) {
    Engine archived(nullptr, false, false);
    for (int i = 0; i < 3; ++i) {
        Song* song = enginetest::addSong(
            archived, {.fileName = L"s" + number(i) + L".mp3", .title = L"Song " + number(i), .artist = L"Ann"});
        song->fingerprint = new Fingerprint();
        song->flags |= songProcessed | songHasFingerprint;
    }
    ASSERT_TRUE(archived.save(qwtest::widen(dir.file("archive.qwlib")).c_str()));
    engine.setFile(qwtest::widen(dir.file("library.qwlib")).c_str());
    engine.archivePending = true;
    // Each lookup is refused at once: no exchange leaves the machine.
    const bool served = useServer.exchange(false);
    GapReader reader([&] { return number(engine.archive != nullptr ? engine.archive->songs.size() : 0); });
    engine.stuffArchiveInPieces(nullptr, std::ref(reader));
    useServer = served;
    ASSERT_NE(engine.archive, nullptr);
    EXPECT_EQ(reader.heldAtGap, 0);
    EXPECT_EQ(reader.seen, (std::vector<std::wstring>(4, L"3")));
}

}  // namespace
