// Listeners for tests of mixes that let go of the engine lock while they
// score. Asked whether the mix was cancelled, which the mix asks while it
// scores, the first notes whether another thread could take the lock alone
// just then.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "support/RecordingListener.h"

namespace qwtest {

class LockProbingListener : public QuietListener {
public:
    using QuietListener::QuietListener;

    bool isCanceled(void*) override {
        if (!probing) return false;
        asked = true;
        const bool free = std::async(std::launch::async, [] {
                              if (!Quillwater::innerLock.tryLock()) return false;
                              Quillwater::innerLock.unlock();
                              return true;
                          }).get();
        if (free) lockFree = true;
        return false;
    }

    std::atomic<bool> probing{false};
    std::atomic<bool> asked{false};
    // The lock was free for another thread while a mix scored.
    std::atomic<bool> lockFree{false};
};

// Called first by work that holds the lock shared, starts a writer and lets
// the work go on once the writer waits for the lock alone: the writer gets
// in at the work's first gap, or at its end when the work has none.
class WriterAtFirstCall {
public:
    void onCall() {
        if (calls++ > 0 || !change) return;
        {
            std::lock_guard<std::mutex> guard(started);
            writer = std::async(std::launch::async, [this] {
                LockOn alone(Quillwater::innerLock, 0, 0);
                callsWhenIn = calls.load();
                change();
            });
        }
        while (Quillwater::innerLock.writersWaiting() == 0) std::this_thread::yield();
    }
    // How many calls the work had made when the writer got in; -1 without one.
    int waitForWriter() {
        std::lock_guard<std::mutex> guard(started);
        if (!writer.valid()) return -1;
        writer.get();
        return callsWhenIn;
    }
    std::function<void()> change;  // made holding the lock alone
    std::atomic<int> calls{0};

private:
    std::mutex started;
    std::future<void> writer;
    int callsWhenIn = -1;
};

// Work handed from one thread to be run once on another.
class HandedWork {
public:
    void handOver(std::function<void()> work) {
        std::lock_guard<std::mutex> guard(mutex);
        waiting = std::move(work);
    }
    void runOnce() {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> guard(mutex);
            work = std::exchange(waiting, nullptr);
        }
        if (work) work();
    }

private:
    std::mutex mutex;
    std::function<void()> waiting;
};

// Asked whether the mix was cancelled, which a mix asks while it scores,
// runs the work handed to it, once.
class ScoringListener : public QuietListener {
public:
    using QuietListener::QuietListener;

    bool isCanceled(void*) override {
        work.runOnce();
        return false;
    }
    void onScoring(std::function<void()> whileScoring) { work.handOver(std::move(whileScoring)); }

private:
    HandedWork work;
};

// Asked after each seed of a duplicate search, runs the work handed to it, once.
class SearchListener : public QuietListener {
public:
    bool scanFile(const Engine*, bool, void*) override {
        work.runOnce();
        return true;
    }
    HandedWork work;
};

// Songs removed between the pieces of work that lets go of the engine lock:
// at the first gap (between()) another thread takes the lock alone, which it
// can only while nobody holds it, and removes them. `removed` tells whether
// that happened; `heldGaps` counts gaps in which the lock was still held.
class RemovalInAGap {
public:
    RemovalInAGap(Quillwater::Engine& engine, std::vector<Quillwater::Song*> gone)
        : engine(engine), gone(std::move(gone)) {}

    std::function<void()> between() {
        return [this] {
            if (removed) return;
            removed = std::async(std::launch::async, [this] {
                          LockOn alone(Quillwater::innerLock, 0, 0, true);
                          if (!alone.isHeld()) return false;
                          for (Quillwater::Song* song : gone) engine.remove(song, nullptr);
                          return true;
                      }).get();
            if (!removed) ++heldGaps;
        };
    }

    bool removed = false;
    int heldGaps = 0;

private:
    Quillwater::Engine& engine;
    std::vector<Quillwater::Song*> gone;
};

}  // namespace qwtest
