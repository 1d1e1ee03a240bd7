/*
 * Keeps four atomic batch limits: a size of 0 or less leaves one unchanged, and batchLength clamps
 * to 1.
 */
#include "services/LookupBatches.h"

std::atomic<int> MaxNameLookups{10};
std::atomic<int> MaxFPLookups{10};
std::atomic<int> MaxArtistLookups{10};
std::atomic<int> MaxGenreLookups{10};

void takeBatchSize(std::atomic<int>& setting, int32_t size) {
    if (size > 0) setting = size;
}

int batchLength(const std::atomic<int>& setting) {
    int length = setting;
    return length < 1 ? 1 : length;
}
