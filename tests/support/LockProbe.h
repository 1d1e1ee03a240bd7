// Listeners for tests of mixes that let go of the engine lock while they
// score. Asked whether the mix was cancelled, which the mix asks while it
// scores, the first notes whether another thread could take the lock alone
// just then.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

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

}  // namespace qwtest
