#include "foundation/Threads.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <malloc.h>
#include <memory>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <thread>

#include "foundation/ChildProcess.h"
#include "foundation/FileSystem.h"
#include "foundation/ReadFile.h"
#include "foundation/Log.h"

namespace {

// Owned by the new thread.
struct StartBlock {
    void (*function)(intptr_t);
    intptr_t argument;
};

void* threadEntry(void* raw) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
    runCatchingAll(L"runInThread", [&] { block->function(block->argument); });
    return nullptr;
}

}  // namespace

// A forced unwind carries no object: the catch below binds its reference to
// null by design, which the null check of the sanitizers would report.
__attribute__((no_sanitize("null"))) void runCatchingAll(const wchar_t* where, const std::function<void()>& body) {
    try {
        body();
    } catch (abi::__forced_unwind&) {
        throw;  // pthread_exit and cancellation must be allowed to unwind
    } catch (...) {
        logcrash(where);
    }
}

int runInThread(void (*function)(intptr_t), intptr_t argument) {
    std::unique_ptr<StartBlock> block;
    try {
        block = std::make_unique<StartBlock>(StartBlock{function, argument});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Detached from the start: detaching after creation could touch a thread
    // that already ended and was freed.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 0;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, threadEntry, block.get());
    pthread_attr_destroy(&attributes);
    if (started != 0) return 0;
    block.release();  // the new thread's entry owns it now
    return 1;
}

ThreadGroup::~ThreadGroup() {
    std::lock_guard<std::mutex> hold(lock);
    assert(members.empty() && "every thread of a group is joined before the group goes");
}

void* ThreadGroup::entry(void* raw) {
    // Done however the body ends: returned, thrown, or a cancellation
    // unwinding through here.
    struct Leave {
        Member* member;
        ~Leave() {
            // What the body held (a library's share, say) goes while it
            // still counts as running.
            member->body = nullptr;
            ThreadGroup& group = *member->group;
            std::lock_guard<std::mutex> hold(group.lock);
            member->ended = true;
            --group.live;
            // Notified under the lock: once it is let go, the group may join
            // this thread and go, and nothing of it is touched again.
            group.ended.notify_all();
        }
    } leave{static_cast<Member*>(raw)};
    runCatchingAll(L"ThreadGroup", [&] { leave.member->body(); });
    return nullptr;
}

void ThreadGroup::joinEnded() {
    for (auto at = members.begin(); at != members.end();) {
        if (!at->ended) {
            ++at;
            continue;
        }
        pthread_join(at->thread, nullptr);
        at = members.erase(at);
    }
}

bool ThreadGroup::start(std::function<void()> body) {
    std::lock_guard<std::mutex> hold(lock);
    joinEnded();
    try {
        members.push_back(Member{this, std::move(body)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    Member& member = members.back();
    // The thread reaches the lock only to end, after this has stored its id.
    if (pthread_create(&member.thread, nullptr, entry, &member) != 0) {
        members.pop_back();
        return false;
    }
    ++live;
    return true;
}

size_t ThreadGroup::running() const {
    std::lock_guard<std::mutex> hold(lock);
    return live;
}

bool ThreadGroup::join(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> hold(lock);
    ended.wait_for(hold, patience, [this] { return live == 0; });
    joinEnded();
    return members.empty();
}

unsigned usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool capAllocatorArenas() {
#ifdef M_ARENA_MAX
    return mallopt(M_ARENA_MAX, programAllocatorArenas) == 1;
#else
    return false;
#endif
}

void returnFreeMemory() {
    malloc_trim(0);
}

bool runCommand(std::vector<std::wstring>& argv) {
    if (argv.empty()) return false;
    const ChildRun run = runChild(argv, 0, nullptr, nullptr);
    if (run.end == ChildEnd::cannotStart && run.pid == 0) log(0, "execv failed");
    return run.end == ChildEnd::succeeded;
}

bool readOutput(std::wstring path, std::vector<std::string>& lines) {
    lines.clear();
    FileLines reader(path);
    if (!reader.opened()) return false;
    for (std::string line; reader.next(line);) {
        size_t length = line.size();
        while (length > 0 && isspace(static_cast<unsigned char>(line[length - 1]))) --length;
        line.resize(length);
        if (length > 0) lines.push_back(std::move(line));
    }
    return true;
}
