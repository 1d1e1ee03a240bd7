// Disk devices: folders and mounted players with a library of their own,
// their records, scans, and songs and playlists published to them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <chrono>
#include <map>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <thread>

#include "devices/DeviceRecord.h"
#include "devices/DeviceRegistry.h"
#include "devices/disk/DiskDeviceManager.h"
#include "devices/disk/DiskThunk.h"
#include "foundation/DataStream.h"
#include "foundation/WideText.h"
#include "library/EngineTestSupport.h"
#include "library/MusicFiles.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "support/LogCapture.h"
#include "support/RecordingListener.h"
#include "support/TestSupport.h"
#include "library/scan/MusicAdder.h"

namespace {

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::widen;
namespace fs = std::filesystem;

std::string narrow(const std::wstring& text) { return squash(text.c_str()); }

// Notes every device the scans tell about.
class DeviceListener : public qwtest::QuietListener {
public:
    void removeDevice(DeviceThunk* device, void*) override { removed.push_back(device); }
    std::vector<DeviceThunk*> removed;
};

class DiskDevices : public ::testing::Test {
protected:
    // The formats come first because adding music needs them to read tags. initializeDiskDevices
    // follows managers.clear(), which would otherwise drop the disk manager again.
    void SetUp() override {
        musicfiles::registerFormats();
        thunks.clear();
        managers.clear();
        thunkCounter = 0;
        devicesFolder = widen(dir.file("devices"));
        initializeDiskDevices(nullptr);
    }
    // Closing may still write records and libraries, so the devices folder keeps its name until
    // that is done. The listener and the temporary folder are members and are still there.
    void TearDown() override {
        closeThunks(nullptr);
        devicesFolder.clear();
        thunkCounter = 0;
    }

    // Makes the folder as well as naming it, since a device is created on a root that exists.
    std::string root(const std::string& name) {
        fs::create_directories(dir.file(name));
        return dir.file(name);
    }

    // A main library holding real files of the three encoders.
    Song* addMusic(const std::string& relative, const musicfiles::Tags& tags, int frequency) {
        const std::string path = dir.file("music/" + relative);
        if (relative.ends_with(".mp3")) musicfiles::makeMp3(path, tags, frequency);
        if (relative.ends_with(".ogg")) musicfiles::makeOgg(path, tags, frequency);
        if (relative.ends_with(".flac")) musicfiles::makeFlac(path, tags, frequency);
        MusicAdder(main).addMusic(widen(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        return main.getSong(widen(path));
    }

    // A folder device that stores no analysis beside what it is given.
    DiskThunk* publishingDevice(const std::string& folder) {
        // Answers null when no device was made; callers check that themselves.
        DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
        if (device != nullptr) device->setStoreAnalysisOnPublish(false);
        return device;
    }

    // Publishes the song on a thread of its own while a reader holds the
    // library, running `beside` meanwhile; the library must not change
    // before the reader goes. The copy the publish answered.
    Song* publishBesideAReader(DiskThunk* device, Song* song, const std::function<void()>& beside) {
        Song* copy = nullptr;
        // Held in an optional so the lock can be let go in the middle of the function.
        std::optional<SharedLockOn> reader(std::in_place, innerLock, 1);
        std::thread publisher([&] { copy = device->publish(song, &listener, nullptr); });
        beside();
        EXPECT_TRUE(device->engine->songs.empty()) << "the library changed under a reader's hold";
        // Must come before the join: the publisher waits for this hold to end, and joining first
        // would leave each thread waiting for the other.
        reader.reset();
        publisher.join();
        return copy;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // library goes before the listener it was given.
    qwtest::TempDir dir;
    DeviceListener listener;
    Engine main{&listener, false, true};
};

// Takes the manager's data alone, without the version and manager id that the registry writes in
// front. It also clears the device's changed flag.
Bytes recordBytes(DiskThunk& device) {
    BufferDataOutput out;
    device.saveThunk(out);
    return qwtest::bytesOf(out);
}

// Goes straight to the disk manager with the bytes that follow the registry's own header. The
// caller owns the result, which is null for data that cannot be read.
DiskThunk* readRecord(const Bytes& bytes) {
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    return static_cast<DiskThunk*>(diskManager.loadThunk(L"thunk1", in));
}

// ---- manager data ----

TEST_F(DiskDevices, RecordOfEveryVersionReadsBack) {
    DiskThunk written(&diskManager, L"thunk1");
    // These values differ from the defaults, so a field that was dropped or read in the wrong
    // order would show up. The empty playlist pattern is the odd one: it comes back as the
    // default.
    written.driveId = -5;
    written.storeAnalysis = false;
    written.kind = DiskThunk::iPod;
    written.songPattern = L"%name.%ext";
    written.playlistPattern = L"";
    written.displayName = L"Player";
    written.root = L"/media/player/";
    written.changed = true;
    const Bytes five = recordBytes(written);
    EXPECT_FALSE(written.changed);
    // The first byte of the manager's data is a layout number of its own, apart from the record
    // version the registry writes.
    EXPECT_EQ(five[0], 5);

    std::unique_ptr<DiskThunk> back(readRecord(five));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->driveId, -5);
    EXPECT_FALSE(back->storeAnalysis);
    EXPECT_EQ(back->kind, DiskThunk::iPod);
    EXPECT_EQ(back->songPattern, L"%name.%ext");
    EXPECT_EQ(back->playlistPattern, DiskThunk::defaultPlaylistPattern) << "an empty pattern is absent";
    EXPECT_EQ(back->displayName, L"Player");
    EXPECT_EQ(back->root, L"/media/player/");
    // Reading values other than the defaults leaves the device marked as changed. The version 1
    // record below, with nothing but an empty text, does not.
    EXPECT_TRUE(back->changed);
    EXPECT_FALSE(back->active);
    EXPECT_EQ(back->engine, nullptr);

    // Older layouts: the leading fields of version 5 drop off one by one.
    BufferDataOutput two;
    // Version 2 holds two texts, the display name and the root. The kind, the song pattern and the
    // storing of analysis have to fall back to their defaults.
    two.writeUnsignedByte(2);
    two.writeUTF(L"Old");
    two.writeUTF(L"/media/old/");
    std::unique_ptr<DiskThunk> old(readRecord(qwtest::bytesOf(two)));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->displayName, L"Old");
    EXPECT_EQ(old->root, L"/media/old/");
    EXPECT_EQ(old->kind, DiskThunk::plainFolder);
    EXPECT_EQ(old->songPattern, DiskThunk::defaultSongPattern);
    EXPECT_TRUE(old->storeAnalysis);

    BufferDataOutput one;
    // Version 1 is down to a single text, the root, left empty here.
    one.writeUnsignedByte(1);
    one.writeUTF(L"");
    std::unique_ptr<DiskThunk> bare(readRecord(qwtest::bytesOf(one)));
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->root.empty());
    EXPECT_FALSE(bare->changed) << "nothing but defaults was read";

