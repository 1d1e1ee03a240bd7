#include "foundation/Lock.h"

#include <cerrno>
#include <cwchar>

#include "foundation/Log.h"

Lock::Lock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Lock::~Lock() {
    pthread_mutex_destroy(&mutex);
}

void Lock::lock() {
    pthread_mutex_lock(&mutex);
}

bool Lock::tryLock() {
    return pthread_mutex_trylock(&mutex) != EBUSY;
}

void Lock::unlock() {
    pthread_mutex_unlock(&mutex);
}

namespace {

constexpr int lockLineLength = 128;

void logLockLine(const wchar_t* format, int site, int state) {
    wchar_t line[lockLineLength];
    swprintf(line, lockLineLength, format, site, state);
    log(0, line);
}

}  // namespace

LockOn::LockOn(Lock& lock, int site, int unused) : lock(lock), unused(unused), site(site), held(false) {
    if (logLocks) logLockLine(L"[Lock %2d - try] %d", site, lockState);
    lock.lock();
    held = true;
    lockState = 0;
    if (logLocks) logLockLine(L"[Lock %2d - acquired]", site, 0);
}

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
