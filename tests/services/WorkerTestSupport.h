// What the scheduler and worker tests share: a listener that records the
// progress reports of a run (from any thread), clean scheduler state, and
// the stand-in analysis program.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/model/EngineListener.h"
#include "library/cache/LibraryCache.h"
#include "services/AnalysisProgram.h"
#include "services/Jobs.h"
#include "services/LookupBatches.h"
#include "services/NetService.h"
#include "services/Scheduler.h"
#include "services/Trends.h"
#include "support/LibraryBuilder.h"
#include "support/RecordingListener.h"

namespace workertest {

using namespace Quillwater;

struct Task {
    int worker;
    int kind;
    std::wstring path;
    int seconds;
    bool succeeded;
};

class ProgressListener : public qwtest::QuietListener {
public:
    void checkProgress(const Engine*, Song* song, int status, void*) override {
        std::lock_guard<std::mutex> guard(mutex);
        statuses.push_back(status);
        if (status == songFinished && song != nullptr) finished.push_back(song);
        changed.notify_all();
    }
    void startTask(const Engine*, int worker, int kind, const wchar_t* path, int seconds, void*) override {
        std::lock_guard<std::mutex> guard(mutex);
        started.push_back({worker, kind, path, seconds, false});
    }
    void stopTask(const Engine*, int worker, int kind, const wchar_t* path, int seconds, bool ok, void*) override {
        std::lock_guard<std::mutex> guard(mutex);
        stopped.push_back({worker, kind, path, seconds, ok});
    }
    void showMessage(const wchar_t* text, void*) const override {
        std::lock_guard<std::mutex> guard(mutex);
        messages.push_back(text);
    }

    // Waits for "processing finished"; false when it did not come within
    // a generous limit (a hung run fails the test instead of hanging it).
    bool waitForEnd() {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(120), [&] {
            return std::find(statuses.begin(), statuses.end(), processingFinished) != statuses.end();
        });
    }
    int count(int status) const {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> statuses;
    std::vector<Song*> finished;
    std::vector<Task> started;
    std::vector<Task> stopped;
    mutable std::vector<std::wstring> messages;
};

// A song of the library, linked to its genre, artist and album as adding a
// file leaves it.
inline Song* addSong(Engine& engine, const std::wstring& folder, const std::wstring& fileName,
                     const std::wstring& title, const std::wstring& artist = L"Artist",
                     const std::wstring& album = L"Album") {
    Song* song = qwtest::addSong(engine, {folder, fileName, title, artist, album, L"Rock", 1});
    song->track = 0;  // these songs come without a track number
    return song;
}

// The current scheduler's state and the settings as a fresh process has
// them, with the lookup service switched off.
inline void resetScheduler() {
    LockOn guard(innerLock, 0, 0);
    Scheduler& s = scheduler();
    for (auto* queue : {&s.highPriority, &s.medPriority, &s.lowPriority, &s.nameLookups, &s.fpLookups, &s.sha1Lookups})
        queue->clear();
    s.genreLookups.clear();
    s.artistLookups.clear();
    s.runningJobs.clear();
    s.stopWorkers = false;
    s.lookupsOnly = false;
    s.preferAnalysis = false;
    s.relatedLookupsPending = false;
    s.relatedLookupsActive = false;
    s.nextHousekeeping = 0;
    s.fpTotal = 0;
    s.highCount = 0;
    s.analysisJobsRunning = 0;
    s.fingerprintJobsRunning = 0;
    numThreads = 1;
    doAnalysis = true;
    doNameLookups = true;
    doArtistLookups = true;
    doGenreLookups = false;
    requirePUIDs = false;
    storeRelated = false;
    autoburn_mode = 0;
    analysisTimeoutMultiplier = 3.0;
    useSHA1 = true;
    useServer = false;
    secondsPerLookup = 5.0;
    secondsPerFP = 5.0;
    secondsPerAnalysisSecond = 1.0;
}

// A scheduler of the test's own, current for the object's life, with the
// settings a fresh process has.
class FreshScheduler : public Scheduler {
public:
    FreshScheduler() { resetScheduler(); }

private:
    SchedulerScope scope{*this};
};

// The stand-in program, built beside TervolaServer.
inline std::wstring programFolder() {
    return std::wstring(QW_BINARY_DIR, QW_BINARY_DIR + sizeof(QW_BINARY_DIR) - 1);
}

// Sets (or, for null, clears) an environment variable of the stand-in for
// the lifetime of the object. Only while no program runs.
class StandInSetting {
public:
    StandInSetting(const char* name, const char* value) : name(name) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~StandInSetting() { unsetenv(name); }
    StandInSetting(const StandInSetting&) = delete;
    StandInSetting& operator=(const StandInSetting&) = delete;

private:
    const char* name;
};

}  // namespace workertest