    // The neighbours of the accepted range 1 to 5, on an otherwise complete record, so the number
    // alone causes the refusal.
    for (int version : {0, 6}) {
        Bytes other = five;
        other[0] = static_cast<unsigned char>(version);
        EXPECT_EQ(readRecord(other), nullptr) << version;
    }
    // Takes three bytes off the end, so the last text, the root, is shorter than its length says.
    Bytes cut(five.begin(), five.end() - 3);
    EXPECT_EQ(readRecord(cut), nullptr) << "a record cut short";
}

TEST_F(DiskDevices, MatchingWithoutVolumeInformation) {
    DiskThunk device(&diskManager, L"thunk1");
    device.displayName = L"My Player";
    int32_t driveId = 7;
    // driveId starts at 7 to show that it is overwritten with 0 and not merely left alone.
    EXPECT_EQ(getDriveInfo(L"/", driveId), L"Disk");
    EXPECT_EQ(driveId, 0);
    // The names differ, "Disk" against "My Player", and the match still holds because neither side
    // has an id to compare.
    EXPECT_TRUE(device.matches(L"Disk", 0)) << "no volume information on either side";
    device.driveId = 12;
    // Equal ids settle it, whatever the name says.
    EXPECT_TRUE(device.matches(L"x", 12));
    // Two different ids settle it the other way, even though the name is the same.
    EXPECT_FALSE(device.matches(L"My Player", 13));
    // With an id on one side only, the name decides: "Disk" is not this device, and the next
    // line's "My Player" is.
    EXPECT_FALSE(device.matches(L"Disk", 0));
    EXPECT_TRUE(device.matches(L"My Player", 0));
}

// ---- creating devices ----

TEST_F(DiskDevices, NewFolderDeviceKeepsItsLibraryInTheDevicesFolder) {
    const std::string folder = root("stick");
    // The third argument asks only for devices that carry a library on their root. The refusal
    // must leave nothing in thunks and use up no name, as the thunk1 below shows.
    EXPECT_EQ(createDiskThunk(widen(folder), L"Stick", true, &listener, false, nullptr), nullptr)
        << "no library on the root, and only such devices were asked for";
    EXPECT_TRUE(thunks.empty());
    DiskThunk* device = createDiskThunk(widen(folder), L"Stick", false, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    // The root gets a closing slash that the given folder did not have. Paths on the device are
    // built by appending to it.
    EXPECT_EQ(device->root, widen(folder) + L"/");
    EXPECT_EQ(device->name, L"thunk1");
    EXPECT_TRUE(device->active);
    EXPECT_FALSE(device->embedded);
    EXPECT_EQ(device->getName(), L"Stick (" + widen(folder) + L"/)");
    EXPECT_EQ(device->getIcon(), "diskdevice");
    EXPECT_TRUE(device->supportsNewPlaylists());
    EXPECT_EQ(device->songPattern, L"Music/%artist/%album/%0t - %name.%ext");
    EXPECT_EQ(device->playlistPattern, L"Playlist/%name.m3u");
    // Creating the device writes its descriptor at once; the library is open in memory under the
    // path checked below.
    EXPECT_TRUE(fs::exists(dir.file("devices/thunk1.bin")));
    ASSERT_NE(device->engine, nullptr);
    EXPECT_EQ(narrow(device->engine->file), dir.file("devices/thunk1.qwlib"));
    ASSERT_EQ(thunks.size(), 1u);
    EXPECT_EQ(getDevice(device->engine), device);
}

TEST_F(DiskDevices, PlayerWithAnIPodLayoutTakesNoPublishing) {
    const std::string folder = root("ipod");
    // This folder is what marks the root as a player of the iPod kind.
    fs::create_directories(folder + "/iPod_Control");
    DiskThunk* device = createDiskThunk(widen(folder), L"Pod", false, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->kind, DiskThunk::iPod);
    EXPECT_EQ(device->getIcon(), "ipod");
    EXPECT_FALSE(device->supportsNewPlaylists());
    // The path lies outside the device, so it is the kind of the player that refuses it.
    EXPECT_FALSE(device->acceptsPublish(widen(dir.file("elsewhere.mp3"))));
    EXPECT_FALSE(device->engine->restrictAlbumsToDirectories);

    // Asked all the same, it refuses: nothing is written into the player's layout.
    Song* song = addMusic("a.mp3", {"One", "Abba", "Gold", "Rock", "", "1", ""}, 440);
    ASSERT_NE(song, nullptr);
    EXPECT_FALSE(device->acceptsPublish(song));
    // Asked through both ways of publishing, by song and by path, since each has to check for
    // itself.
    EXPECT_EQ(device->publish(song, &listener, nullptr), nullptr);
    EXPECT_EQ(device->publish(song->getFull(), &listener, nullptr), nullptr);
    // Counts every entry below the root: the one found is the iPod_Control folder made above.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator()), 1);
    EXPECT_TRUE(device->engine->songs.empty());
}

TEST_F(DiskDevices, LibraryOnTheRootMovesWithTheMountPoint) {
    const std::string mountedAt = root("b");
    {
        // Written in a block of its own, so this library is gone before the device reads the file.
        Engine written(nullptr, false, true);
        enginetest::NewSong first;
        first.folder = L"/media/a/Music/X";
        first.fileName = L"1.mp3";
        enginetest::addSong(written, first);
        enginetest::NewSong second = first;
        second.fileName = L"2.mp3";
        enginetest::addSong(written, second);
        enginetest::NewSong top = first;
        // A song directly on the root is the edge case of the move: its folder "/media/a" lacks
        // the slash that the recorded root "/media/a/" has.
        top.folder = L"/media/a";
        top.fileName = L"top.mp3";
        enginetest::addSong(written, top);
        auto* playlist = new UserPlaylist();
        playlist->setFullPath(L"/media/a/Playlist/p.m3u", true);
        written.playlists.push_back(playlist);
        // The old root is recorded here, inside the library. Comparing it with the present mount
        // point is what shows that the paths must move.
        DiskThunk record(&diskManager, L"internal");
        record.root = L"/media/a/";
        record.songPattern = L"%name.%ext";
        written.diskSettings = &record;
        ASSERT_TRUE(written.save(widen(mountedAt + "/autoload.qwlib").c_str()));
        // The record was declared after the library and is destroyed before it, so the library
        // must not keep the pointer.
        written.diskSettings = nullptr;
    }
    DiskThunk* device = createDiskThunk(widen(mountedAt), L"Moved", true, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->embedded);
    EXPECT_FALSE(fs::exists(dir.file("devices/thunk1.bin"))) << "its record lives in the library";
    EXPECT_EQ(device->engine->diskSettings, device);
    // Proof that the settings came from the library, since this is not the pattern a new device
    // gets.
    EXPECT_EQ(device->songPattern, L"%name.%ext");
    // The name given by the caller is used; the saved record was given none.
    EXPECT_EQ(device->displayName, L"Moved");
    const std::wstring newRoot = widen(mountedAt) + L"/";
    EXPECT_EQ(device->root, newRoot);
    // The new root differs from the one in the library, so the settings have to be written out
    // again.
    EXPECT_TRUE(device->changed);
    ASSERT_EQ(device->engine->songs.size(), 3u);
    std::vector<std::wstring> paths;
    for (Song* song : device->engine->songs) paths.push_back(song->getFull());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::wstring>{newRoot + L"Music/X/1.mp3", newRoot + L"Music/X/2.mp3",
                                                 newRoot + L"top.mp3"}));
    Song* one = device->engine->getSong(newRoot + L"Music/X/1.mp3");
    Song* two = device->engine->getSong(newRoot + L"Music/X/2.mp3");
    ASSERT_TRUE(one && two);
    // Compares pointers and not text. Songs of one folder share a single string, and the move has
    // to keep it that way instead of giving each song its own.
    EXPECT_EQ(one->folder, two->folder) << "one folder text, shared";
    ASSERT_EQ(device->engine->playlists.size(), 1u);
    EXPECT_EQ(std::wstring(device->engine->playlists[0]->fullPath), newRoot + L"Playlist/p.m3u");
    EXPECT_NE(device->engine->getSongByFile((newRoot + L"Music/X").c_str(), L"2.mp3"), nullptr)
        << "the songs are sorted again";

