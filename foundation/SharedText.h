// A text that one thread may replace while others read it, such as a
// setting or an identity that a long-lived network thread puts into every
// message: a reader takes a copy, never a reference into it.
#pragma once

#include <mutex>
#include <string>
#include <utility>

class SharedText {
public:
    SharedText() = default;
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    std::string get() const {
        std::lock_guard<std::mutex> hold(guard);
        return text;
    }
    void set(std::string fresh) {
        std::lock_guard<std::mutex> hold(guard);
        text = std::move(fresh);
    }

private:
    mutable std::mutex guard;
    std::string text;
};
