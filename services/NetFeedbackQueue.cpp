#include "services/NetFeedbackQueue.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "foundation/Log.h"
#include "services/Feedback.h"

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
    std::deque<LogData*> pending;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        if (logdata.empty()) return;
        pending.swap(logdata);
    }
    FeedbackSender sender = feedbackSender;
    if (sender == nullptr) sender = &sendFeedback;
    for (LogData* record : pending) {
        try {
            sender(*record);
        } catch (...) {
            logcrash(L"flushFeedback");
        }
        delete record;
    }
}
