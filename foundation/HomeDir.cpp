#include "foundation/HomeDir.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/FileSystem.h"
#include "foundation/TemporaryFiles.h"
#include "foundation/WideText.h"

namespace {

std::atomic<const wchar_t*> homeDir{nullptr};

// Every copy ever handed out stays alive to the end of the process, since
// other threads may still hold one.
std::mutex copiesMutex;
// Never destroyed: detached threads may still read a copy while the process exits.
std::vector<const wchar_t*>* copies = new std::vector<const wchar_t*>;

}  // namespace

void setHomeDir(const wchar_t* path) {
    if (path == nullptr) path = L"";
    // Settings, caches and temporary files live here: owner only.
    wcsmkdir(path, 0700);
    // Result files of analyses that a killed process never read.
    removeLeftoverTemporaryFiles(path);
    const wchar_t* copy = copyString(path);
    {
        std::lock_guard<std::mutex> guard(copiesMutex);
        copies->push_back(copy);
    }
    homeDir = copy;
}

const wchar_t* getHomeDir() {
    return homeDir;
}
