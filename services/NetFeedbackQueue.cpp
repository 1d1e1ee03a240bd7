#include "services/NetFeedbackQueue.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "foundation/Log.h"

namespace {

// Records may be queued from any thread while another one flushes.
std::mutex queueMutex;
std::deque<LogData*> logdata;
std::atomic<FeedbackSender> feedbackSender{nullptr};

}  // namespace

LogData::LogData(const unsigned char* bytes, int length) : length(length > 0 ? length : 0) {
    if (this->length > 0) {
        data = new unsigned char[this->length];
        std::memcpy(data, bytes, static_cast<size_t>(this->length));
    }
}

LogData::~LogData() {
    delete[] data;
}

void queueFeedback(LogData* record) {
    if (record == nullptr) return;
    std::lock_guard<std::mutex> guard(queueMutex);
    logdata.push_back(record);
}

size_t queuedFeedbackCount() {
    std::lock_guard<std::mutex> guard(queueMutex);
    return logdata.size();
}

void clearFeedback() {
    std::deque<LogData*> dropped;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        dropped.swap(logdata);
    }
    for (LogData* record : dropped) delete record;
}

void setFeedbackSender(FeedbackSender sender) {
    feedbackSender = sender;
}

void flushFeedback() {
    FeedbackSender sender = feedbackSender;
    if (sender == nullptr) return;

    std::deque<LogData*> pending;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        pending.swap(logdata);
    }
    while (!pending.empty()) {
        LogData* record = pending.front();
        bool sent = false;
        try {
            sent = sender(*record);
        } catch (...) {
            logcrash(L"flushFeedback");
            sent = false;
        }
        if (!sent) break;
        pending.pop_front();
        delete record;
    }
    if (pending.empty()) return;

    // Unsent records go back ahead of anything queued meanwhile, in their order.
    std::lock_guard<std::mutex> guard(queueMutex);
    logdata.insert(logdata.begin(), pending.begin(), pending.end());
}
