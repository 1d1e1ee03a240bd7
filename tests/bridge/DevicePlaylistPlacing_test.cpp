// The save native of a device playlist that has no file yet chooses its free
// name and makes its folder with the engine lock let go: beside a reader
// holding the library. The playlist takes the path only once the reader
// has gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "JvmFixture.h"
#include "bridge/ObjectHandles.h"
#include "devices/DeviceRegistry.h"
#include "devices/disk/DiskDeviceManager.h"
#include "devices/disk/DiskThunk.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/playlists/UserPlaylist.h"
#include "support/RecordingListener.h"
#include "support/TestSupport.h"

extern "C" {
JNIEXPORT jboolean JNICALL Java_music_cpp_client_DeviceThunk_save(JNIEnv*, jclass, jlong, jlong);
}

namespace {

using namespace Quillwater;
namespace fs = std::filesystem;

TEST(DevicePlaylistPlacing, ANewPlaylistsFolderIsMadeWhileAReaderHoldsTheLibrary) {
    JNIEnv* env = qwtest::jvmEnv();
    qwtest::TempDir dir;
    qwtest::QuietListener listener;
    devicesFolder = qwtest::widen(dir.file("devices"));
    initializeDiskDevices(nullptr);
    const std::string folder = dir.file("player");
    fs::create_directories(folder);
    DiskThunk* device = createDiskThunk(qwtest::widen(folder), L"P", false, &listener, false, nullptr);
    ASSERT_NE(device, nullptr);
    // A device the client knows has its peer.
    jstring peer = env->NewStringUTF("peer");
    device->peer = env->NewGlobalRef(peer);
    env->DeleteLocalRef(peer);
    auto* playlist = new UserPlaylist();  // the device's library owns it
    playlist->setName(L"Road Trip");
    device->initializePlaylistForDevice(playlist);
    device->engine->playlists.push_back(playlist);
    const jlong deviceHandle = bridge::handleOf<DeviceThunk>(device);
    const jlong playlistHandle = bridge::handleOf(playlist);

    bool saved = false;
    std::optional<SharedLockOn> reader(std::in_place, innerLock, 1);
    std::thread saver([&] {
        saved = Java_music_cpp_client_DeviceThunk_save(qwtest::jvmEnv(), nullptr, deviceHandle, playlistHandle) ==
                JNI_TRUE;
    });
    // Made under the lock, the folder would wait for the reader forever.
    bool made = false;
    for (int waited = 0; waited < 6000 && !(made = fs::is_directory(folder + "/Playlist")); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(made) << "the folder was not made beside the reader";
    EXPECT_FALSE(fs::exists(folder + "/Playlist/Road Trip.m3u")) << "written before the playlist took its path";
    reader.reset();
    saver.join();
    EXPECT_TRUE(saved);
    ASSERT_NE(playlist->fullPath, nullptr);
    EXPECT_EQ(squash(playlist->fullPath), folder + "/Playlist/Road Trip.m3u");
    EXPECT_TRUE(fs::is_regular_file(folder + "/Playlist/Road Trip.m3u"));
    closeThunks(env);
    devicesFolder.clear();
}

}  // namespace
