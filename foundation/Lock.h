// The recursive lock used for every shared structure, and its scoped guards.
#pragma once

#include "foundation/Export.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

// Thrown when a thread that holds a Lock shared asks for it alone. Such a
// thread would wait for the other readers to leave, and two of them would
// wait for each other forever: a reader lets its shared hold go first. The
// program is wrong wherever it happens: whoever catches it says so in the
// log, once, with what it was doing.
class QW_EXPORT LockUpgradeRefused : public std::logic_error {
public:
    LockUpgradeRefused() : std::logic_error("A reader of the lock asked for it alone") {}
};

// Held exclusively by one thread (writers) or shared by many (readers).
// Both forms nest: the owner may lock again or take it shared, a reader may
// take it shared again. Waiters get in by their arrival: writers one after
// another, a reader after the writers that came before it (and beside the
// readers then), so neither readers nor writers in a row can starve anyone.
// Each thread's shared holds are tracked, so a reader asking for the lock
// alone is refused instead of waiting forever.
class QW_EXPORT Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Each lock needs one unlock. Throws LockUpgradeRefused, taking
    // nothing, when this thread holds the lock shared (and not alone).
    void lock();
    // False only when another thread holds the lock; throws as lock does.
    bool tryLock();
    void unlock();

    void lockShared();
    void unlockShared();
    // Whether this thread holds the lock shared and not alone: asking for it
    // alone would be refused.
    bool sharedByThisThread() const;
    // Whether this thread holds the lock alone (as its owner).
    bool ownedByThisThread();
    // How many threads wait to hold the lock alone: a sign others can wait
    // on that a writer has reached the lock.
    int writersWaiting();

    // Lets go of this thread's shared holds for work that must keep no
    // writer out, and answers how many there were: none when the thread
    // holds the lock alone (an owner's holds stay). takeBackShared retakes
    // that many, behind the writers waiting by then; whatever the lock
    // guards may have changed meanwhile.
    int releaseShared();
    void takeBackShared(int holds);

    // Lets go of this thread's exclusive holds for a wait that must not keep
    // others out, and answers how many there were: none when the thread
    // does not own the lock, or holds it shared as well (such a hold cannot
    // be given up here). takeBack retakes that many.
    int releaseAll();
    void takeBack(int holds);

private:
    // Waits, under state, for this writer's turn and a free lock.
    void waitAsWriter(std::unique_lock<std::mutex>& guard);
    // Waits, under state, until the writers that came first have had the lock.
    void waitAsReader(std::unique_lock<std::mutex>& guard);

    std::mutex state;
    std::condition_variable changed;
    std::thread::id owner;
    int depth = 0;           // the owner's exclusive holds
    int readers = 0;         // shared holds of every thread
    int waitingWriters = 0;
    // Writers' turns in their order of arrival: the next one given out, and
    // the next one to take the lock.
    unsigned long long writersArrived = 0;
    unsigned long long writersServed = 0;
    // Readers waiting, by the writers' turns given out when they came.
    std::map<unsigned long long, int> waitingReaders;
};

// Holds a Lock for one scope. Each place that takes a lock passes its own
// site number, so the lock log (logLocks) shows who waited, got and released.
class QW_EXPORT LockOn {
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

// Gives up this thread's exclusive holds of a Lock for one scope (a network
// wait) and takes them back at its end. Whatever the lock guards may change
// meanwhile: the holder looks again afterwards.
class QW_EXPORT LockLetGo {
public:
    explicit LockLetGo(Lock& lock) : lock(lock), holds(lock.releaseAll()) {}
    ~LockLetGo() { lock.takeBack(holds); }
    LockLetGo(const LockLetGo&) = delete;
    LockLetGo& operator=(const LockLetGo&) = delete;

private:
    Lock& lock;
    int holds;
};

// Gives up this thread's shared holds of a Lock for one scope (work on
// copies of what it guards) and takes them back at its end.
class QW_EXPORT SharedLockLetGo {
public:
    explicit SharedLockLetGo(Lock& lock) : lock(lock), holds(lock.releaseShared()) {}
    ~SharedLockLetGo() { lock.takeBackShared(holds); }
    SharedLockLetGo(const SharedLockLetGo&) = delete;
    SharedLockLetGo& operator=(const SharedLockLetGo&) = delete;

private:
    Lock& lock;
    int holds;
};

// Holds a Lock shared for one scope: for readers that may run side by side.
class QW_EXPORT SharedLockOn {
public:
    SharedLockOn(Lock& lock, int site);
    ~SharedLockOn();
    SharedLockOn(const SharedLockOn&) = delete;
    SharedLockOn& operator=(const SharedLockOn&) = delete;

private:
    Lock& lock;
    int site;
};
