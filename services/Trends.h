// How long lookups, fingerprints and analyses take: each trend is the mean
// of its last five samples, used to tell the client what to expect.
#pragma once

#include "foundation/Export.h"

#include <atomic>

#include "foundation/DataStream.h"

extern QW_EXPORT std::atomic<double> secondsPerLookup;          // 5.0
extern QW_EXPORT std::atomic<double> secondsPerFP;              // 5.0
extern QW_EXPORT std::atomic<double> secondsPerAnalysisSecond;  // 1.0
// A trend changed since the trends were last written.
extern QW_EXPORT std::atomic<bool> updateTrends;

inline constexpr int lookupTrend = 0;
inline constexpr int fingerprintTrend = 1;
inline constexpr int analysisTrend = 2;

// Adds a sample to a trend and sets the trend to the mean of those held.
// The caller holds innerLock.
void recordTrendSample(int kind, double seconds);
// Three records (lookup, fingerprint, analysis): an int count 0-5 and that
// many doubles. False, with nothing changed, for a count outside 0-5 or a
// stream that ends early.
bool readTrends(DataInput& in);
void writeTrends(DataOutput& out);