    // The moved settings are written into the library on the device.
    device->engine->setDirty(false);
    device->flushEngine();
    // Read by the plain library loader, without a device, so what is checked is the file and not
    // the state in memory.
    std::unique_ptr<Engine> again(loadEngine(widen(mountedAt + "/autoload.qwlib").c_str(), false, true, nullptr,
                                             nullptr));
    ASSERT_NE(again, nullptr);
    auto* saved = dynamic_cast<DiskThunk*>(again->diskSettings);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->root, newRoot);
    // The settings read with a library are deleted by hand here.
    delete saved;
}

TEST_F(DiskDevices, UnreadableLibraryOnTheRoot) {
    const std::string folder = root("broken");
    // The file has the right name and the wrong content. Asked only for libraries on the root, the
    // answer is no device.
    qwtest::writeFile(folder + "/autoload.qwlib", std::string("not a library"));
    EXPECT_EQ(createDiskThunk(widen(folder), L"B", true, &listener, false, nullptr), nullptr);
    EXPECT_TRUE(thunks.empty());
    DiskThunk* device = createDiskThunk(widen(folder), L"B", false, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    // Without that restriction a device is made all the same, with an empty library of its own in
    // the devices folder.
    EXPECT_FALSE(device->embedded);
    EXPECT_TRUE(device->engine->songs.empty());
}

// ---- publishing ----

TEST_F(DiskDevices, SongsOfEveryFormatPublishToTheDeviceAndBack) {
    Song* mp3 = addMusic("a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    Song* ogg = addMusic("b.ogg", {"Two", "Abba", "Gold", "", "", "2", ""}, 550);
    Song* flac = addMusic("c.flac", {"Three", "Bee", "Best", "", "", "3", ""}, 660);
    ASSERT_TRUE(mp3 && ogg && flac);
    // A root whose own name is not a clean file name is used as it is.
    const std::string folder = root(" My  Player.");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    device->setStoreAnalysisOnPublish(false);

    struct Case {
        Song* song;
        std::string expected;
    };
    const Case cases[] = {{mp3, "Music/Abba/Gold/01 - One.mp3"},
                          {ogg, "Music/Abba/Gold/02 - Two.ogg"},
                          {flac, "Music/Bee/Best/03 - Three.flac"}};
    for (const Case& c : cases) {
        // Asked first, as a client would; a refusal here would mean that the check and the
        // publishing disagree.
        ASSERT_TRUE(device->acceptsPublish(c.song));
        Song* copy = device->publish(c.song, &listener, nullptr);
        ASSERT_NE(copy, nullptr) << c.expected;
        EXPECT_EQ(narrow(copy->getFull()), folder + "/" + c.expected);
        // The copy must equal its source byte for byte, tags included.
        EXPECT_EQ(qwtest::readFile(folder + "/" + c.expected), qwtest::readFile(narrow(c.song->getFull())));
        EXPECT_EQ(std::wstring(copy->title), std::wstring(c.song->title));
        // Compares the Song pointer: publishing again must not make a second entry, and the count
        // of 3 below confirms it.
        EXPECT_EQ(device->publish(c.song, &listener, nullptr), copy) << "published again: the same song";
    }
    EXPECT_EQ(device->engine->songs.size(), 3u);

    // A file from outside the library, named from its own tags.
    const std::string loose = dir.file("loose/d.mp3");
    // Made outside the music folder and not added to the main library, so no Song exists for it
    // and the name has to come from reading the file.
    musicfiles::makeMp3(loose, {"Four", "Cat", "Solo", "", "", "4", ""}, 770);
    ASSERT_TRUE(device->acceptsPublish(widen(loose)));
    Song* fromFile = device->publish(widen(loose), &listener, nullptr);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(narrow(fromFile->getFull()), folder + "/Music/Cat/Solo/04 - Four.mp3");

    // A file already on the device, in any case, is not published onto it.
    std::wstring upper = widen(folder);
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_FALSE(device->acceptsPublish(upper + L"/Music/x.mp3"));

    // Back from the device: its library is written and read again.
    const std::wstring cache = device->engine->file;
    device->close(false, false, nullptr);
    EXPECT_FALSE(device->active);
    device->loadEngine(&listener, nullptr);
    ASSERT_NE(device->engine, nullptr);
    EXPECT_EQ(device->engine->file, cache);
    // The three songs of the cases and the loose file, read back from the library that closing
    // wrote.
    EXPECT_EQ(device->engine->songs.size(), 4u);
    EXPECT_NE(device->engine->getSong(widen(folder + "/Music/Bee/Best/03 - Three.flac")), nullptr);
}

// Every file under the folder with its bytes, by path below the folder.
std::map<std::string, Bytes> filesUnder(const std::string& folder) {
    // Regular files alone are listed. An empty folder left behind by a publish would not show
    // here, so tests that care about folders check them separately.
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = qwtest::readFile(entry.path().string());
    return files;
}

// A tag fix that keeps the file's size: same-length text in place, and a new time.
void fixTagInPlace(const std::string& path, const std::string& from, const std::string& to, time_t when) {
    Bytes bytes = qwtest::readFile(path);
    std::string text(bytes.begin(), bytes.end());
    // Replaces the first occurrence and no other, so the text has to be one that does not appear
    // earlier in the file.
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path;
    // A different length would shift everything after the tag and change the size that the callers
    // rely on. A failed check leaves just this helper, not the test that called it.
    ASSERT_EQ(from.size(), to.size());
    text.replace(at, to.size(), to);
    qwtest::writeFile(path, text);
    // Set last, because writing the file gives it a new time.
    qwtest::setModificationTime(path, when);
}

// Sets a tag with mutagen, as another tagger would save it.
void setTag(const std::string& path, const std::string& key, const std::string& value) {
    // Path, key and value travel as one text, parted by line breaks. At most two splits are made,
    // so a value may itself contain line breaks. With easy=True the formats share plain key names
    // such as "genre".
    const qwtest::CommandResult result = qwtest::runPython(
        "import sys, mutagen\n"
        "path, key, value = open(sys.argv[1], encoding='utf-8').read().split('\\n', 2)\n"
        "f = mutagen.File(path, easy=True)\n"
        "f[key] = [value]\n"
        "f.save()\n",
        path + "\n" + key + "\n" + value);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// The copy is made with the engine lock let go; the device's library
// learns of it only under the lock held alone, never beside a reader.
TEST_F(DiskDevices, APublishedCopyJoinsTheLibraryOnlyOnceNoReaderHoldsTheLock) {
    Song* song = addMusic("a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    const std::string folder = root("Held");
    DiskThunk* device = publishingDevice(folder);
    ASSERT_TRUE(song != nullptr && device != nullptr);
    // Worked out beforehand from the default pattern, so that the other thread can watch for the
    // copy.
    const std::string copyPath = folder + "/Music/Abba/Gold/01 - One.mp3";

    Song* copy = publishBesideAReader(device, song, [&] {
        // The copy lands on the device first; the library may take it only
        // after the reader has gone.
        for (int waited = 0; waited < 6000 && !fs::exists(copyPath); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The wait above gives up after 6000 turns of 10 ms, about a minute, so this tells a copy
        // that did not come from one that was slow.
        EXPECT_TRUE(fs::exists(copyPath));
        // The publisher now asks for the lock alone: the reader still has it.
        while (innerLock.writersWaiting() == 0) std::this_thread::yield();
    });
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(narrow(copy->getFull()), copyPath);
    // The helper saw the library empty under the reader's hold, so the song joined after the lock
    // was let go.
    EXPECT_EQ(device->engine->songs.size(), 1u);
}

// The copy's tags are read with no lock held: while a reader holds the
// library; the library takes the song only once the reader has gone.
TEST_F(DiskDevices, APublishedCopyIsReadWhileAReaderHoldsTheLock) {
    Song* song = addMusic("a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    const std::string folder = root("Read");
    DiskThunk* device = publishingDevice(folder);
    ASSERT_TRUE(song != nullptr && device != nullptr);
    // Puts the copy straight into the root. An inotify watch covers one folder and not those below
    // it, so the default pattern's subfolders would go unseen.
    device->songPattern = L"%name.%ext";
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Set before the publishing starts, or the event could be missed. IN_CLOSE_NOWRITE reports the
    // closing of a file that was opened for reading only, so the end of the writing is not
    // mistaken for the reading of the tags.
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CLOSE_NOWRITE), 0);

    Song* copy = publishBesideAReader(device, song, [&] {
        // Read under the lock, the copy would wait for the reader forever.
        EXPECT_TRUE(qwtest::closedAfterReading(watch, {"One.mp3"}, std::chrono::seconds(60)))
            << "the copy was not read beside the reader";
    });
    // Closed before the checks that may leave the test early.
    close(watch);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(narrow(copy->getFull()), folder + "/One.mp3");
    // The title shows that the tags read beside the reader are those the library received.
    EXPECT_EQ(narrow(copy->title), "One");
    EXPECT_EQ(device->engine->songs.size(), 1u);
}

// The copy of a plan joins the library the plan was made for: a close
// between the plan and the copy (the client's natives take them under
// separate holds) neither frees that library under the copy nor sends the
// copy elsewhere.
TEST_F(DiskDevices, ACopyJoinsThePlannedLibraryThoughTheDeviceClosedMeanwhile) {
    Song* song = addMusic("a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    const std::string folder = root("Closing");
    DiskThunk* device = publishingDevice(folder);
    ASSERT_TRUE(song != nullptr && device != nullptr);
    // The plan fixes the target and takes a share of the device's library; nothing is copied yet.
    std::optional<DeviceThunk::PublishPlan> plan = device->planPublish(song);
    ASSERT_TRUE(plan.has_value());
    // A weak pointer, so the test can look at the library without keeping it alive itself.
    std::weak_ptr<Engine> planned = plan->library;
    ASSERT_EQ(planned.lock().get(), device->engine);

    // Drops the device's share. From here on, the plan alone holds the library.
    device->close(false, false, nullptr);
    ASSERT_EQ(device->engine, nullptr);
    ASSERT_FALSE(planned.expired()) << "the plan keeps its library";
    // Publishing by plan goes to the plan's library, although the device's own engine is null by
    // now.
    Song* copy = device->publish(*plan, &listener, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(narrow(plan->published), folder + "/Music/Abba/Gold/01 - One.mp3");
    EXPECT_EQ(planned.lock()->getSong(plan->published), copy);
    // The copy belongs to that library, so its pointer must not be used after this.
    plan.reset();
    EXPECT_TRUE(planned.expired()) << "freed with the plan's share";
}

TEST_F(DiskDevices, PublishingNeverReplacesAFileItDidNotWriteForTheSong) {
    // Two discs' first tracks, and two songs of one artist and title.
    Song* intro = addMusic("d1/01.mp3", {"Intro", "Ann", "Live", "Rock", "", "1", ""}, 440);
    Song* reprise = addMusic("d2/01.mp3", {"Reprise", "Ann", "Live", "Rock", "", "1", ""}, 550);
    Song* hello = addMusic("a/hello.mp3", {"Hello", "Ann", "Early", "Rock", "", "2", ""}, 660);
    Song* helloAgain = addMusic("b/hello.mp3", {"Hello", "Ann", "Late", "Rock", "", "5", ""}, 770);
    ASSERT_TRUE(intro && reprise && hello && helloAgain);
    const std::string folder = root("player");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    device->setStoreAnalysisOnPublish(false);
    // The user's own file stands where the first song would go.
    fs::create_directories(folder + "/Ann/Live");
    // Not even an MP3 file: a name counts as taken whatever stands under it.
    qwtest::writeFile(folder + "/Ann/Live/01.mp3", std::string("the user's own recording"));
    // And a recording of the user's that carries a song's tags.
    musicfiles::makeMp3(folder + "/Ann - Hello.mp3", {"Hello", "Ann", "Early", "Rock", "", "2", ""}, 880);
    const Bytes usersHello = qwtest::readFile(folder + "/Ann - Hello.mp3");
    // Kept to show at the end that publishing did not touch the files it copied from.
    const auto sources = filesUnder(dir.file("music"));

    struct Case {
        const wchar_t* pattern;
        Song* song;
        std::string expected;
    };
    // The first free number is taken in order. 01.mp3 is the user's, so intro gets "(2)" and
    // reprise, finding both in place, gets "(3)". The two Hello songs go the same way beside the
    // user's recording.
    const Case cases[] = {
        {L"%artist/%album/%0t.%ext", intro, "Ann/Live/01 (2).mp3"},
        {L"%artist/%album/%0t.%ext", reprise, "Ann/Live/01 (3).mp3"},
        {L"%artist - %name.%ext", hello, "Ann - Hello (2).mp3"},
        {L"%artist - %name.%ext", helloAgain, "Ann - Hello (3).mp3"},
    };
    // Starts with the user's two files and grows with each copy, so the comparison below also
    // catches a changed original or a stray file.
    std::map<std::string, Bytes> expected = {{"Ann/Live/01.mp3", qwtest::bytesOf("the user's own recording")},
                                             {"Ann - Hello.mp3", usersHello}};
    std::map<Song*, Song*> copies;
    // The first round writes the copies and the second has to find them again, under names that no
    // longer follow from the pattern alone.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expected);
            device->songPattern = c.pattern;
            Song* copy = device->publish(c.song, &listener, nullptr);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(narrow(copy->getFull()), folder + "/" + c.expected);
            // Published again, a song finds its own copy and nothing more is written.
            if (round == 0) copies[c.song] = copy;
            EXPECT_EQ(copies[c.song], copy);
            expected[c.expected] = qwtest::readFile(narrow(c.song->getFull()));
        }
        // Compares the whole tree, names and bytes, so a partial file left behind would fail the
        // test too.
        EXPECT_EQ(filesUnder(folder), expected);
        EXPECT_EQ(device->engine->songs.size(), 4u);
    }
    EXPECT_EQ(filesUnder(dir.file("music")), sources);
}

TEST_F(DiskDevices, ARepublishedSongReplacesItsOwnCopyOnlyWhenTheNewOneIsWhole) {
    const musicfiles::Tags tags = {"One", "Abba", "Gold", "Rock", "", "1", ""};
    Song* song = addMusic("a.mp3", tags, 440);
    ASSERT_NE(song, nullptr);
    const std::string source = narrow(song->getFull());
    const std::string folder = root("player");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    device->setStoreAnalysisOnPublish(false);
    device->songPattern = L"%name.%ext";
    // A fixed whole second, so the fix further down can be given a time that is certainly later.
    qwtest::setModificationTime(source, 1000000000);
    Song* copy = device->publish(song, &listener, nullptr);
    ASSERT_NE(copy, nullptr);
    const std::string target = folder + "/One.mp3";
    EXPECT_EQ(qwtest::readFile(target), qwtest::readFile(source));

    // A tag fix that keeps the size: the copy is stale and is replaced.
    const size_t size = qwtest::readFile(source).size();
    // "Rock" and "Jazz" have four letters each, so the size stays and the time moves on by 100
    // seconds.
    fixTagInPlace(source, "Rock", "Jazz", 1000000100);
    ASSERT_EQ(qwtest::readFile(source).size(), size);
    // The file is replaced but the Song stays the same object, so playlists that point at it keep
    // working.
    EXPECT_EQ(device->publish(song, &listener, nullptr), copy);
    const Bytes fixed = qwtest::readFile(source);
    EXPECT_EQ(filesUnder(folder), (std::map<std::string, Bytes>{{"One.mp3", fixed}}));
    // The copy takes over its source's modification time.
    EXPECT_EQ(qwtest::statOf(target).st_mtime, 1000000100);
    EXPECT_STREQ(copy->genre->name, L"Jazz") << "the device library follows its file";

    // A picture-sized tag: the new copy fails once a mebibyte of it is
    // written, and the old copy stays whole with nothing beside it.
    setTag(source, "composer", std::string(size_t{3} << 19, 'c'));
    ASSERT_GT(qwtest::readFile(source).size(), size_t{1} << 20);
    struct FailMidCopy : qwtest::QuietListener {
        // Cancels once any file in the folder has reached a mebibyte. The old copy is much
        // smaller, so that can only be the new one in the making, under whatever name it has.
        bool isCanceled(void*) override {
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file() && entry.file_size() >= size_t{1} << 20) return ++seen, true;
            return false;
        }
        std::string folder;
        int seen = 0;
    } failing;
    failing.folder = folder;
    EXPECT_EQ(device->publish(song, &failing, nullptr), nullptr);
    // Without this the test could pass because publishing failed for some earlier reason.
    EXPECT_GT(failing.seen, 0) << "the copy never got that far";
    EXPECT_EQ(filesUnder(folder), (std::map<std::string, Bytes>{{"One.mp3", fixed}}));

    // The cancelled attempt must leave nothing that stands in the way of the next one.
    EXPECT_EQ(device->publish(song, &listener, nullptr), copy);
    EXPECT_EQ(filesUnder(folder), (std::map<std::string, Bytes>{{"One.mp3", qwtest::readFile(source)}}));
}

// A copy that cannot take its place answers no song and the log says why:
// a folder the copy cannot be made in, an earlier copy of the song's that
// has a second name. What stood there stays as it was.
TEST_F(DiskDevices, APublishThatCannotPlaceItsCopySaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may mark a folder immutable";
    const musicfiles::Tags tags = {"One", "Abba", "Gold", "Rock", "", "1", ""};
    Song* song = addMusic("a.mp3", tags, 440);
    ASSERT_NE(song, nullptr);
    const std::string source = narrow(song->getFull());
    struct Case {
        const char* name;
        bool publishedBefore;  // then the source's tags are fixed, so the copy is replaced
        const char* arrange;   // on the device's folder "$d" and the copy "$f"
        std::string reason;    // after the user's words, with "$d" for the folder
    };
    // One case fails where the new copy would be made, the other where it would replace the old
    // one.
    const Case cases[] = {
        {"immutable folder", false, "chattr +i \"$d\"", "may not change its folder $d: it is marked immutable (chattr +i)"},
        {"copy with a second name", true, "ln \"$f\" \"$f.second\"",
         "may not replace a file that has 2 names (hard links): its other names would keep the old file"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case has a root of its own, so the linked copy of one is not met by the other.
        const std::string folder = root(std::string("player-") + (each.publishedBefore ? "linked" : "marked"));
        DiskThunk* device = publishingDevice(folder);
        ASSERT_NE(device, nullptr);
        device->songPattern = L"%name.%ext";
        const std::string target = folder + "/One.mp3";
        if (each.publishedBefore) {
            // The earlier copy has to exist before it can be given a second name.
            ASSERT_NE(device->publish(song, &listener, nullptr), nullptr);
            // Makes that copy stale. With nothing to replace, publishing would simply answer the
            // copy that is there.
            fixTagInPlace(source, "Rock", "Jazz", 1000000100);
        }
        // The names are set as shell variables d and f first, so the command in the table can use
        // them quoted.
        qwtest::mustRun("d=" + qwtest::shellQuoted(folder) + " f=" + qwtest::shellQuoted(target) + " && " + each.arrange);
        // Taken after the arranging, so the second name of the linked copy is part of what must
        // stay.
        const auto before = filesUnder(folder);
        qwtest::LogCapture log;
        EXPECT_EQ(device->publish(song, &listener, nullptr), nullptr);
        // Run before the checks for both cases, since an immutable folder could not be removed
        // with the temporary one. In the other case there is no mark to take off, and the result
        // is not looked at.
        qwtest::run("chattr -i " + qwtest::shellQuoted(folder));
        std::string reason = each.reason;
        // Puts the real folder in place of "$d", which appears in the first reason and not in the
        // second.
        if (const size_t at = reason.find("$d"); at != std::string::npos) reason.replace(at, 2, folder);
        EXPECT_NE(log.text().find("Not published: " + source + " as " + target + ": the server's user (root) " +
                                  reason + "."),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(filesUnder(folder), before);
    }
}

TEST_F(DiskDevices, SongsOfOneSizeSavedInTheSameSecondEachGetTheirOwnCopy) {
    // Two discs' first tracks, and a pattern that leaves the disc out.
    Song* first = addMusic("d1/01.mp3", {"Intro", "Ann", "Live", "Rock", "", "1", ""}, 440);
    Song* second = addMusic("d2/01.mp3", {"Outro", "Ann", "Live", "Rock", "", "1", ""}, 550);
    ASSERT_TRUE(first && second);
    const std::string one = narrow(first->getFull()), two = narrow(second->getFull());
    // A condition of the test: "Intro" and "Outro" are equally long, so the size cannot tell the
    // two files apart.
    ASSERT_EQ(qwtest::readFile(one).size(), qwtest::readFile(two).size());
    struct Case {
        const char* what;
        long firstNanoseconds, secondNanoseconds;
    };
    // In the second case the times lie at a quarter and three quarters of one second. They differ
    // only if the fraction is looked at.
    const Case cases[] = {{"the same time", 0, 0}, {"the same second", 250000000, 750000000}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qwtest::setModificationTime(one, 1000000000, c.firstNanoseconds);
        qwtest::setModificationTime(two, 1000000000, c.secondNanoseconds);
        // A fresh root for each case, so copies from the one before cannot be found again.
        const std::string folder = root("player" + std::to_string(++number));
        DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
        ASSERT_NE(device, nullptr);
        device->setStoreAnalysisOnPublish(false);
        device->songPattern = L"%artist/%album/%0t.%ext";
        Song* firstCopy = device->publish(first, &listener, nullptr);
        Song* secondCopy = device->publish(second, &listener, nullptr);
        ASSERT_TRUE(firstCopy && secondCopy);
        // If the second song took the first one's copy for its own, both titles would be the same.
        EXPECT_STREQ(firstCopy->title, L"Intro");
        EXPECT_STREQ(secondCopy->title, L"Outro");
        EXPECT_EQ(filesUnder(folder), (std::map<std::string, Bytes>{{"Ann/Live/01.mp3", qwtest::readFile(one)},
                                                                    {"Ann/Live/01 (2).mp3", qwtest::readFile(two)}}));
    }
}

TEST_F(DiskDevices, ARepublishedSongReplacesItsCopyAfterEveryKindOfTagFix) {
    struct Case {
        std::string title, extension;
        // Changes "Rock" to "Jazz" in the song's tag, keeping its size.
        void (*fixGenre)(const std::string& path);
    };
    const Case cases[] = {
        {"One", ".mp3", [](const std::string& path) { fixTagInPlace(path, "Rock", "Jazz", 1000000000); }},
        {"Two", ".flac",
         [](const std::string& path) {
             // metaflac rewrites the comment block. That the size stays the same is checked after
             // the fix and not taken for granted.
             qwtest::mustRun("metaflac --remove-tag=GENRE --set-tag=GENRE=Jazz " + qwtest::shellQuoted(path));
         }},
        {"Three", ".ogg", [](const std::string& path) { setTag(path, "genre", "Jazz"); }},
    };
    const std::string folder = root("player");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    device->setStoreAnalysisOnPublish(false);
    device->songPattern = L"%name.%ext";
    std::map<std::string, Bytes> expected;
    int frequency = 440;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + c.extension);
        // The frequency rises before it is used, so the three songs sound at 550, 660 and 770.
        Song* song = addMusic(c.title + c.extension, {c.title, "Ann", "Live", "Rock", "", "1", ""}, frequency += 110);
        ASSERT_NE(song, nullptr);
        const std::string source = narrow(song->getFull());
        qwtest::setModificationTime(source, 1000000000);
        Song* copy = device->publish(song, &listener, nullptr);
        ASSERT_NE(copy, nullptr);
        const std::string target = narrow(copy->getFull());

        // A fix saved keeping the file's size and time.
        const size_t size = qwtest::readFile(source).size();
        c.fixGenre(source);
        // Puts the old time back after the fix. Neither size nor time now shows the change, so it
        // has to be found in the content.
        qwtest::setModificationTime(source, 1000000000);
        ASSERT_EQ(qwtest::readFile(source).size(), size);
        // The same Song as before, with its file replaced, and no "(2)" beside it.
        EXPECT_EQ(device->publish(song, &listener, nullptr), copy);
        EXPECT_EQ(qwtest::readFile(target), qwtest::readFile(source));
        EXPECT_STREQ(copy->genre->name, L"Jazz");

        // A fix that grows the tag: an Ogg file's audio pages are numbered anew.
        setTag(source, "composer", std::string(9000, 'c'));
        // Now the source has another size as well, and its copy must still be known as the song's
        // own.
        EXPECT_EQ(device->publish(song, &listener, nullptr), copy);
        EXPECT_EQ(qwtest::readFile(target), qwtest::readFile(source));
        expected[c.title + c.extension] = qwtest::readFile(source);
    }
    // Three songs, each published three times, leave three files.
    EXPECT_EQ(filesUnder(folder), expected) << "no numbered copies beside them";
}

TEST_F(DiskDevices, CopiesTakeTheSourcesPermissionsLessTheUmask) {
    Song* song = addMusic("a.mp3", {"One", "Abba", "Gold", "Rock", "", "1", ""}, 440);
    ASSERT_NE(song, nullptr);
    const std::string folder = root("player");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    device->setStoreAnalysisOnPublish(false);
    struct Case {
        mode_t source, mask, copy;
    };
    // The mask's bits are taken from the source's: 0666 under 077 leaves 0600, while 0640 under
    // 022 stays 0640 because the mask names no bit that is set.
    const Case cases[] = {{0644, 022, 0644}, {0664, 002, 0664}, {0640, 022, 0640}, {0666, 077, 0600}, {0755, 022, 0755}};
    int number = 0;
    for (const Case& c : cases) {
        fs::permissions(narrow(song->getFull()), static_cast<fs::perms>(c.source));
        // Numbers the names "One 1.mp3", "One 2.mp3" and so on, so each case writes a new file
        // instead of finding the last copy.
        device->songPattern = L"%name " + std::to_wstring(++number) + L".%ext";
        // The umask belongs to the whole process, so it is changed just around the publishing and
        // put back before a check can leave the test.
        const mode_t old = umask(c.mask);
        Song* copy = device->publish(song, &listener, nullptr);
        umask(old);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(qwtest::statOf(narrow(copy->getFull())).st_mode & 07777, c.copy) << std::oct << c.source;
    }
}

TEST_F(DiskDevices, PatternThatCannotBeFilledPublishesNothing) {
    Song* mp3 = addMusic("a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    ASSERT_NE(mp3, nullptr);
    const std::string folder = root("dev");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    // An expression that breaks off after the plus sign, so no file name can be made from it.
    device->songPattern = L"%{1 +}.%ext";
    EXPECT_EQ(device->publish(mp3, &listener, nullptr), nullptr);
    // The refusal comes before any folder is made.
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
    device->songPattern = L"%name.%ext";
    EXPECT_FALSE(device->acceptsPublish(mp3)) << "the root is gone";
    // Publishing makes missing folders below the root but must not make the root itself: an
    // unplugged player would otherwise get its files written where it used to be mounted.
    EXPECT_EQ(device->publish(mp3, &listener, nullptr), nullptr);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(DiskDevices, PlaylistsAreWrittenOnTheDeviceWithRelativePaths) {
    Song* mp3 = addMusic("a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    const std::string folder = root("dev");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    Song* copy = device->publish(mp3, &listener, nullptr);
    ASSERT_NE(copy, nullptr);
    auto* playlist = new UserPlaylist();
    playlist->setName(L"Road Trip");
    // Readies the playlist for this device before songs are added; its file gets a name when it is
    // first saved.
    device->initializePlaylistForDevice(playlist);
    playlist->add(copy);
    device->engine->playlists.push_back(playlist);
    ASSERT_TRUE(device->save(playlist));
    const std::string file = folder + "/Playlist/Road Trip.m3u";
    ASSERT_TRUE(fs::exists(file));
    // The path is written from the playlist's own folder: up out of Playlist, then down into
    // Music. It stays right when the device is mounted elsewhere.
    EXPECT_EQ(qwtest::readFile(file), qwtest::bytesOf("../Music/Abba/Gold/01 - One.mp3\n"));
    EXPECT_FALSE(playlist->dirty);

    // Emptied first, so the songs found below can only come from the file.
    playlist->clear();
    ASSERT_TRUE(device->load(playlist));
    std::vector<Song*> songs;
    playlist->getSongs(songs, device->engine);
    // The relative path leads back to the device library's own Song, the same object and not a new
    // one.
    EXPECT_EQ(songs, std::vector<Song*>{copy});

    EXPECT_TRUE(device->acceptsRemove(playlist));
    EXPECT_TRUE(device->remove(playlist));
    EXPECT_FALSE(fs::exists(file));
    // A missing file counts as removed, so removing twice is no failure.
    EXPECT_TRUE(device->remove(playlist)) << "already gone";
}

TEST_F(DiskDevices, ANewPlaylistNeverTakesTheNameOfAFileThatIsThere) {
    const std::string folder = root("dev");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    fs::create_directories(folder + "/Playlist");
    // Takes the name that the new playlist would be given first.
    qwtest::writeFile(folder + "/Playlist/Road Trip.m3u", std::string("the user's own list\n"));
    auto* playlist = new UserPlaylist();
    playlist->setName(L"Road Trip");
    device->initializePlaylistForDevice(playlist);
    device->engine->playlists.push_back(playlist);
    // The second save must go to the file the first one chose. Looking for a free name again would
    // move the list on to "(3)".
    for (int save = 0; save < 2; ++save) {
        ASSERT_TRUE(device->save(playlist));
        EXPECT_EQ(narrow(playlist->fullPath), folder + "/Playlist/Road Trip (2).m3u");
        // The user's list and this one, after the first save and the second alike.
        EXPECT_EQ(filesUnder(folder).size(), 2u);
        EXPECT_EQ(qwtest::readFile(folder + "/Playlist/Road Trip.m3u"), qwtest::bytesOf("the user's own list\n"));
    }
}

// A new playlist's name is chosen and its folder made with no lock held,
// so two new playlists of one name may both find it free: the first to
// take it keeps it, the other is refused rather than writing over it.
TEST_F(DiskDevices, TwoNewPlaylistsPlacedAtOnceNeverShareAFile) {
    const std::string folder = root("dev");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    UserPlaylist* lists[2];
    std::wstring placed[2];
    for (int k = 0; k < 2; ++k) {
        lists[k] = new UserPlaylist();
        lists[k]->setName(L"Road Trip");
        device->initializePlaylistForDevice(lists[k]);
        device->engine->playlists.push_back(lists[k]);
        // Both names are chosen before either file is written, so the second choice cannot see the
        // first.
        placed[k] = device->placeNewPlaylist(device->newPlaylistTarget(lists[k]));
    }
    EXPECT_EQ(narrow(placed[0]), folder + "/Playlist/Road Trip.m3u");
    EXPECT_EQ(placed[1], placed[0]);
    EXPECT_TRUE(fs::is_directory(folder + "/Playlist")) << "the folder is made with the name";
    // This is where the name is taken: it hands back the text to write, and the file itself is not
    // there until writeFile below.
    std::optional<UserPlaylist::FileText> first = device->playlistToSave(lists[0], placed[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(device->playlistToSave(lists[1], placed[1]).has_value());
    // The refused list still counts as new, so saving it later looks for a name of its own.
    EXPECT_EQ(lists[1]->fullPath, nullptr);
    // Once the first is written, the other is placed beside it.
    ASSERT_TRUE(UserPlaylist::writeFile(*first));
    // Saving goes through choosing a name again and now finds the first file there, which gives
    // "(2)".
    ASSERT_TRUE(device->save(lists[1]));
    EXPECT_EQ(narrow(lists[1]->fullPath), folder + "/Playlist/Road Trip (2).m3u");
}

// ---- removing ----

TEST_F(DiskDevices, RemovesOnlyFilesUnderItsRoot) {
    const std::string folder = root("dev");
    const std::string outside = root("outside");
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &listener, false, nullptr);
    qwtest::writeFile(folder + "/in.mp3", std::string("x"));
    qwtest::writeFile(outside + "/victim.mp3", std::string("x"));
    // A path through this link begins with the device's root but ends in another folder, so
    // comparing the text is not enough.
    fs::create_directory_symlink(outside, folder + "/link");
    struct Case {
        std::string songFolder;
        std::string file;
        bool removed;
    };
    // A device library can name any path; only the device's own files go.
    const Case cases[] = {{outside, "victim.mp3", false},
                          {folder + "/../outside", "victim.mp3", false},
                          {folder + "/link", "victim.mp3", false},
                          {folder, "in.mp3", true}};
    for (const Case& c : cases) {
        enginetest::NewSong what;
        what.folder = widen(c.songFolder);
        what.fileName = widen(c.file);
        Song* song = enginetest::addSong(*device->engine, what);
        // Says yes to all four songs; where the file really lies is checked by remove itself.
        EXPECT_TRUE(device->acceptsRemove(song));
        EXPECT_EQ(device->remove(song), c.removed) << c.songFolder;
    }
    EXPECT_TRUE(fs::exists(outside + "/victim.mp3"));
    EXPECT_FALSE(fs::exists(folder + "/in.mp3"));

    auto* playlist = new UserPlaylist();
    // Playlists carry a full path of their own, so they need the same check as songs.
    playlist->setFullPath(widen(outside + "/victim.mp3").c_str(), true);
    device->engine->playlists.push_back(playlist);
    EXPECT_FALSE(device->remove(playlist));
    EXPECT_TRUE(fs::exists(outside + "/victim.mp3"));
}

// ---- refreshing ----

// Takes the device's root away at the end of the folder walk.
class VanishingListener : public qwtest::QuietListener {
public:
    bool isCanceled(void*) override {
        // Runs whenever the scan asks whether to stop. Once the folder is renamed it no longer
        // exists, so the renaming happens once, and an empty name leaves it off.
        if (!folder.empty() && fs::exists(folder)) fs::rename(folder, folder + ".gone");
        return false;
    }
    std::string folder;
};

TEST_F(DiskDevices, RefreshFollowsTheFolderAndKeepsTheLibraryWhenTheRootGoes) {
    const std::string folder = root("dev");
    musicfiles::makeMp3(folder + "/a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    musicfiles::makeOgg(folder + "/b.ogg", {"Two", "Abba", "Gold", "", "", "2", ""}, 550);
    VanishingListener vanishing;
    // The device's library gets this listener, which is why the refresh below can be disturbed
    // through it.
    DiskThunk* device = createDiskThunk(widen(folder), L"P", false, &vanishing, false, nullptr);
    device->refresh(nullptr);
    ASSERT_EQ(device->engine->songs.size(), 2u);

    fs::remove(folder + "/b.ogg");
    musicfiles::makeFlac(folder + "/c.flac", {"Three", "Bee", "Best", "", "", "3", ""}, 660);
    device->refresh(nullptr);
    // Two again, but not the same two: b.ogg left and c.flac came.
    ASSERT_EQ(device->engine->songs.size(), 2u);
    EXPECT_EQ(device->engine->getSong(widen(folder + "/b.ogg")), nullptr);
    EXPECT_NE(device->engine->getSong(widen(folder + "/c.flac")), nullptr);

    // Unplugged before the refresh, then during it.
    fs::rename(folder, folder + ".away");
    device->refresh(nullptr);
    // A missing root means an unplugged device and not an emptied one, so the songs stay.
    EXPECT_EQ(device->engine->songs.size(), 2u);
    fs::rename(folder + ".away", folder);
    // Arms the listener now that the folder is back in its place.
    vanishing.folder = folder;
    device->refresh(nullptr);
    // Confirms that the folder really went away during the refresh; otherwise the next check would
    // prove nothing.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(device->engine->songs.size(), 2u);
    // Its library answers to this test's listener.
    device->close(false, false, nullptr);
}

// ---- scans ----

TEST_F(DiskDevices, ScansCloseAndReopenDevicesAsTheirRootsComeAndGo) {
    const std::string folder = root("dev");
    musicfiles::makeMp3(folder + "/a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    DiskThunk* device = createDiskThunk(widen(folder), L"Named Player", false, &listener, false, nullptr);
    device->refresh(nullptr);
    ASSERT_EQ(device->engine->songs.size(), 1u);

    // Without volume information a named device is the same device.
    scanThunks(&listener, nullptr);
    EXPECT_TRUE(device->active);
    EXPECT_TRUE(listener.removed.empty());

    fs::rename(folder, folder + ".away");
    scanThunks(&listener, nullptr);
    EXPECT_FALSE(device->active);
    EXPECT_EQ(device->engine, nullptr);
    EXPECT_FALSE(listener.removed.empty());
    // The device is closed, not forgotten: it stays in the list to be opened when its root
    // returns.
    EXPECT_EQ(thunks.size(), 1u);

    fs::rename(folder + ".away", folder);
    scanThunks(&listener, nullptr);
    ASSERT_TRUE(device->active);
    // The song comes from the library saved on closing, as nothing has refreshed the device since.
    EXPECT_EQ(device->engine->songs.size(), 1u);
}

TEST_F(DiskDevices, DevicesComeBackFromTheDevicesFolder) {
    const std::string folder = root("dev");
    musicfiles::makeMp3(folder + "/a.mp3", {"One", "Abba", "Gold", "", "", "1", ""}, 440);
    DiskThunk* device = createDiskThunk(widen(folder), L"Named", false, &listener, false, nullptr);
    device->songPattern = L"%name.%ext";
    // The pattern was assigned directly, which does not raise the flag, and closing writes the
    // record on account of it.
    device->changed = true;
    device->refresh(nullptr);
    // Writes the record and the library, then deletes the device, so the pointer above is no
    // longer valid. The managers go too and have to be registered again before loading.
    closeThunks(nullptr);
    ASSERT_TRUE(thunks.empty());

    initializeDiskDevices(nullptr);
    loadThunks(nullptr);
    ASSERT_EQ(thunks.size(), 1u);
    auto* back = dynamic_cast<DiskThunk*>(thunks[0]);
    ASSERT_NE(back, nullptr);
    // Known again from its descriptor, but its root is looked for in the scan below.
    EXPECT_FALSE(back->active);
    EXPECT_EQ(back->songPattern, L"%name.%ext");
    EXPECT_EQ(back->displayName, L"Named");
    scanThunks(&listener, nullptr);
    ASSERT_TRUE(back->active);
    EXPECT_EQ(back->engine->songs.size(), 1u);
    // The name of the loaded descriptor raised the counter, so thunk1 is not handed out twice.
    EXPECT_EQ(createNewThunk(), L"thunk2");
}

TEST_F(DiskDevices, LibraryFoundOnTheRootReplacesTheKnownDevice) {
    const std::string folder = root("dev");
    DiskThunk* known = createDiskThunk(widen(folder), L"Known", false, &listener, false, nullptr);
    // Closed but still in the list, so the scan has both a known device and a library to find on
    // the same root.
    known->close(false, false, nullptr);
    {
        Engine onRoot(nullptr, false, true);
        enginetest::NewSong what;
        what.folder = widen(folder);
        enginetest::addSong(onRoot, what);
        // Saved without disk settings, so whatever the found device knows beyond its songs comes
        // from elsewhere.
        ASSERT_TRUE(onRoot.save(widen(folder + "/autoload.qwlib").c_str()));
    }
    scanThunks(&listener, nullptr);
    ASSERT_EQ(thunks.size(), 2u);
    // New devices go to the end of the list; the known one is still at 0.
    auto* found = dynamic_cast<DiskThunk*>(thunks[1]);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->active);
    EXPECT_TRUE(found->embedded);
    // The link ties the closed device to the one that took its place, and removing the found
    // device later removes both.
    EXPECT_EQ(found->linked, known);
    EXPECT_EQ(found->displayName, L"Known");
    EXPECT_EQ(found->engine->songs.size(), 1u);
    EXPECT_FALSE(known->active);

    scanThunks(&listener, nullptr);
    // Scanning again must not reopen the known device, or two libraries would stand for one root.
    EXPECT_EQ(thunks.size(), 2u) << "the known device stays closed while the other has its root";

    // Follows the link and removes both devices. The second argument keeps the library on the
    // root, while the known device's descriptor goes.
    removeThunk(found, true, nullptr);
    EXPECT_TRUE(thunks.empty());
    EXPECT_FALSE(fs::exists(dir.file("devices/thunk1.bin")));
    EXPECT_TRUE(fs::exists(folder + "/autoload.qwlib")) << "kept on request";
}

TEST_F(DiskDevices, ForgottenDeviceStaysForgotten) {
    DiskThunk* device = createDiskThunk(widen(root("dev")), L"Gone", false, &listener, false, nullptr);
    device->songPattern = L"%name.%ext";
    // The device has something to save, which is the temptation: closing everything later would
    // normally write its record.
    device->changed = true;
    device->close(true, false, nullptr);
    EXPECT_FALSE(fs::exists(dir.file("devices/thunk1.bin")));
    // The device is still in the list here, so it has to be passed over when changes are saved.
    closeThunks(nullptr);
    EXPECT_FALSE(fs::exists(dir.file("devices/thunk1.bin"))) << "not written back at the end";
    // closeThunks emptied the list of managers, so they are registered again before TearDown.
    initializeDiskDevices(nullptr);
}

// ---- the record kept in a library ----

TEST_F(DiskDevices, LibraryRecordIsMadeOnceAndSaved) {
    const std::string cache = dir.file("main.qwlib");
    main.setFile(widen(cache).c_str());
    // Cleared so that the flag checked below can only come from making the record.
    main.dirty = false;
    DiskThunk* record = getDiskThunk(&main);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, L"Disk");
    EXPECT_TRUE(main.isDirty());
    // Asked again, it answers the record already there and makes no second one.
    EXPECT_EQ(getDiskThunk(&main), record);
    // Changed after the record was made, so finding it in the file shows that the flush wrote the
    // record as it stood then.
    record->songPattern = L"%artist/%name.%ext";
    ASSERT_TRUE(main.flush(true, nullptr));
    std::unique_ptr<Engine> again(loadEngine(widen(cache).c_str(), false, true, nullptr, nullptr));
    ASSERT_NE(again, nullptr);
    // The same call finds the saved record here; a newly made one would not have this pattern.
    DiskThunk* saved = getDiskThunk(again.get());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->songPattern, L"%artist/%name.%ext");
    delete saved;
    delete record;
}

}  // namespace
