// The long tasks of the /server pages: adding folders, refreshing the library
// and running the analysis workers ("validation"). One runs at a time; the
// task state says which.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "library/scan/MusicAdder.h"

namespace Quillwater {
class Engine;
class Song;
}

enum TaskState { taskIdle = 0, taskAdding = 1, taskRefreshing = 2, taskValidating = 3, taskReloading = 4 };

// What asking for a task came to.
enum class TaskStart {
    started,
    busy,             // another task (or a reload) runs; nothing was started
    libraryReplaced,  // the request's library was reloaded meanwhile; nothing was started
};

// Guards the check and change of taskState. Never held while the engine
// lock is taken: the last worker takes taskLock under the engine lock.
extern Lock taskLock;
extern std::atomic<int> taskState;
// Folders handed from the add command to its background thread (under taskLock).
extern std::vector<std::wstring> addQueue;
// The server's background tasks (adds, refreshes, stopping the workers,
// retried saves) run on threads the server owns: a task counts as running
// until it has let go of everything it held (its share of a library), and
// the end of the program joins them all before anything static goes.
// False when no thread could be started.
bool startServerTask(std::function<void()> body);
// Tasks not yet ended.
size_t runningServerTasks();
// Waits up to patience for the tasks to end and joins them; true when none
// is left.
bool joinServerTasks(std::chrono::milliseconds patience);
// The files the running (or last) add has found and the songs it added so
// far, counted while it holds the library.
extern Quillwater::AddProgress addProgress;

// The end of a run of workers: validating becomes idle, or the validation
// queued meanwhile starts. Other states stay. A validation its Cancel or the
// stop cut says so, with how far it came.
void clearValidationState();
// A worker finished a song (its analysis, or a look-up): counted for the
// validation that runs, when the song needs no more analysis.
void noteSongFinished(const Quillwater::Song* song);

// Each starts its task when none runs. A task never starts on a library a
// reload replaced: what it added or analysed there would be lost with it.
// An add needs at least one folder.
TaskStart startAddTask(Quillwater::Engine* engine, std::vector<std::wstring> folders);
TaskStart startRefreshTask(Quillwater::Engine* engine);
// Started also when it was queued: one asked for while adding or refreshing,
// or while the lookups that follow an add run, analyses every song when
// that task or those workers end, unless it is canceled. Busy while a reload
// or workers started elsewhere (the API) run.
TaskStart startValidationTask(Quillwater::Engine* engine);
// Reads the library cache again in place of the library in service, as a
// task of its own, so no other task starts on the library being replaced.
// Busy while another task or the analysis workers run.
TaskStart reloadLibrary();
// Stops the workers from a thread of its own when they run.
void stopValidation(Quillwater::Engine* engine);
// The server stops: the running task is asked to end, and none starts
// from now on (each start answers busy).
void stopTasks();
// Cancels the running task, that task alone (never a mix, nor a task that
// starts later); the workers are stopped at once.
void cancelTask(Quillwater::Engine* engine);
// Whether the running task was cancelled, or the server is stopping.
bool runningTaskCancelled();

// Background bodies, each with the engine as argument; a test may run one
// on its own thread.
void doRefresh(intptr_t engine);
void doAddMusic(intptr_t engine);
void doStopValidation(intptr_t engine);
