/*
 * Implements a recursive lock that one thread holds alone or several share, with waiting threads
 * let in by order of arrival. A writer draws a number from writersArrived and a reader notes how
 * many writers came before it; both sleep on changed until writersServed and the current holders
 * let them in. The mutex guards the lock's counts, while sharedHolds is per thread and needs none.
 * releaseAll and releaseShared return the count that takeBack and takeBackShared need to restore
 * the holds. LockOn and SharedLockOn tie a hold to a scope.
 */
#include "foundation/Lock.h"

#include <cwchar>
#include <vector>

#include "foundation/Log.h"

namespace {

// This thread's holds of each lock it holds shared: a nested shared lock is
// granted at once, and an owner's shared lock counts as one more exclusive
// hold.
struct SharedHold {
    const Lock* lock;
    int shared;
    int asOwner;
};
thread_local std::vector<SharedHold> sharedHolds;

SharedHold* holdOf(const Lock* lock) {
    for (SharedHold& hold : sharedHolds)
        if (hold.lock == lock) return &hold;
    return nullptr;
}

SharedHold& notedHold(const Lock* lock) {
    if (SharedHold* hold = holdOf(lock)) return *hold;
    sharedHolds.push_back({lock, 0, 0});
    return sharedHolds.back();
}

// Erasing moves the entries behind it, so callers must not use a pointer from holdOf afterwards.
void forgetIfUnused(const Lock* lock) {
    for (auto it = sharedHolds.begin(); it != sharedHolds.end(); ++it)
        if (it->lock == lock && it->shared == 0 && it->asOwner == 0) {
            sharedHolds.erase(it);
            return;
        }
}

// A reader asking for the lock alone: refused. The catcher logs it, with
// what it was doing.
void refuseUpgrade(const Lock* lock) {
    // An upgrade would wait for readers to reach 0 while this thread's own shared hold keeps it
    // above 0, and so never end. Shared locks taken as owner count in asOwner and pass.
    const SharedHold* hold = holdOf(lock);
    if (hold == nullptr || hold->shared == 0) return;
    throw LockUpgradeRefused();
}

}  // namespace

Lock::Lock() = default;

Lock::~Lock() = default;

void Lock::waitAsWriter(std::unique_lock<std::mutex>& guard) {
    const unsigned long long turn = writersArrived++;
    ++waitingWriters;
    // The readers that came before it get in first, though their turn came
    // with its own.
    changed.wait(guard, [&] {
        // A waiting reader's key is the number of writers that came before it. Say writer 0 is
        // inside, a reader waits with key 1 and the next writer has turn 1: writersServed is 1,
        // which suits both, but 1 > 1 is false, so the writer lets the reader in first.
        return depth == 0 && readers == 0 && writersServed == turn &&
               (waitingReaders.empty() || waitingReaders.begin()->first > turn);
    });
    --waitingWriters;
    // depth is still 0 here, so the caller must set owner and depth before it lets go of the
    // guard.
    ++writersServed;
}

void Lock::waitAsReader(std::unique_lock<std::mutex>& guard) {
    const unsigned long long before = writersArrived;
    if (depth == 0 && writersServed >= before) return;
    ++waitingReaders[before];
    changed.wait(guard, [&] { return depth == 0 && writersServed >= before; });
    // The writers that came after it wait for its release, which wakes them.
    auto waiting = waitingReaders.find(before);
    if (--waiting->second == 0) waitingReaders.erase(waiting);
}

void Lock::lock() {
    refuseUpgrade(this);
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(state);
    if (depth > 0 && owner == self) {
        ++depth;
        return;
    }
    waitAsWriter(guard);
    owner = self;
    depth = 1;
}

bool Lock::tryLock() {
    refuseUpgrade(this);
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(state);
    if (depth > 0) {
        if (owner != self) return false;
        ++depth;
        return true;
    }
    // Draws no number: a free lock is taken at once, even while others wait for their turn.
    if (readers != 0) return false;
    owner = self;
    depth = 1;
    return true;
}

void Lock::unlock() {
    std::lock_guard<std::mutex> guard(state);
    if (depth == 0 || owner != std::this_thread::get_id()) return;
    if (--depth == 0) {
        owner = std::thread::id();
        // All are woken, since the waiters have different conditions and notify_one might pick one
        // that cannot go on yet.
        changed.notify_all();
    }
}

int Lock::releaseAll() {
    const SharedHold* hold = holdOf(this);
    // Shared holds taken as owner are part of depth, so a release here would leave asOwner
    // counting holds that are gone.
    if (hold != nullptr && (hold->shared > 0 || hold->asOwner > 0)) return 0;
    std::lock_guard<std::mutex> guard(state);
    if (depth == 0 || owner != std::this_thread::get_id()) return 0;
    const int holds = depth;
    depth = 0;
    owner = std::thread::id();
    changed.notify_all();
    return holds;
}

