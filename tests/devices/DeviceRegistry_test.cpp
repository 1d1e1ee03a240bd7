// The device registry: numbered device files in the devices folder, their
// reference records, and the life of a device from loading to removal.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "support/LibraryBuilder.h"
#include "support/LogCapture.h"
#include "support/RecordingListener.h"
#include "support/TestSupport.h"
#include "devices/DeviceManager.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "foundation/FileSystem.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/cache/LibraryCache.h"
#include "library/model/QuillwaterMixer.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "services/Scheduler.h"

namespace {

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::TempDir;
using qwtest::fromHex;
using qwtest::hex;
using qwtest::widen;

namespace fs = std::filesystem;

// Writes down the devices it is told were removed.
class RemovalListener : public qwtest::QuietListener {
public:
    // The bare pointer is kept for comparing and counting. A removed device may already be deleted
    // when a test looks at the list, so nothing may be read through it.
    void removeDevice(DeviceThunk* device, void*) override { removed.push_back(device); }

    std::vector<DeviceThunk*> removed;
};

// A device kind whose manager data are one text, the root.
class FolderDevice : public DeviceThunk {
public:
    using DeviceThunk::DeviceThunk;
    // The flag goes down as soon as the bytes are handed over, before they are known to be on
    // disk. The tests of failed saves expect the registry's saveThunk to leave the flag up in the
    // end.
    void saveThunk(DataOutput& out) override {
        out.writeUTF(root.c_str());
        changed = false;
    }
    // Answers whatever the test last put into audio, so one device can stand for each kind of
    // audio access in turn.
    int audiotype() override { return audio; }

    std::wstring root;
    int audio = directAudio;
};

// The reading side of FolderDevice: loadThunk takes back the one text that saveThunk wrote. The
// default id 1 is the number the hand-written records below carry, so those records find this
// manager.
class FolderManager : public DeviceManager {
public:
    explicit FolderManager(int id = 1) : id(id) {}
    int getDeviceManagerID() const override { return id; }
    DeviceThunk* loadThunk(std::wstring name, DataInput& in) override {
        // readUTF hands over an array the caller must free, hence the unique_ptr.
        std::unique_ptr<wchar_t[]> root(in.readUTF());
        // Checked before the device is made, so a record cut short gives null and leaves nothing
        // to free.
        if (in.failed) return nullptr;
        auto* device = new FolderDevice(this, name);
        device->root = root ? root.get() : L"";
        return device;
    }
    // Counted rather than flagged, so a test can tell one shutdown from two.
    void shutdown() override { ++shutdowns; }

    int id;
    int shutdowns = 0;
};

bool exists(const std::string& path) {
    return fs::exists(path);
}

// Each test starts with empty registries and a devices folder of its own.
class Devices : public ::testing::Test {
protected:
    // The registry lives in globals, so every test has to start them afresh. The devices folder is
    // named here but not made; tests that put files into it call makeFolder first, and the test of
    // the folder's permissions needs it to be missing.
    void SetUp() override {
        thunks.clear();
        managers.clear();
        thunkCounter = 0;
        folder = dir.file("devices");
        devicesFolder = widen(folder);
        managers.push_back(&manager);
    }
    // Deletes what is still in thunks, so a device put there belongs to the list and must not be
    // held by a unique_ptr as well. The fixture's manager is a member and outlives these devices.
    void TearDown() override {
        for (DeviceThunk* device : thunks) delete device;
        thunks.clear();
        managers.clear();
        devicesFolder.clear();
        thunkCounter = 0;
    }

    std::string file(const std::string& name) const { return folder + "/" + name; }
    void makeFolder() { fs::create_directories(folder); }

    // A device of the registry, as createDiskThunk makes one.
    FolderDevice* newDevice(std::wstring root) {
        // Made without a name and then named through setRegistryName, because a name given to the
        // constructor alone leads to no file. The caller owns the device until it goes into
        // thunks.
        auto* device = new FolderDevice(&manager, L"");
        EXPECT_TRUE(device->setRegistryName(createNewThunk()));
        device->root = std::move(root);
        // Raised as for a fresh device with settings still to be written, which is what makes
        // closing write its descriptor.
        device->changed = true;
        return device;
    }

