// The client's end of its devices (closeThunks) joins the threads that free
// device libraries let go of under a reader's hold: none outlives it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "JvmFixture.h"
#include "devices/DeviceThunk.h"
#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "library/model/RemovalListener.h"
#include "support/LibraryBuilder.h"

extern "C" {
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_closeThunks(JNIEnv*, jclass);
}

namespace {

// Holds the freeing of one object until its gate opens.
class GatedFreeing : public Quillwater::RemovalListener {
public:
    void objectFreed(const void* object) override {
        if (object != watched) return;
        std::unique_lock<std::mutex> hold(lock);
        entered = true;
        changed.notify_all();
        changed.wait(hold, [&] { return open; });
    }
    void libraryReplaced(Quillwater::Engine&, Quillwater::Engine*) override {}

    void waitUntilEntered() {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return entered; });
    }
    void openGate() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }

    const void* watched = nullptr;

private:
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

TEST(DeviceLibraryFreers, TheClientsEndOfItsDevicesJoinsTheThreadsFreeingTheirLibraries) {
    JNIEnv* env = qwtest::jvmEnv();
    GatedFreeing gate;
    Quillwater::addRemovalListener(&gate);
    Quillwater::DeviceThunk device;
    device.setEngine(new Quillwater::Engine(nullptr, false, true));
    gate.watched = qwtest::addSong(*device.engine, {});
    // A mix lent the library holds it past its device's close, and lets it
    // go under its hold of the engine lock: freed on a thread of its own.
    std::shared_ptr<Quillwater::Engine> lent = device.shareEngine();
    device.close(false, false, nullptr);
    {
        SharedLockOn hold(Quillwater::innerLock, 0);
        lent.reset();
    }
    gate.waitUntilEntered();
    // The freeing goes on only once the client has begun its end.
    std::atomic<bool> ending{false};
    std::thread opener([&] {
        while (!ending.load()) std::this_thread::yield();
        gate.openGate();
    });
    ending.store(true);
    Java_music_cpp_client_NativeEngine_closeThunks(env, nullptr);
    EXPECT_TRUE(Quillwater::joinLibraryFreers(std::chrono::milliseconds(0))) << "joined by the client's end";
    opener.join();
    EXPECT_TRUE(Quillwater::joinLibraryFreers(std::chrono::seconds(60)));
}

}  // namespace
