// A mutex whose lock may give up after a while (std::timed_mutex's use),
// made of a plain mutex and a condition variable. GCC 12's thread checker
// does not follow the call std::timed_mutex waits with, so it would take
// every unlock of one for an error and miss the races it guards against.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class TimedMutex {
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock();
    bool try_lock();
    // False when another holder kept it for the whole wait.
    bool try_lock_for(std::chrono::milliseconds wait);
    void unlock();

private:
    std::mutex state;
    std::condition_variable released;
    bool held = false;
};
