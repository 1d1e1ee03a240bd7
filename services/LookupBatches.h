// How many items one lookup request carries. The scheduler takes its
// batches by these; the service's replies may raise or lower them.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cstdint>

extern QW_EXPORT std::atomic<int> MaxNameLookups;    // 10
extern QW_EXPORT std::atomic<int> MaxFPLookups;      // 10
extern QW_EXPORT std::atomic<int> MaxArtistLookups;  // 10
extern QW_EXPORT std::atomic<int> MaxGenreLookups;   // 10

// A batch size from a reply replaces the setting only when it is above 0.
void takeBatchSize(std::atomic<int>& setting, int32_t size);
// The setting as a batch length: never below 1, so a queue always drains.
int batchLength(const std::atomic<int>& setting);
