// The queue of background web actions, and its record in the library cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Lock.h"

class DownloadAction {
public:
    explicit DownloadAction(int priority) : priority(priority) {}
    virtual ~DownloadAction() = default;
    DownloadAction(const DownloadAction&) = delete;
    DownloadAction& operator=(const DownloadAction&) = delete;

    virtual bool action(bool (*interruptCheck)(void*), void* argument) = 0;
    virtual bool isSerialized() const = 0;
    // Type code of the saved record; 0 for none.
    virtual int getSerialKey() const = 0;
    // Version byte 1 (another throws "Unsupported DownloadAction version"), priority.
    virtual void readExternal(DataInput& in);
    virtual void writeExternal(DataOutput& out, int cacheVersion) const;

    // Marker byte 1, type byte, the record; false (nothing written) without a type.
    bool writeOn(DataOutput& out, int cacheVersion) const;
    // A new action of the saved type; throws on an unknown marker or type.
    static DownloadAction* readFrom(DataInput& in);

    int32_t priority;                // smaller runs first
    DownloadAction* next = nullptr;  // the following action in the queue
};

// Fetches one URL.
class DownloadURL : public DownloadAction {
public:
    DownloadURL() : DownloadAction(0) {}
    DownloadURL(std::string url, std::string title, int priority, int feedId);

    bool action(bool (*interruptCheck)(void*), void* argument) override;
    bool isSerialized() const override { return serialized; }
    int getSerialKey() const override { return 1; }
    void readExternal(DataInput& in) override;
    void writeExternal(DataOutput& out, int cacheVersion) const override;

    std::string url;    // UTF-8
    std::string title;  // UTF-8
    bool serialized = true;
    int32_t feedId = 0;
};

extern Lock downloadLock;
// The queue, in ascending priority; it owns its actions.
extern DownloadAction* downloadQueue;

// Inserts before the first action of equal or higher priority; the queue
// takes ownership.
void scheduleDownload(DownloadAction* action);
// A DownloadURL of the UTF-8 forms of url and title.
void scheduleDownload(const std::wstring& url, const std::wstring& title, int priority, int feedId);
// Whether the queue holds an action that is saved with the library cache.
bool hasSavedDownloads();

// Starts the worker on a detached thread; answers what runInThread answers.
int initializeDownloadManager();
// Asks the worker to stop after its current action; it cannot start again.
void stopDownloadManager();
bool areDownloadsRunning();
// The interrupt check handed to every action.
bool isDownloadManagerInterrupted(void* argument);

// Version byte 1 ("Unsupported dlqueue version" otherwise), int count, the
// actions; the actions read are scheduled in their saved order.
void readDownloadQueue(DataInput& in);
// The same, collecting the actions (oldest first) for the caller to schedule.
// Stops at a failed stream; what was read stays in `out`.
void readDownloadQueue(DataInput& in, std::vector<DownloadAction*>& out);
// Schedules actions read by readDownloadQueue so the queue keeps their order.
void scheduleDownloads(std::vector<DownloadAction*>& actions);
// Under downloadLock: byte 1, the count of saved actions, their records.
void writeDownloadQueue(DataOutput& out, int cacheVersion);
