// Network exchanges with a deadline of the test's choosing, and the clock
// that checks an exchange kept to it.
#pragma once

#include <chrono>

#include "services/NetHttp.h"

namespace qwtest {

// The whole-exchange deadline, and the downloads' one, for the object's life.
class ShortDeadline {
public:
    explicit ShortDeadline(int millis)
        : saved(exchangeDeadlineMillis.load()), savedDownload(downloadDeadlineMillis.load()) {
        exchangeDeadlineMillis = millis;
        downloadDeadlineMillis = millis;
    }
    ~ShortDeadline() {
        exchangeDeadlineMillis = saved;
        downloadDeadlineMillis = savedDownload;
    }
    ShortDeadline(const ShortDeadline&) = delete;
    ShortDeadline& operator=(const ShortDeadline&) = delete;

private:
    int saved;
    int savedDownload;
};

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qwtest