    TempDir dir;
    std::string folder;
    FolderManager manager;
};

// ---- names ----

TEST_F(Devices, ThunkNamesRaiseTheCounter) {
    struct Case {
        const wchar_t* name;
        bool accepted;
        int counter;
    };
    // Each name is tried with the counter at 0. "thunkA2.bin" counts as 2 although a letter
    // precedes the digit, "thunk.bin" is accepted with no number at all, and "thunk2" fails for
    // want of an extension. A number too large for an int stops at INT_MAX instead of wrapping
    // round.
    const Case cases[] = {
        {L"thunk3.bin", true, 3},      {L"thunkA2.bin", true, 2},       {L"thunk12.x.qwlib", true, 12},
        {L"thunk.bin", true, 0},       {L"thunk2", false, 0},           {L"Thunk2.bin", false, 0},
        {L"xthunk5.bin", false, 0},    {L"thunk99999999999999.bin", true, INT_MAX},
    };
    for (const Case& c : cases) {
        // The counter does not go down by itself, so without this reset the 3 from the first name
        // would hide the 2 expected from the second.
        thunkCounter = 0;
        EXPECT_EQ(checkThunkName(c.name), c.accepted) << squash(c.name);
        EXPECT_EQ(thunkCounter, c.counter) << squash(c.name);
    }
    thunkCounter = 5;
    EXPECT_TRUE(checkThunkName(L"thunk2.bin"));
    EXPECT_EQ(thunkCounter, 5) << "a smaller number leaves the counter";
}

TEST_F(Devices, NewNamesFollowTheFilesAndSkipTakenOnes) {
    makeFolder();
    // Neither file can be loaded, yet both names count, the library's as well as the descriptor's.
    // That takes the counter to 7, the higher of the two.
    qwtest::writeFile(file("thunk3.bin"), std::string("not a record"));
    qwtest::writeFile(file("thunk7.qwlib"), std::string("not a library"));
    loadThunks(nullptr);
    EXPECT_TRUE(thunks.empty());
    EXPECT_EQ(thunkCounter, 7);
    // Written after the scan, so the counter still stands at 7. The next name would be thunk8, and
    // the file on disk has to be noticed for thunk9 to come out.
    qwtest::writeFile(file("thunk8.bin"), std::string("taken"));
    EXPECT_EQ(createNewThunk(), L"thunk9");
    // No file was made for thunk9, so the name is used up by being handed out and not by being
    // written.
    EXPECT_EQ(createNewThunk(), L"thunk10");
}

TEST_F(Devices, OnlyNumberedNamesGiveFiles) {
    // The constructor keeps the name for show without checking it. Peers get their names this way,
    // so such a name must not lead to a file.
    FolderDevice device(&manager, L"thunk4");
    EXPECT_EQ(device.getThunkFile(), L"") << "a name set from outside names no file";
    for (const wchar_t* bad : {L"../thunk4", L"thunk4/../../x", L"thunk\\4", L"peer", L""})
        EXPECT_FALSE(device.setRegistryName(bad)) << squash(bad);
    // A refused name leaves the earlier one in place.
    EXPECT_EQ(device.name, L"thunk4");
    ASSERT_TRUE(device.setRegistryName(L"thunk4"));
    EXPECT_EQ(device.getThunkFile(), devicesFolder + L"/thunk4.bin");
    EXPECT_EQ(device.getCache(), devicesFolder + L"/thunk4.qwlib");
    // Simply joined to an empty folder the name would give "/thunk4.bin", a file at the top of the
    // file system, so both paths have to come back empty.
    devicesFolder.clear();
    EXPECT_EQ(device.getThunkFile(), L"") << "no devices folder, no files";
    EXPECT_EQ(device.getCache(), L"");
}

// ---- descriptor files ----

TEST_F(Devices, DescriptorsAreWrittenAndReadBack) {
    // Held here and not in thunks, since loadThunks below fills that list with a second object
    // read from the same descriptor.
    std::unique_ptr<FolderDevice> device(newDevice(L"/media/player/"));
    ASSERT_EQ(device->name, L"thunk1");
    ASSERT_TRUE(saveThunk(device.get()));
    EXPECT_FALSE(device->changed);
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the devices folder is the owner's";
    // One byte of record version, the manager's id in four bytes with the highest first, then the
    // manager's data. Here the data are a text with a two-byte length: 00 0E is 14, the length of
    // "/media/player/".
    EXPECT_EQ(hex(qwtest::readFile(file("thunk1.bin"))),
              hex(fromHex("01 00 00 00 01 00 0E 2F 6D 65 64 69 61 2F 70 6C 61 79 65 72 2F")));
    // Saving again rewrites the whole file, also when the record got shorter.
    device->root = L"/m/";
    ASSERT_TRUE(saveThunk(device.get()));
    // The record shrinks from 21 bytes to 10. Bytes written over the old file without cutting it
    // would leave the tail of the longer root behind.
    EXPECT_EQ(hex(qwtest::readFile(file("thunk1.bin"))), hex(fromHex("01 00 00 00 01 00 03 2F 6D 2F")));

    loadThunks(nullptr);
    ASSERT_EQ(thunks.size(), 1u);
    // The cast holds because the one registered manager makes nothing but FolderDevice objects.
    auto* loaded = static_cast<FolderDevice*>(thunks[0]);
    EXPECT_EQ(loaded->name, L"thunk1");
    EXPECT_EQ(loaded->root, L"/m/");
    // Loading reads the descriptor alone. The device becomes active and gets its library in later
    // steps.
    EXPECT_FALSE(loaded->active);
    EXPECT_EQ(loaded->engine, nullptr);
    EXPECT_EQ(loaded->getThunkFile(), devicesFolder + L"/thunk1.bin");
}

TEST_F(Devices, LoadingSkipsWhatIsNoDescriptor) {
    makeFolder();
    auto record = [](int version, int id) {
        // Version and the low byte of the id are filled in below. The rest is a text of length 1
        // holding "A" (41), followed by two bytes that belong to no field.
        Bytes bytes = fromHex("00 00 00 00 00 00 01 41 FF FF");
        bytes[0] = static_cast<uint8_t>(version);
        bytes[4] = static_cast<uint8_t>(id);
        return bytes;
    };
    qwtest::writeFile(file("thunkA2.bin"), record(1, 1));   // loaded as thunkA2, bytes after the record ignored
    qwtest::writeFile(file("thunk3.BIN"), record(1, 1));    // the extension in any case
    qwtest::writeFile(file("thunk4.bin"), record(2, 1));    // another version
    qwtest::writeFile(file("thunk5.bin"), record(1, 9));    // no manager with that id
    qwtest::writeFile(file("thunk6.bin"), Bytes{1, 0, 0});  // cut short
    qwtest::writeFile(file("thunk7"), record(1, 1));        // no extension
    qwtest::writeFile(file("Thunk8.bin"), record(1, 1));    // not the prefix
    fs::create_directories(file("thunk9.bin"));             // a folder
    loadThunks(nullptr);
    std::vector<std::wstring> names;
    for (DeviceThunk* device : thunks) names.push_back(device->name);
    // A folder listing comes in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"thunk3", L"thunkA2"}));
    // thunk6.bin gives the 6: it is cut short, but its name is well formed. thunk7 without an
    // extension, Thunk8.bin with its capital and the folder thunk9.bin do not count.
    EXPECT_EQ(thunkCounter, 6) << "names of files count, loaded or not";
}

TEST_F(Devices, EmbeddedAndForeignDevicesWriteNoDescriptor) {
    FolderDevice embedded(&manager, L"internal");
    embedded.embedded = true;
    embedded.changed = true;
    // Success with nothing written: the changed flag alone would ask for a save, but being
    // embedded comes first, and not even the devices folder is made.
    EXPECT_TRUE(saveThunk(&embedded));
    EXPECT_FALSE(exists(folder));

    // A peer announcing the name of a device file does not get its file.
    makeFolder();
    qwtest::writeFile(file("thunk5.bin"), std::string("another device"));
    qwtest::writeFile(file("thunk5.qwlib"), std::string("its library"));
    // Named through the constructor, so the device has no registry name although the text is that
    // of an existing file.
    FolderDevice peer(&manager, L"thunk5");
    peer.changed = true;
    EXPECT_FALSE(saveThunk(&peer));
    EXPECT_TRUE(peer.changed) << "still to be written";
    // The first argument asks for the device's files to be deleted, which for this peer must not
    // reach the files of thunk5.
    peer.close(true, false, nullptr);
    EXPECT_EQ(qwtest::readFile(file("thunk5.bin")), qwtest::bytesOf("another device"));
    EXPECT_TRUE(exists(file("thunk5.qwlib")));
}

// A record that cannot be replaced stays as it was, and the log says why.
TEST_F(Devices, ARecordThatCannotBeReplacedIsNamedWithWhy) {
    std::unique_ptr<FolderDevice> device(newDevice(L"/media/player/"));
    ASSERT_TRUE(saveThunk(device.get()));
    const std::string record = file("thunk1.bin");
    const Bytes saved = qwtest::readFile(record);
    // A second hard link raises the file's link count to 2, which is what makes the save refuse.
    ASSERT_EQ(link(record.c_str(), (record + ".second").c_str()), 0);
    device->root = L"/m/";
    device->changed = true;
    // Started after the successful save, so the text searched below comes from the failing one.
    qwtest::LogCapture log;
    EXPECT_FALSE(saveThunk(device.get()));
    EXPECT_TRUE(device->changed);
    EXPECT_EQ(qwtest::readFile(record), saved);
    EXPECT_NE(log.text().find("The device's record " + record + " was not saved: the server's user (" +
                              processUserName() +
                              ") may not replace a file that has 2 names (hard links): its other names would keep "
                              "the old file."),
              std::string::npos)
        << log.text();
}

TEST_F(Devices, AFailedSaveKeepsTheDeviceChanged) {
    std::unique_ptr<FolderDevice> device(newDevice(L"/r/"));
    // A plain file under the folder's name keeps the folder from being made, so the save fails
    // before there is any record.
    qwtest::writeFile(dir.file("devices"), std::string("a file where the folder should be"));
    EXPECT_FALSE(saveThunk(device.get()));
    EXPECT_TRUE(device->changed);
    DeviceThunk withoutManager;
    ASSERT_TRUE(withoutManager.setRegistryName(L"thunk30"));
    // The obstacle goes first, so that the missing manager, whose id the record needs, is the one
    // reason left for the next failure.
    fs::remove(dir.file("devices"));
    EXPECT_FALSE(saveThunk(&withoutManager)) << "its record cannot be written";
    EXPECT_FALSE(exists(file("thunk30.bin")));
}

TEST_F(Devices, RecordsInsideALibraryNeedAKnownVersionAndManager) {
    Bytes unknownVersion = fromHex("02 00 00 00 01");
    BufferDataInput versionIn(unknownVersion.data(), static_cast<int>(unknownVersion.size()));
    // loadThunks skips a bad file and goes on, but a record inside a library is part of a longer
    // stream, so here the failure is thrown, as a const char*.
    EXPECT_THROW(loadThunk(versionIn), const char*);
    Bytes unknownDevice = fromHex("01 00 00 00 09");
    BufferDataInput deviceIn(unknownDevice.data(), static_cast<int>(unknownDevice.size()));
    EXPECT_THROW(loadThunk(deviceIn), const char*);
    // Version 1, manager 1, and a text of length 2, "/x".
    Bytes known = fromHex("01 00 00 00 01 00 02 2F 78");
    BufferDataInput knownIn(known.data(), static_cast<int>(known.size()));
    std::unique_ptr<DeviceThunk> device(loadThunk(knownIn));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name, L"internal");
    EXPECT_EQ(device->getThunkFile(), L"") << "a device read from a library has no descriptor";
}

