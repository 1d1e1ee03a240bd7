/*
 * Holds feedback records until flushFeedback sends them through sendFeedback or a replacement
 * sender. The queue is shared by threads under queueMutex, while the sending itself runs without
 * that lock.
 */
#include "services/NetFeedbackQueue.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "foundation/Log.h"
#include "services/Feedback.h"

namespace {

// Records may be queued from any thread while another one flushes.
std::mutex queueMutex;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::deque<std::unique_ptr<LogData>>& logdata = *new std::deque<std::unique_ptr<LogData>>;
std::atomic<FeedbackSender> feedbackSender{nullptr};

}  // namespace

LogData::LogData(const unsigned char* bytes, int length) : length(length > 0 ? length : 0) {
    if (this->length > 0) data.assign(bytes, bytes + this->length);
}

void queueFeedback(std::unique_ptr<LogData> record) {
    if (record == nullptr) return;
    std::lock_guard<std::mutex> guard(queueMutex);
    logdata.push_back(std::move(record));
}

size_t queuedFeedbackCount() {
    std::lock_guard<std::mutex> guard(queueMutex);
    return logdata.size();
}

void clearFeedback() {
    // Declared before the guard, so it is destroyed after it: the records are freed once the lock
    // is released.
    std::deque<std::unique_ptr<LogData>> dropped;
    std::lock_guard<std::mutex> guard(queueMutex);
    dropped.swap(logdata);
}

void setFeedbackSender(FeedbackSender sender) {
    feedbackSender = sender;
}

void flushFeedback() {
    std::deque<std::unique_ptr<LogData>> pending;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        if (logdata.empty()) return;
        // Swapping empties the queue in one step; records queued during the sending wait for the
        // next flush.
        pending.swap(logdata);
    }
    FeedbackSender sender = feedbackSender;
    if (sender == nullptr) sender = &sendFeedback;
    for (std::unique_ptr<LogData>& record : pending) {
        try {
            sender(*record);
        } catch (...) {
            // One failing record is logged and the loop goes on to the next.
            logcrash(L"flushFeedback");
        }
        record.reset();
    }
}
