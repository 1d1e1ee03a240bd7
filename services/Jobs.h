// Jobs and the workers that run them. A worker repeatedly takes one
// scheduling step under the engine lock (services/Scheduler.h); a step may
// hand out a job, which the worker then runs without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ChildProcess.h"

namespace Quillwater {
class Engine;
class Song;
}  // namespace Quillwater

class WorkerThread;

// One task on one song. Made by the scheduler, run and deleted by
// the worker that took it.
class Job {
public:
    // Reads the song: the caller holds innerLock.
    explicit Job(Quillwater::Song* song);
    virtual ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    virtual void execute(WorkerThread& worker) = 0;

    // The job's song, null once it left the library; the caller holds innerLock.
    Quillwater::Song* getSongYesIHaveALock() const { return song; }
    // Forgets the song when it is this one (it is leaving the library).
    void removeSong(const Quillwater::Song* gone);
    // The end of every job, under innerLock: marks the library changed,
    // leaves runningJobs and reports status 3 for the song.
    void cleanup(WorkerThread& worker, Quillwater::Song* song);

    Quillwater::Song* song;
    int timeout;        // seconds the program may run
    std::wstring path;  // the song's full file path
    int seconds;        // the song's length
};

class WorkerThread {
public:
    // Mode bits of a run.
    static constexpr int ownThreadMode = 0x2;
    static constexpr int lookupsOnlyMode = 0x4;
    static constexpr int writeTagsMode = 0x8;
    static constexpr int useDigestsMode = 0x10;

    WorkerThread(int id, Quillwater::Engine* engine, int mode, void* env);
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Without ownThread runs the worker on the calling thread (returning
    // when it has ended and been deleted); otherwise on a detached thread.
    void start();
    // The worker loop and its end step.
    void go();
    // Ends the worker after its current step and kills a running program.
    void stop();
    // True: kills a running program for lack of resources. False: clears the mark.
    void setInsufficientResources(bool insufficient);
    // Sets stopped and tells the listener (stopAnalysisEarly).
    void stopAnalysis();
    void updateStatus(Quillwater::Song* song, int status);
    void startTask(int kind, const wchar_t* path, int expectedSeconds);
    void stopTask(int kind, const wchar_t* path, int elapsedSeconds, bool succeeded);
    // "[<id>] " while more than one worker exists, else empty.
    std::wstring getID() const;
    std::string getNarrowID() const;

    // Polled while the worker's program runs: true when it is to be killed.
    // A stop of the whole run (stopWorkers) stops a scheduler worker at once.
    bool shouldKillProgram();
    // Whether the worker is to end: stopped, or its run was stopped.
    bool isStopping();
    // Whether the run was cut: this worker's stop, or the run's. A worker
    // that ran out of jobs is stopping but not cut: the run's end still
    // calibrates and writes tags.
    bool wasCut() const;

    const int id;                                // 1..numThreads; 0 outside the scheduler
    std::atomic<int> pid{0};                     // the running program, 0 when none
    void* const env;
    std::atomic<bool> insufficientResources{false};
    std::atomic<bool> stopped{false};
    const bool ownThread;
    const bool writeTags;
    const bool useDigests;
    Quillwater::Engine* const engine;
    // The worker's share of a library the server shares out (empty for one
    // nobody shares): a reload cannot free it under a running worker.
    const std::shared_ptr<Quillwater::Engine> keepEngine;
    // How the worker's last program run ended.
    ChildEnd lastEnd = ChildEnd::failed;

private:
    // Leaves the run's list of workers (under innerLock); the last tells the
    // listener the run ended.
    void leaveRun();

    std::atomic<bool> stopKill{false};      // set by stop(), never cleared
    std::atomic<bool> resourceKill{false};  // cleared at each program start
};

// One scheduling step under innerLock; the job handed out, or null.
Job* getJob(WorkerThread& worker, void* env, Quillwater::Engine* engine);
// Gives the song the digests the bits say were computed.
void storeDigests(Quillwater::Song* song, const uint8_t* whole, const uint8_t* audio, int bits);
// Thread entry: runs the worker and deletes it.
void* doWorkerThread(void* worker);
