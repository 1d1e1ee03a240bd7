// Saving a changed library soon without saving it at every step: a cache
// written in the last minute is not written again at once, but the save is
// then put off rather than dropped, so a change reaches the disk within
// about a minute.
#pragma once

#include <atomic>
#include <chrono>

namespace Quillwater {
class Engine;
}

// A cache written this many seconds ago or less counts as just written.
extern std::atomic<int> recentSaveSeconds;

// True when the engine's cache file was written within recentSaveSeconds.
bool writtenRecently(const Quillwater::Engine* engine);

// The caller holds the engine lock. Saves the changed library now, or,
// when its cache was just written, once recentSaveSeconds have passed
// since (one put-off save at a time). A caller holding the lock alone has a
// shared library saved on the put-off saves' thread, without waiting. A put-off save works on a library the
// server shares out (Engine::weak_from_this) and is dropped when that
// library was freed meanwhile.
void saveSoon(Quillwater::Engine* engine, void* ctx);

// Ends the put-off saves now, unsaved (whoever stops them makes the last
// save), and joins their threads, waiting up to patience for a save under
// way; true when none is left. Saves asked for afterwards are put off again.
bool stopDelayedSaves(std::chrono::milliseconds patience);
