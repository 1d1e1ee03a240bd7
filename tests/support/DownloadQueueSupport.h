// The process-wide download queue, emptied between tests.
#pragma once

#include "foundation/Lock.h"
#include "services/DownloadQueue.h"

namespace qwtest {

// Drops every queued action, so tests leave the process queue empty.
inline void clearDownloadQueue() {
    LockOn guard(downloadLock, 0, 0);
    while (downloadQueue != nullptr) {
        DownloadAction* next = downloadQueue->next;
        delete downloadQueue;
        downloadQueue = next;
    }
}

}  // namespace qwtest
