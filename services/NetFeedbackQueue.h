// Feedback records wait here until the lookup-service connection is closed,
// when disconnect sends them. A record is sent once: one that fails is freed
// all the same.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <memory>
#include <vector>

// One queued feedback record: a copy of its bytes.
struct QW_EXPORT LogData {
    LogData(const unsigned char* bytes, int length);

    std::vector<unsigned char> data;
    int length = 0;
};

// Appends a record. Safe from any thread.
void queueFeedback(std::unique_ptr<LogData> record);
size_t queuedFeedbackCount();
// Frees every queued record unsent.
void clearFeedback();

// Sends one record as a feedback request; true when it went through.
using FeedbackSender = bool (*)(const LogData& record);
// Replaces sendFeedback, for tests of the queue itself; null puts it back.
void setFeedbackSender(FeedbackSender sender);

// Empties the queue, then sends the records in order and frees each one,
// sent or not.
QW_EXPORT void flushFeedback();
