#include "library/model/FreedWatch.h"

#include <atomic>

#include "library/model/RemovalListener.h"

namespace Quillwater {

namespace {

// The watches alive, told of every object the libraries free. Most of the
// time there is none, and a free costs one atomic read.
class Watches : public RemovalListener {
public:
    void objectFreed(const void* object) override {
        if (count.load(std::memory_order_acquire) == 0) return;
        std::lock_guard<std::mutex> hold(lock);
        for (FreedWatch* watch : watches) watch->note(object);
    }
    // A replaced library's objects are freed one by one later, and noted then.
    void libraryReplaced(Engine&, Engine*) override {}

    void add(FreedWatch* watch) {
        std::lock_guard<std::mutex> hold(lock);
        watches.push_back(watch);
        count.store(watches.size(), std::memory_order_release);
    }
    void remove(FreedWatch* watch) {
        std::lock_guard<std::mutex> hold(lock);
        watches.erase(std::find(watches.begin(), watches.end(), watch));
        count.store(watches.size(), std::memory_order_release);
    }

private:
    std::mutex lock;
    std::vector<FreedWatch*> watches;
    std::atomic<size_t> count{0};
};

Watches& watches() {
    static Watches& all = *[] {
        // Never destroyed: objects may be freed while the process ends.
        auto* made = new Watches();
        addRemovalListener(made);
        return made;
    }();
    return all;
}

}  // namespace

FreedWatch::FreedWatch() {
    watches().add(this);
}

FreedWatch::~FreedWatch() {
    watches().remove(this);
}

bool FreedWatch::freed(const void* object) const {
    if (noted.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> hold(lock);
    return addresses.count(object) != 0;
}

void FreedWatch::note(const void* object) {
    std::lock_guard<std::mutex> hold(lock);
    addresses.insert(object);
    noted.store(addresses.size(), std::memory_order_release);
}

}  // namespace Quillwater
