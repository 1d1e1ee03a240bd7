// The queue of background web actions, and its record in the library cache.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Lock.h"

class QW_EXPORT DownloadAction {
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
    // The cache file of the library whose saved queue holds the action; empty
    // for one no library has taken yet (the next library saved takes it).
    std::wstring library;
};

// Fetches one URL.
class QW_EXPORT DownloadURL : public DownloadAction {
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

extern Lock& downloadLock;
// The queue, in ascending priority; it owns its actions.
extern DownloadAction* downloadQueue;

// Inserts before the first action of equal or higher priority; the queue
// takes ownership.
QW_EXPORT void scheduleDownload(DownloadAction* action);
// A DownloadURL of the UTF-8 forms of url and title, belonging to library
// (a cache file; empty for none).
QW_EXPORT void scheduleDownload(const std::wstring& url, const std::wstring& title, int priority, int feedId,
                      const std::wstring& library = {});
// Whether the queue holds an action that the library's cache saves.
bool hasSavedDownloads(const std::wstring& library);

// Starts the worker on a detached thread; answers what runInThread answers.
QW_EXPORT int initializeDownloadManager();
// Asks the worker to stop after its current action; it cannot start again.
QW_EXPORT void stopDownloadManager();
QW_EXPORT bool areDownloadsRunning();
// The interrupt check handed to every action.
QW_EXPORT bool isDownloadManagerInterrupted(void* argument);

// Version byte 1 ("Unsupported dlqueue version" otherwise), int count, the
// actions; the actions read are scheduled in their saved order.
QW_EXPORT void readDownloadQueue(DataInput& in);
// The same, collecting the actions (oldest first) for the caller to schedule.
// Stops at a failed stream; what was read stays in `out`.
QW_EXPORT void readDownloadQueue(DataInput& in, std::vector<DownloadAction*>& out);
// Schedules actions read by readDownloadQueue so the queue keeps their order.
QW_EXPORT void scheduleDownloads(std::vector<DownloadAction*>& actions);
// The library's saved actions, read again: they replace the ones of that
// library still queued, so each read leaves one copy.
QW_EXPORT void scheduleDownloads(std::vector<DownloadAction*>& actions, const std::wstring& library);
// Under downloadLock: byte 1, the count of the library's saved actions (its
// own and the ones no library has yet, which become its own), their records.
QW_EXPORT void writeDownloadQueue(DataOutput& out, int cacheVersion, const std::wstring& library);
