// Feedback records wait here until the lookup-service connection is closed,
// when disconnect sends them. A record that cannot be sent stays queued.
#pragma once

#include <cstddef>

// One queued feedback record; owns its bytes.
struct LogData {
    LogData(const unsigned char* bytes, int length);
    ~LogData();
    LogData(const LogData&) = delete;
    LogData& operator=(const LogData&) = delete;

    unsigned char* data = nullptr;
    int length = 0;
};

// Appends a record; the queue takes ownership. Safe from any thread.
void queueFeedback(LogData* record);
size_t queuedFeedbackCount();
// Frees every queued record unsent.
void clearFeedback();

// Sends one record as a feedback request; true when it went through.
using FeedbackSender = bool (*)(const LogData& record);
// Installed by the feedback requests; until then flushFeedback sends nothing.
void setFeedbackSender(FeedbackSender sender);

// Sends the queued records in order and frees each one sent. The first
// that fails, and every record after it, stays queued for the next flush.
void flushFeedback();