void Lock::takeBack(int holds) {
    if (holds <= 0) return;
    std::unique_lock<std::mutex> guard(state);
    // Queues as a new arrival, behind writers already waiting. The thread must hold nothing by
    // now, or it would wait for itself.
    waitAsWriter(guard);
    owner = std::this_thread::get_id();
    depth = holds;
}

void Lock::lockShared() {
    const std::thread::id self = std::this_thread::get_id();
    SharedHold& hold = notedHold(this);
    std::unique_lock<std::mutex> guard(state);
    if (depth > 0 && owner == self) {
        // The hold stays exclusive: after lock, lockShared and unlock, depth is 1 and other
        // threads are kept out until unlockShared.
        ++depth;
        ++hold.asOwner;
        return;
    }
    // A reader already inside goes on even past a waiting writer, which
    // waits for it anyway.
    if (hold.shared == 0) waitAsReader(guard);
    ++readers;
    ++hold.shared;
}

int Lock::releaseShared() {
    SharedHold* hold = holdOf(this);
    if (hold == nullptr || hold->shared == 0 || hold->asOwner > 0) return 0;
    std::lock_guard<std::mutex> guard(state);
    if (depth > 0 && owner == std::this_thread::get_id()) return 0;
    const int holds = hold->shared;
    hold->shared = 0;
    readers -= holds;
    changed.notify_all();
    forgetIfUnused(this);
    return holds;
}

void Lock::takeBackShared(int holds) {
    if (holds <= 0) return;
    SharedHold& hold = notedHold(this);
    std::unique_lock<std::mutex> guard(state);
    // Writers that arrived in the meantime go in before this reader.
    waitAsReader(guard);
    readers += holds;
    hold.shared += holds;
}

void Lock::unlockShared() {
    SharedHold* hold = holdOf(this);
    if (hold == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(state);
        if (hold->asOwner > 0) {
            --hold->asOwner;
            if (--depth == 0) {
                owner = std::thread::id();
                changed.notify_all();
            }
        } else if (hold->shared > 0) {
            --hold->shared;
            --readers;
            changed.notify_all();
        }
    }
    forgetIfUnused(this);
}

int Lock::writersWaiting() {
    std::lock_guard<std::mutex> guard(state);
    return waitingWriters;
}

bool Lock::ownedByThisThread() {
    std::lock_guard<std::mutex> guard(state);
    return depth > 0 && owner == std::this_thread::get_id();
}

bool Lock::sharedByThisThread() const {
    const SharedHold* hold = holdOf(this);
    return hold != nullptr && hold->shared > 0 && hold->asOwner == 0;
}

namespace {

constexpr int lockLineLength = 128;

// Site 12 with state 3 gives "[Lock 12 - try] 3". Formats that name only the site ignore the state
// passed along.
void logLockLine(const wchar_t* format, int site, int state) {
    wchar_t line[lockLineLength];
    swprintf(line, lockLineLength, format, site, state);
    log(0, line);
}

}  // namespace

LockOn::LockOn(Lock& lock, int site, int unused) : lock(lock), unused(unused), site(site), held(false) {
    if (logLocks) logLockLine(L"[Lock %2d - try] %d", site, lockState);
    // When this throws, the destructor does not run, so nothing is unlocked that was never locked.
    lock.lock();
    held = true;
    lockState = 0;
    if (logLocks) logLockLine(L"[Lock %2d - acquired]", site, 0);
}

// The last parameter only selects this constructor, which does not wait; held tells whether the
// lock was taken.
LockOn::LockOn(Lock& lock, int site, int unused, bool) : lock(lock), unused(unused), site(site), held(false) {
    if (logLocks) logLockLine(L"[Lock %2d - try*] %d", site, lockState);
    if (!lock.tryLock()) return;
    held = true;
    lockState = 0;
    if (logLocks) logLockLine(L"[Lock %2d - acquired]", site, 0);
}

LockOn::~LockOn() {
    if (!held) return;
    if (logLocks) logLockLine(L"[Lock %2d - released]", site, 0);
    lock.unlock();
    held = false;
}

SharedLockOn::SharedLockOn(Lock& lock, int site) : lock(lock), site(site) {
    if (logLocks) logLockLine(L"[Lock %2d - try shared] %d", site, lockState);
    lock.lockShared();
    if (logLocks) logLockLine(L"[Lock %2d - acquired shared]", site, 0);
}

SharedLockOn::~SharedLockOn() {
    if (logLocks) logLockLine(L"[Lock %2d - released shared]", site, 0);
    lock.unlockShared();
}
