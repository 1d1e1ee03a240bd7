// The recursive lock used for every shared structure, and its scoped guard.
#pragma once

#include <pthread.h>

class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // The same thread may lock again; each lock needs one unlock.
    void lock();
    // False only when another thread holds the lock.
    bool tryLock();
    void unlock();

private:
    pthread_mutex_t mutex;
};

// Holds a Lock for one scope. Each place that takes a lock passes its own
// site number, so the lock log (logLocks) shows who waited, got and released.
class LockOn {
public:
    // The third argument is kept but not used.
    LockOn(Lock& lock, int site, int unused);
    // Trying form: takes the lock only when it is free; see isHeld().
    LockOn(Lock& lock, int site, int unused, bool unusedFlag);
    ~LockOn();
    LockOn(const LockOn&) = delete;
    LockOn& operator=(const LockOn&) = delete;

    bool isHeld() const { return held; }

private:
    Lock& lock;
    int unused;
    int site;
    bool held;
};
