#include "foundation/Threads.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <new>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

extern char** environ;

namespace {

// Owned by the new thread.
struct StartBlock {
    void (*function)(intptr_t);
    intptr_t argument;
};

void* threadEntry(void* raw) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
    try {
        block->function(block->argument);
    } catch (abi::__forced_unwind&) {
        throw;  // pthread_exit and cancellation must be allowed to unwind
    } catch (...) {
        logcrash(L"runInThread");
    }
    return nullptr;
}

}  // namespace

int runInThread(void (*function)(intptr_t), intptr_t argument) {
    auto* block = new (std::nothrow) StartBlock{function, argument};
    if (block == nullptr) return 0;
    // Detached from the start: detaching after creation could touch a thread
    // that already ended and was freed.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete block;
        return 0;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, threadEntry, block);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        delete block;
        return 0;
    }
    return 1;
}

SpawnSetup::SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Descriptors that lack close-on-exec stay with the engine.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Ignored and blocked signals (SIGPIPE, thread masks) would be inherited.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

SpawnSetup::~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

bool runCommand(std::vector<std::wstring>& argv) {
    if (argv.empty()) return false;
    // Everything is converted before the child exists: posix_spawn's child
    // only executes, so nothing in it allocates or logs.
    NativeArguments arguments(argv);

    SpawnSetup setup;
    pid_t child;
    if (posix_spawn(&child, arguments.data()[0], &setup.actions, &setup.attributes, arguments.data(), environ) != 0) {
        log(0, "execv failed");
        return false;
    }
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool readOutput(std::wstring path, std::vector<std::string>& lines) {
    lines.clear();
    FILE* file = wcsfopen(path.c_str(), L"rt");
    if (file == nullptr) return false;
    char line[2048];
    while (fgets(line, sizeof line, file) != nullptr) {
        size_t length = strlen(line);
        while (length > 0 && isspace(static_cast<unsigned char>(line[length - 1]))) --length;
        if (length > 0) lines.emplace_back(line, length);
    }
    fclose(file);
    return true;
}
