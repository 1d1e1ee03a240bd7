/*
 * Keeps the latest samples of three durations in fixed rings and publishes each ring's mean
 * through an atomic, so a mean can be read without touching the rings, which have no locking of
 * their own. Recording marks the trends as changed, and writing them out clears that mark.
 */
#include "services/Trends.h"

#include <array>

std::atomic<double> secondsPerLookup{5.0};
std::atomic<double> secondsPerFP{5.0};
std::atomic<double> secondsPerAnalysisSecond{1.0};
std::atomic<bool> updateTrends{false};

namespace {

constexpr int ringSize = 5;
constexpr int trendCount = 3;

struct Ring {
    std::array<double, ringSize> samples{};
    int count = 0;
    int next = 0;
};

std::array<Ring, trendCount> rings;

std::atomic<double>& trendOf(int kind) {
    switch (kind) {
    case lookupTrend: return secondsPerLookup;
    case fingerprintTrend: return secondsPerFP;
    default: return secondsPerAnalysisSecond;
    }
}

// Divides by the count, so the ring must not be empty: recordTrendSample adds its sample first,
// and readTrends tests the count.
double meanOf(const Ring& ring) {
    double sum = 0;
    for (int i = 0; i < ring.count; ++i) sum += ring.samples[static_cast<size_t>(i)];
    return sum / ring.count;
}

}  // namespace

void recordTrendSample(int kind, double seconds) {
    if (kind < 0 || kind >= trendCount) return;
    Ring& ring = rings[static_cast<size_t>(kind)];
    ring.samples[static_cast<size_t>(ring.next)] = seconds;
    // With next at 4 the sample fills slot 4 and next wraps to 0, so a full ring overwrites from
    // its start.
    ring.next = (ring.next + 1) % ringSize;
    if (ring.count < ringSize) ++ring.count;
    trendOf(kind) = meanOf(ring);
    updateTrends = true;
}

bool readTrends(DataInput& in) {
    // Filled apart from the live rings, so that a stream failing halfway leaves them as they were.
    std::array<Ring, trendCount> read{};
    for (Ring& ring : read) {
        const int32_t count = in.readInt();
        if (in.failed || count < 0 || count > ringSize) return false;
        ring.count = count;
        for (int i = 0; i < count; ++i) ring.samples[static_cast<size_t>(i)] = in.readDouble();
        if (in.failed) return false;
        ring.next = count % ringSize;
    }
    rings = read;
    // A trend without stored samples keeps its present value.
    for (int kind = 0; kind < trendCount; ++kind)
        if (rings[static_cast<size_t>(kind)].count > 0) trendOf(kind) = meanOf(rings[static_cast<size_t>(kind)]);
    return true;
}

void writeTrends(DataOutput& out) {
    for (const Ring& ring : rings) {
        out.writeInt(ring.count);
        for (int i = 0; i < ring.count; ++i) out.writeDouble(ring.samples[static_cast<size_t>(i)]);
    }
    updateTrends = false;
}
