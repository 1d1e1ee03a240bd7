// Helper threads, detached or owned and joined by a group, and child processes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

// The one place threads are started. Starts function(argument) on a new
// thread, detached from its creation, and returns 1 at once
// (0 when no thread could be started). The argument is pointer-sized: a
// caller that passes a pointer hands its ownership to the function. An
// exception escaping the function is logged with logcrash and ends only
// that thread.
int runInThread(void (*function)(intptr_t), intptr_t argument);

// Threads an owner starts and joins before it goes: the owner's end (a
// stop) waits for them, so none runs on into what the owner's end frees.
// A thread counts as running until its body and everything the body held
// (the captures) are gone. The destructor asserts every thread was joined.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts body on a thread of the group; false when none could be
    // started (body is then dropped unrun). An exception escaping body is
    // logged with logcrash.
    bool start(std::function<void()> body);
    // Threads started whose body or captures are not yet gone.
    size_t running() const;
    // Waits up to patience for every thread to end, joining those that did;
    // true when none is left.
    bool join(std::chrono::milliseconds patience);

private:
    struct Member {
        ThreadGroup* group;
        std::function<void()> body;
        pthread_t thread{};
        bool ended = false;
    };
    static void* entry(void* member);
    // Under lock: joins the threads that have ended.
    void joinEnded();

    mutable std::mutex lock;
    std::condition_variable ended;
    std::list<Member> members;  // under lock
    size_t live = 0;            // under lock
};

// The cores this process may run on (its affinity), at least 1.
unsigned usableCores();

// Allocator arenas a program of its own allows, whatever its cores: the
// main thread's, and one its other threads share (most of their small
// allocations are served by each thread's cache without the arena's lock).
constexpr int programAllocatorArenas = 2;
// Caps the allocator's arenas at programAllocatorArenas, before the program
// starts a thread; a program's own main only, never a library loaded into
// another's process. Each thread allocating much gets an arena of its own,
// up to eight a core, and an arena keeps the room of the largest work its
// threads did: the listener's threads take requests in turn, so that a
// server of more cores kept more after the same long mixes. False where the
// allocator takes no such cap.
bool capAllocatorArenas();
// Gives the system back the free room the allocator keeps in its arenas,
// after work whose many short-lived allocations left large free stretches
// behind (a mix of many seeds); takes a few milliseconds on a large heap.
void returnFreeMemory();

// What every thread's entry does: runs body, and an exception escaping it is
// logged with logcrash(where) instead of ending the process. A thread's
// cancellation still unwinds.
void runCatchingAll(const wchar_t* where, const std::function<void()>& body);

// Runs argv[0] with the arguments argv (the program's own name first) as a
// child process and waits for it: true when it exited normally with status 0.
bool runCommand(std::vector<std::wstring>& argv);

// Clears lines, then appends each non-empty line of the text file (trailing
// white space removed); false when the file cannot be opened.
bool readOutput(std::wstring path, std::vector<std::string>& lines);
