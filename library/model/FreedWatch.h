// Work that lets go of the engine lock in the middle (a mix scoring over its
// packed copies) holds library objects across the gap: a watch notes every
// song, album, artist, genre, playlist and song filter freed while it lives,
// so the work leaves out what went before it uses anything again.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Quillwater {

class FreedWatch {
public:
    FreedWatch();
    ~FreedWatch();
    FreedWatch(const FreedWatch&) = delete;
    FreedWatch& operator=(const FreedWatch&) = delete;

    // Whether the object at this address was freed since the watch began.
    // Addresses are only compared, never followed.
    bool freed(const void* object) const;
    // Drops the list's entries freed since the watch began.
    template <typename Object>
    void forget(std::vector<Object*>& list) const {
        std::lock_guard<std::mutex> hold(lock);
        if (addresses.empty()) return;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](const Object* object) { return addresses.count(object) != 0; }),
                   list.end());
    }

    // Called for every object freed while the watch lives.
    void note(const void* object);

private:
    mutable std::mutex lock;
    std::unordered_set<const void*> addresses;
    // How many addresses there are: most watches never note one, and their
    // questions, one per candidate of a mix, need not take the lock.
    std::atomic<size_t> noted{0};
};

}  // namespace Quillwater
