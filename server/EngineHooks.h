// The engine services the server program drives: the analysis workers, the
// external analysis program, the disk devices and the library operations of
// the /server tasks. Where this build lacks one, the wrapper does nothing
// and answers "nothing changed", so the program runs with what it has.
#pragma once

#include <string>
#include <vector>

#include "library/Engine.h"
#include "services/AnalysisProgram.h"
#include "services/Scheduler.h"

namespace Quillwater {
class QuillwaterMixer;
}

// Registers the disk-device manager; linked in with the device registry.
void initializeDiskDevices(Quillwater::QuillwaterMixer* mixer) __attribute__((weak));

namespace serverhooks {

inline void registerDiskDevices(Quillwater::QuillwaterMixer* mixer) {
    if (&initializeDiskDevices != nullptr) initializeDiskDevices(mixer);
}

// The library operations of the tasks; false (nothing changed) where the
// engine has no such operation.
template <class Library = Quillwater::Engine>
bool addMusic(Library* engine, const std::wstring& folder) {
    if constexpr (requires { engine->addMusic(folder.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr); })
        return engine->addMusic(folder.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    else
        return false;
}

template <class Library = Quillwater::Engine>
bool refresh(Library* engine) {
    if constexpr (requires { engine->refresh(false, nullptr); })
        return engine->refresh(false, nullptr);
    else
        return false;
}

}  // namespace serverhooks
