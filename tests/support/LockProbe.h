// A listener for tests of mixes that let go of the engine lock while they
// score: asked whether the mix was cancelled, which the mix asks while it
// scores, it notes whether another thread could take the lock alone just
// then.
#pragma once

#include <atomic>
#include <future>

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

}  // namespace qwtest
