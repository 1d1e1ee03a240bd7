#include "services/Jobs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "foundation/ExchangeCancel.h"
#include "foundation/WorkCancel.h"
#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "library/model/Engine.h"
#include "library/scan/StoreData.h"
#include "library/distance/Calibration.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "foundation/Threads.h"
#include "services/DelayedSave.h"
#include "services/NetService.h"
#include "services/Scheduler.h"

using Quillwater::Engine;
using Quillwater::Song;
using Quillwater::innerLock;

namespace {

constexpr int workerEndLockSite = 4;
constexpr int shortestTimeout = 60;

void forgetJob(Job* job) {
    Scheduler& state = scheduler();
    LockOn guard(innerLock, workerEndLockSite, 0);
    auto it = std::find(state.runningJobs.begin(), state.runningJobs.end(), job);
    if (it != state.runningJobs.end()) state.runningJobs.erase(it);
}

void recomputeWorkRemains(Engine* engine) {
    using namespace Quillwater;
    // An absent filter, or one without conditions, accepts nothing.
    SongFilter* filter = engine->engineListener != nullptr ? engine->engineListener->getProcessFilter() : nullptr;
    if (filter != nullptr && filter->count == 0) filter = nullptr;
    engine->needsWork = false;
    for (Song* song : engine->songs) {
        if ((song->flags & songNeedsWork) != 0) {
            engine->needsWork = true;
            return;
        }
        if ((song->flags & (songProcessed | songUnanalyzable)) != 0) continue;
        if (filter == nullptr || !filter->applyFilter(engine, song)) {
            engine->needsWork = true;
            return;
        }
    }
}

// The end work of a run, done by its last worker.
void finishRun(Engine* engine, void* env) {
    Scheduler& state = scheduler();
    if (state.highPriority.empty() && state.medPriority.empty() && state.lowPriority.empty() &&
        state.nameLookups.empty())
        recomputeWorkRemains(engine);
    saveSoon(engine, env);
    if (autoburn_mode != 0) Quillwater::autoburn(engine, autoburn_mode, env);
    if (debug) {
        std::puts("** Stopping Processing");
        log(0, "** Stopping Processing");
    }
    state.nameLookups.clear();
    state.fpLookups.clear();
    state.highPriority.clear();
    state.medPriority.clear();
    state.lowPriority.clear();
}

}  // namespace

// ---- Job ----

Job::Job(Song* song) : song(song), timeout(shortestTimeout), seconds(0) {
    if (song == nullptr) return;
    seconds = song->seconds;
    path = song->getFull();
    const double limit = std::trunc(std::max(seconds, shortestTimeout) * analysisTimeoutMultiplier);
    // A multiplier that gives no time at all would kill every program at once.
    timeout = std::isnan(limit) || limit < 1 ? 1 : limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
}

Job::~Job() = default;

void Job::removeSong(const Song* gone) {
    if (song == gone) song = nullptr;
}

void Job::cleanup(WorkerThread& worker, Song* finished) {
    Scheduler& state = scheduler();
    worker.engine->setDirty(false);
    auto it = std::find(state.runningJobs.begin(), state.runningJobs.end(), this);
    if (it != state.runningJobs.end()) state.runningJobs.erase(it);
    worker.updateStatus(finished, songFinished);
}

// ---- WorkerThread ----

WorkerThread::WorkerThread(int id, Engine* engine, int mode, void* env)
    : id(id),
      env(env),
      ownThread((mode & ownThreadMode) != 0),
      writeTags((mode & writeTagsMode) != 0),
      useDigests((mode & useDigestsMode) != 0),
      engine(engine),
      keepEngine(engine != nullptr ? engine->weak_from_this().lock() : nullptr) {}

void WorkerThread::start() {
    if (!ownThread) {
        doWorkerThread(this);
        return;
    }
    auto entry = [](intptr_t worker) { doWorkerThread(reinterpret_cast<WorkerThread*>(worker)); };
    if (runInThread(entry, reinterpret_cast<intptr_t>(this)) == 0) {
        // The worker still has to leave the run, or it would never end.
        log(-1, "Cannot start a worker thread");
        stopped = true;
        doWorkerThread(this);
    }
}

