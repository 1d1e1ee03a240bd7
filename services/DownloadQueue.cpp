#include "services/DownloadQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "foundation/Log.h"
#include "foundation/Threads.h"
#include "foundation/WideText.h"
#include "services/NetHttp.h"
#include "services/WebLinks.h"

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
Lock& downloadLock = *new Lock;
DownloadAction* downloadQueue = nullptr;

namespace {

constexpr int recordVersion = 1;
constexpr int actionMarker = 1;
constexpr int urlType = 1;

std::atomic<bool> downloadsRunning{false};
std::atomic<bool> downloadManagerInterrupted{false};
// Wakes the idle worker early when an action is scheduled or it is stopped.
std::mutex wakeMutex;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::condition_variable& wake = *new std::condition_variable;

void wakeWorker() {
    std::lock_guard<std::mutex> hold(wakeMutex);
    wake.notify_all();
}

DownloadAction* takeFront() {
    LockOn guard(downloadLock, 51, 0);
    DownloadAction* action = downloadQueue;
    if (action != nullptr) {
        downloadQueue = action->next;
        action->next = nullptr;
    }
    return action;
}

void download_manager_callback(intptr_t) {
    downloadsRunning = true;
    try {
        while (!downloadManagerInterrupted) {
            std::unique_ptr<DownloadAction> action(takeFront());
            if (action) {
                action->action(isDownloadManagerInterrupted, nullptr);
                continue;
            }
            std::unique_lock<std::mutex> hold(wakeMutex);
            wake.wait_for(hold, std::chrono::seconds(5), [] {
                if (downloadManagerInterrupted) return true;
                LockOn guard(downloadLock, 51, 0);
                return downloadQueue != nullptr;
            });
        }
    } catch (...) {
        logcrash(L"runDownloadManager");
    }
    downloadsRunning = false;
}

std::string readUTF8(DataInput& in) {
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    return squash(text.get());
}

}  // namespace

// ---- DownloadAction ----

void DownloadAction::readExternal(DataInput& in) {
    int version = in.readUnsignedByte();
    if (in.failed) return;
    if (version != recordVersion) throw "Unsupported DownloadAction version";
    priority = in.readInt();
}

void DownloadAction::writeExternal(DataOutput& out, int) const {
    out.writeUnsignedByte(recordVersion);
    out.writeInt(priority);
}

bool DownloadAction::writeOn(DataOutput& out, int cacheVersion) const {
    int type = getSerialKey();
    if (type == 0) return false;
    out.writeUnsignedByte(actionMarker);
    out.writeUnsignedByte(static_cast<unsigned char>(type));
    writeExternal(out, cacheVersion);
    return true;
}

DownloadAction* DownloadAction::readFrom(DataInput& in) {
    if (in.readUnsignedByte() != actionMarker && !in.failed) throw "Unsupported DownloadAction version";
    if (in.readUnsignedByte() != urlType && !in.failed) throw "Unsupported DownloadAction type";
    auto action = std::make_unique<DownloadURL>();
    action->readExternal(in);
    return action.release();
}

// ---- DownloadURL ----

DownloadURL::DownloadURL(std::string url, std::string title, int priority, int feedId)
    : DownloadAction(priority), url(std::move(url)), title(std::move(title)), feedId(feedId) {}

bool DownloadURL::action(bool (*)(void*), void*) {
    // A feed document named this link: only public web addresses.
    if (feedId != 0 && !isSafeLink(url)) return false;
    // The content is not kept: each piece is let go as it arrives, so a
    // download of any size needs no more memory than one piece.
    return fetchURL(expand(url.c_str()), [](const char*, size_t) { return true; }, nullptr, downloadDeadlineMillis);
}

void DownloadURL::readExternal(DataInput& in) {
    int version = in.readUnsignedByte();
    if (in.failed) return;
    if (version != recordVersion) throw "Unsupported DownloadURL version";
    DownloadAction::readExternal(in);
    url = readUTF8(in);
    title = readUTF8(in);
    feedId = in.readInt();
}