// ---- libraries of devices ----

TEST_F(Devices, ADeviceLibraryIsMadeThenReadFromTheDevicesFolder) {
    makeFolder();
    RemovalListener listener;
    std::unique_ptr<FolderDevice> device(newDevice(L"/r/"));
    // There is no cache file yet, so an empty library is made that already carries the path it
    // will be saved under. A fileTime of 0 tells it from one read from disk.
    device->loadEngine(&listener, nullptr);
    ASSERT_NE(device->engine, nullptr);
    ASSERT_NE(device->engine->file, nullptr);
    EXPECT_EQ(std::wstring(device->engine->file), device->getCache());
    EXPECT_EQ(device->engine->fileTime, 0);
    // The flush after this call is expected to write the file, so the false must not be taken to
    // mean that there is nothing to save.
    device->engine->setDirty(false);
    device->flushEngine();
    EXPECT_TRUE(exists(file("thunk1.qwlib")));

    // The list takes over the ownership, and TearDown deletes the device.
    thunks.push_back(device.release());
    auto* held = static_cast<FolderDevice*>(thunks[0]);
    held->loadEngine(&listener, nullptr);  // replaces (and frees) the open library
    ASSERT_NE(held->engine, nullptr);
    EXPECT_NE(held->engine->fileTime, 0) << "read from its cache";
    // The two questions differ: the library is open but empty, so there are data and no songs.
    EXPECT_FALSE(hasThunkSongs());
    EXPECT_TRUE(hasThunkData());
}