void WorkerThread::go() {
    Scheduler& state = scheduler();
    try {
        while (!stopped) {
            std::unique_ptr<Job> job(getJob(*this, env, engine));
            if (job == nullptr) continue;
            try {
                job->execute(*this);
            } catch (...) {
                forgetJob(job.get());
                throw;
            }
        }
    } catch (...) {
        logcrash(L"go-1");
    }

    bool last = false;
    try {
        LockOn guard(innerLock, workerEndLockSite, 0);
        last = state.workerThreads.size() == 1 && state.workerThreads.front() == this;
        if (!last) leaveRun();
    } catch (...) {
        logcrash(L"go-2");
    }
    if (!last) return;
    // The run's end: the profiles are made again in short holds, so that
    // readers go on meanwhile; the run counts this worker, so none starts.
    // A run stopped or cut by the stop cuts its calibration too, and says so.
    try {
        const bool calibrated =
            Quillwater::calibrateInPieces(*engine, {}, [] { return Quillwater::workCancelled(); });
        state.calibrationCut = !calibrated;
        LockOn guard(innerLock, workerEndLockSite, 0);
        finishRun(engine, env);
    } catch (...) {
        logcrash(L"go-2");
    }
    // Closing the service connection may send queued feedback: not under the
    // lock. The run counts this worker until it is closed, so nobody waiting
    // for the run's end finds the connection still in use.
    disconnect();
    try {
        LockOn guard(innerLock, workerEndLockSite, 0);
        leaveRun();
    } catch (...) {
        logcrash(L"go-2");
    }
}

void WorkerThread::leaveRun() {
    Scheduler& state = scheduler();
    auto it = std::find(state.workerThreads.begin(), state.workerThreads.end(), this);
    if (it != state.workerThreads.end()) state.workerThreads.erase(it);
    noteWorkerCount();
    if (state.workerThreads.empty()) engine->check_Progress(nullptr, processingFinished, env);
}

void WorkerThread::stop() {
    if (debug) log(0, "** Stopping thread explicitly");
    stopped = true;
    stopKill = true;
}

void WorkerThread::setInsufficientResources(bool insufficient) {
    if (!insufficient) {
        insufficientResources = false;
        resourceKill = false;
        return;
    }
    if (pid == 0) return;
    insufficientResources = true;
    resourceKill = true;
}

void WorkerThread::stopAnalysis() {
    stopped = true;
    if (engine->engineListener != nullptr) engine->engineListener->stopAnalysisEarly(env);
}

void WorkerThread::updateStatus(Song* song, int status) {
    engine->check_Progress(song, status, env);
}

void WorkerThread::startTask(int kind, const wchar_t* path, int expectedSeconds) {
    if (engine->engineListener != nullptr) engine->engineListener->startTask(engine, id, kind, path, expectedSeconds, env);
}

void WorkerThread::stopTask(int kind, const wchar_t* path, int elapsedSeconds, bool succeeded) {
    if (engine->engineListener != nullptr)
        engine->engineListener->stopTask(engine, id, kind, path, elapsedSeconds, succeeded, env);
}

std::wstring WorkerThread::getID() const {
    if (runningWorkerCount() <= 1) return std::wstring();
    return L"[" + std::to_wstring(id) + L"] ";
}

std::string WorkerThread::getNarrowID() const {
    if (runningWorkerCount() <= 1) return std::string();
    return "[" + std::to_string(id) + "] ";
}

bool WorkerThread::shouldKillProgram() {
    if (stopKill || resourceKill) return true;
    if (id > 0 && scheduler().stopWorkers) {
        stopped = true;
        return true;
    }
    return false;
}

bool WorkerThread::isStopping() {
    if (stopped) return true;
    if (id > 0 && scheduler().stopWorkers) stopped = true;
    return stopped;
}

bool WorkerThread::wasCut() const {
    return stopKill || (id > 0 && scheduler().stopWorkers);
}

void* doWorkerThread(void* raw) {
    // startWorkerThreads made the worker for this thread alone.
    std::unique_ptr<WorkerThread> worker(static_cast<WorkerThread*>(raw));
    // Stopping the workers ends their exchanges, not the client's.
    const ExchangeGroupScope group(ExchangeGroup::workers);
    // The run's own cancel, which its lookups, tag writes and end ask:
    // stopping the workers, or the stop of the program.
    Quillwater::WorkCancel run([&worker] { return worker->wasCut(); });
    const Quillwater::WorkScope scope(run);
    runCatchingAll(L"doWorkerThread", [&worker] { worker->go(); });
    return nullptr;
}