void DownloadURL::writeExternal(DataOutput& out, int cacheVersion) const {
    out.writeUnsignedByte(recordVersion);
    DownloadAction::writeExternal(out, cacheVersion);
    out.writeUTF(expand(url.c_str()).c_str());
    out.writeUTF(expand(title.c_str()).c_str());
    out.writeInt(feedId);
}

// ---- the queue ----

void scheduleDownload(DownloadAction* action) {
    {
        LockOn guard(downloadLock, 50, 0);
        DownloadAction** place = &downloadQueue;
        while (*place != nullptr && (*place)->priority < action->priority) place = &(*place)->next;
        action->next = *place;
        *place = action;
    }
    // Not under downloadLock: the idle worker takes it inside wakeMutex.
    wakeWorker();
}

void scheduleDownload(const std::wstring& url, const std::wstring& title, int priority, int feedId,
                      const std::wstring& library) {
    auto action = std::make_unique<DownloadURL>(squash(url.c_str()), squash(title.c_str()), priority, feedId);
    action->library = library;
    scheduleDownload(action.release());
}

namespace {

// Saved with the library's cache: its own actions, and those no library took yet.
bool savedWith(const DownloadAction& action, const std::wstring& library) {
    return action.isSerialized() && (action.library.empty() || action.library == library);
}

}  // namespace

bool hasSavedDownloads(const std::wstring& library) {
    LockOn guard(downloadLock, 52, 0);
    for (DownloadAction* action = downloadQueue; action != nullptr; action = action->next)
        if (savedWith(*action, library)) return true;
    return false;
}

int initializeDownloadManager() { return runInThread(download_manager_callback, 0); }

void stopDownloadManager() {
    downloadManagerInterrupted = true;
    wakeWorker();
}

bool areDownloadsRunning() { return downloadsRunning; }

bool isDownloadManagerInterrupted(void*) { return downloadManagerInterrupted; }

void readDownloadQueue(DataInput& in, std::vector<DownloadAction*>& out) {
    int version = in.readUnsignedByte();
    if (in.failed) return;
    if (version != recordVersion) throw "Unsupported dlqueue version";
    int32_t count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        std::unique_ptr<DownloadAction> action(DownloadAction::readFrom(in));
        out.push_back(action.release());
    }
}

void scheduleDownloads(std::vector<DownloadAction*>& actions) {
    // Equal priorities put the later-scheduled action first, so the last
    // saved action goes in first.
    while (!actions.empty()) {
        DownloadAction* action = actions.back();
        actions.pop_back();
        scheduleDownload(action);
    }
}

void scheduleDownloads(std::vector<DownloadAction*>& actions, const std::wstring& library) {
    std::vector<std::unique_ptr<DownloadAction>> replaced;
    {
        LockOn guard(downloadLock, 50, 0);
        for (DownloadAction** place = &downloadQueue; *place != nullptr;) {
            DownloadAction* action = *place;
            if (action->isSerialized() && action->library == library) {
                *place = action->next;
                action->next = nullptr;
                replaced.emplace_back(action);
            } else {
                place = &action->next;
            }
        }
    }
    for (DownloadAction* action : actions) action->library = library;
    scheduleDownloads(actions);
}

void readDownloadQueue(DataInput& in) {
    std::vector<DownloadAction*> actions;
    try {
        readDownloadQueue(in, actions);
    } catch (...) {
        // What was read before the failure is dropped with its owners.
        std::vector<std::unique_ptr<DownloadAction>> dropped(actions.begin(), actions.end());
        throw;
    }
    scheduleDownloads(actions);
}

void writeDownloadQueue(DataOutput& out, int cacheVersion, const std::wstring& library) {
    LockOn guard(downloadLock, 52, 0);
    int32_t count = 0;
    for (DownloadAction* action = downloadQueue; action != nullptr; action = action->next)
        if (savedWith(*action, library)) ++count;
    out.writeUnsignedByte(recordVersion);
    out.writeInt(count);
    for (DownloadAction* action = downloadQueue; action != nullptr; action = action->next) {
        if (!savedWith(*action, library)) continue;
        action->writeOn(out, cacheVersion);
        // Saved once, it is this library's: a read of another never brings it again.
        action->library = library;
    }
}
