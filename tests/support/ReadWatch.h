// Whether a file was read, as the kernel saw it: for tests that a file is
// read while a reader holds the library.
#pragma once

#include <chrono>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace qwtest {

// True once a file named `name` in a folder the inotify descriptor `watch`
// watches (for IN_CLOSE_NOWRITE) was closed after reading; false when none
// was within the patience given.
inline bool readWithin(int watch, const std::string& name, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; got > 0 && at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && name == event->name) return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace qwtest