TEST_F(Devices, ClosingWritesTheLibraryAndForgettingDeletesTheFiles) {
    makeFolder();
    RemovalListener listener;
    std::unique_ptr<FolderDevice> device(newDevice(L"/r/"));
    ASSERT_TRUE(saveThunk(device.get()));
    device->loadEngine(&listener, nullptr);
    device->active = true;
    device->engine->setDirty(false);
    DeviceThunk* closed = device.get();
    device->close(false, false, nullptr);
    // The listener was handed to the engine by loadEngine, and closing reaches it from there.
    EXPECT_EQ(listener.removed, std::vector<DeviceThunk*>{closed});
    EXPECT_EQ(device->engine, nullptr);
    EXPECT_FALSE(device->active);
    EXPECT_TRUE(exists(file("thunk1.qwlib"))) << "written on closing";
    EXPECT_TRUE(exists(file("thunk1.bin")));

    device->close(true, false, nullptr);  // an inactive device still loses its files
    EXPECT_FALSE(exists(file("thunk1.qwlib")));
    EXPECT_FALSE(exists(file("thunk1.bin")));
}

// A device's library that a mix still shares when the device closes stays
// whole until the mix lets it go. Let go by a reader of the engine lock,
// it is freed on a thread of its own, where the listeners told of its
// objects may take the lock alone; let go otherwise, at once.
TEST_F(Devices, ALibrarySharedWhenItsDeviceClosesGoesWithItsLastUserOutsideAReadersHold) {
    // The name is qualified because plain RemovalListener would mean the class at the top of this
    // file.
    struct FreeingSeen : Quillwater::RemovalListener {
        void objectFreed(const void* object) override {
            // Other objects go with the library too. A second set_value on the promise would
            // throw, so just the watched song counts.
            if (object != watched) return;
            onThread = std::this_thread::get_id();
            underReadersHold = innerLock.sharedByThisThread();
            // Set last, so the two fields written before it can be read by the thread that waits
            // on the future.
            freed.set_value();
        }
        void libraryReplaced(Engine&, Engine*) override {}

        const void* watched = nullptr;
        std::thread::id onThread;
        bool underReadersHold = true;
        std::promise<void> freed;
    };
    for (bool reader : {false, true}) {
        FreeingSeen seen;
        addRemovalListener(&seen);
        FolderDevice device(&manager, L"lent");
        device.setEngine(new Engine(nullptr, false, true));
        seen.watched = qwtest::addSong(*device.engine, {});
        // A second share of the library. Closing drops the device's own, which leaves this one as
        // the last.
        std::shared_ptr<Engine> shared = device.shareEngine();
        device.close(false, false, nullptr);
        EXPECT_EQ(device.engine, nullptr);
        ASSERT_EQ(shared->songs.size(), 1u) << "still whole";
        std::future<void> freed = seen.freed.get_future();
        if (reader) {
            // Declared before the reset and released at the end of the block, so the last share
            // goes while this thread still holds the lock as a reader.
            SharedLockOn hold(innerLock, 0);
            shared.reset();
        } else {
            shared.reset();
            EXPECT_EQ(freed.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "at once";
        }
        ASSERT_EQ(freed.wait_for(std::chrono::seconds(60)), std::future_status::ready) << reader;
        // A reader's release must show another thread and a plain release this one, so the
        // comparison has to equal the loop's flag.
        EXPECT_EQ(seen.onThread != std::this_thread::get_id(), reader);
        EXPECT_FALSE(seen.underReadersHold);
        // The freeing thread is owned: the end of the program joins it.
        EXPECT_TRUE(joinLibraryFreers(std::chrono::seconds(60))) << reader;
        // With no time to wait, this succeeds only if the call before has already joined every
        // freeing thread.
        EXPECT_TRUE(joinLibraryFreers(std::chrono::milliseconds(0))) << "none left";
    }
}

TEST_F(Devices, RemovingADeviceRemovesItsLinkedChain) {
    makeFolder();
    RemovalListener listener;
    // The three get thunk1, thunk2 and thunk3 in this order; the file names checked below rest on
    // it.
    FolderDevice* old = newDevice(L"/a/");
    FolderDevice* replacement = newDevice(L"/a/");
    FolderDevice* other = newDevice(L"/b/");
    for (FolderDevice* device : {old, replacement, other}) ASSERT_TRUE(saveThunk(device));
    thunks = {old, replacement, other};
    replacement->linked = old;
    other->linked = old;  // must not be left pointing at a deleted device
    // The replacement's library lives on the device root, outside the devices folder.
    const std::string rootLibrary = dir.file("autoload.qwlib");
    replacement->setEngine(new Engine(&listener, false, true));
    replacement->engine->setFile(widen(rootLibrary).c_str());
    replacement->engine->setDirty(false);
    replacement->active = true;

    // The removal follows linked from the replacement to old and deletes both. The third device
    // points at old without being part of the chain, so it stays and loses its link.
    removeThunk(replacement, false, nullptr);
    EXPECT_EQ(thunks, std::vector<DeviceThunk*>{other});
    EXPECT_EQ(other->linked, nullptr);
    for (const char* gone : {"thunk1.bin", "thunk2.bin", "thunk1.qwlib", "thunk2.qwlib"})
        EXPECT_FALSE(exists(file(gone))) << gone;
    EXPECT_FALSE(exists(rootLibrary)) << "written on closing, then deleted with the device";
    EXPECT_TRUE(exists(file("thunk3.bin")));
    // One report for two removed devices, because old was not active.
    EXPECT_EQ(listener.removed.size(), 1u);
}

TEST_F(Devices, RemovingCanKeepTheLibraryAndStopsAtALoop) {
    makeFolder();
    RemovalListener listener;
    FolderDevice* first = newDevice(L"/a/");
    FolderDevice* second = newDevice(L"/b/");
    first->linked = second;
    // Closes the ring first, second, first. A walk that only looked for a null link would come
    // back to a device it had already removed.
    second->linked = first;
    thunks = {first, second};
    const std::string rootLibrary = dir.file("autoload.qwlib");
    first->setEngine(new Engine(&listener, false, true));
    first->engine->setFile(widen(rootLibrary).c_str());
    first->engine->setDirty(false);
    // The second argument keeps the library file while both devices still go.
    removeThunk(first, true, nullptr);
    EXPECT_TRUE(thunks.empty());
    EXPECT_TRUE(exists(rootLibrary)) << "kept on request";
}

// A device whose end is written down, by a hook the registry tells too.
std::vector<std::wstring>* freedRoots = nullptr;

// Reads the root through the pointer, so the registry has to call the hook while the device is
// whole. The cast asks that every device freed meanwhile be a FolderDevice.
void noteFreed(const DeviceThunk* device) {
    if (freedRoots != nullptr) freedRoots->push_back(static_cast<const FolderDevice*>(device)->root);
}

TEST_F(Devices, ADeviceRemovedWhileUsedIsFreedAsTheLastUseLeaves) {
    makeFolder();
    std::vector<std::wstring> freed;
    freedRoots = &freed;
    setDeviceFreedHook(noteFreed);
    FolderDevice* used = newDevice(L"/in/use/");
    FolderDevice* idle = newDevice(L"/idle/");
    thunks = {used};
    {
        DeviceUse outer(nullptr);
        ASSERT_TRUE(outer.admitted());
        // Leaving the list and being freed are separate steps: the list is emptied here, and the
        // deletion waits because this thread is inside a use.
        removeThunk(used, false, nullptr);
        EXPECT_TRUE(thunks.empty()) << "out of the list at once";
        {
            // A use inside another on the same thread is let in.
            DeviceUse inner(nullptr);
            EXPECT_TRUE(inner.admitted());
        }
        // Still whole for the use that holds it (a freed one is a sanitizer error here).
        EXPECT_EQ(used->root, L"/in/use/");
        // The inner use has already ended, so leaving a nested use must not set off the freeing.
        EXPECT_TRUE(freed.empty());
    }
    EXPECT_EQ(freed, std::vector<std::wstring>{L"/in/use/"}) << "freed by the last use out";

    // With no use inside, a removal frees at once.
    thunks = {idle};
    removeThunk(idle, false, nullptr);
    EXPECT_EQ(freed, (std::vector<std::wstring>{L"/in/use/", L"/idle/"}));
    // Taken back before the local list goes out of scope, since a device freed later would
    // otherwise write into it.
    setDeviceFreedHook(nullptr);
    freedRoots = nullptr;
}

TEST_F(Devices, AnEndRefusesNewUsesAndWaitsForThoseInside) {
    std::promise<void> entered;
    std::promise<void> leave;
    std::thread user([&] {
        DeviceUse use(nullptr);
        EXPECT_TRUE(use.admitted());
        entered.set_value();
        leave.get_future().wait();
    });
    // Without this wait the end could begin before the use got in and would then have nothing to
    // wait for.
    entered.get_future().wait();
    // The constructor of DevicesEnd does the waiting, so the future becomes ready once the uses
    // inside have left.
    std::future<bool> ending = std::async(std::launch::async, [] {
        DevicesEnd end;
        return end.began;
    });
    // Until the end begins, a use may still get in; once it has, none does.
    bool refused = false;
    // Each probe is destroyed before the next turn, so a probe that was let in does not hold up
    // the end itself.
    while (!refused) {
        DeviceUse probe(nullptr);
        refused = !probe.admitted();
    }
    EXPECT_EQ(ending.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "waits for the use inside";
    leave.set_value();
    EXPECT_TRUE(ending.get());
    // The end is over by now, because its object was destroyed when the lambda returned.
    user.join();
    DeviceUse after(nullptr);
    EXPECT_TRUE(after.admitted()) << "let in again once the end is over";
    {
        // An end on a thread inside a use would wait for itself: it does not begin.
        DevicesEnd nested;
        // The use named after is still alive on this thread, which is what makes this end decline.
        EXPECT_FALSE(nested.began);
    }
}

TEST_F(Devices, ClosingAllSavesChangesAndShutsTheManagersDown) {
    makeFolder();
    RemovalListener listener;
    FolderDevice* device = newDevice(L"/a/");
    device->loadEngine(&listener, nullptr);
    device->engine->setDirty(false);
    device->active = true;
    // closeThunks deletes what the list holds, so the pointer must not be used after it.
    thunks.push_back(device);
    // A local manager registered by address. closeThunks empties the list, so no pointer to it
    // outlives the test.
    FolderManager second(2);
    managers.push_back(&second);

    closeThunks(nullptr);
    EXPECT_TRUE(thunks.empty());
    EXPECT_TRUE(managers.empty()) << "registered again before the next use";
    EXPECT_EQ(manager.shutdowns, 1);
    EXPECT_EQ(second.shutdowns, 1);
    EXPECT_TRUE(exists(file("thunk1.bin"))) << "its changed settings";
    EXPECT_TRUE(exists(file("thunk1.qwlib"))) << "its library";

    closeThunks(nullptr);  // nothing left: still fine
    // The second call finds no managers left, so the count stays at 1.
    EXPECT_EQ(manager.shutdowns, 1);
}

TEST_F(Devices, AudioOfDeviceLibrariesIsReachedAsTheirKindSays) {
    Engine engine(nullptr, false, true);
    Engine elsewhere(nullptr, false, true);
    EXPECT_EQ(getDevice(&engine), nullptr);
    EXPECT_TRUE(canAccessAudio(&engine));

    FolderDevice* peer = new FolderDevice(&manager, L"peer");
    peer->audio = DeviceThunk::audioThroughPeer;
    // Points at a library on the stack and skips setEngine, so the link must be cut again before
    // TearDown deletes the peer.
    peer->engine = &engine;
    thunks.push_back(peer);
    // The engine matches already; an inactive device is passed over all the same.
    EXPECT_EQ(getDevice(&engine), nullptr) << "inactive";
    peer->active = true;
    EXPECT_EQ(getDevice(&engine), peer);
    EXPECT_EQ(getDevice(&elsewhere), nullptr);
    EXPECT_FALSE(canAccessAudio(&engine));
    peer->audio = DeviceThunk::noAudio;
    EXPECT_FALSE(canAccessAudio(&engine));
    peer->audio = DeviceThunk::directAudio;
    EXPECT_TRUE(canAccessAudio(&engine));
    // Without this, deleting the peer could reach for an engine that no longer exists.
    peer->engine = nullptr;  // the library is the test's
}

TEST_F(Devices, ManagersRegisterInOrder) {
    // Drops the fixture's own manager, so the list compared below holds just the two added here.
    managers.clear();
    FolderManager disk(1);
    FolderManager peers(999);
    QuillwaterMixer::addDevice(&disk);
    QuillwaterMixer::addDevice(&peers);
    EXPECT_EQ(managers, (std::vector<DeviceManager*>{&disk, &peers}));
    scanThunks(nullptr, nullptr);  // the base scan does nothing
    EXPECT_TRUE(thunks.empty());
}

}  // namespace
