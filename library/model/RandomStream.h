// A stream of random numbers of its own for getRandom() on one thread.
#pragma once

#include <cstdint>

namespace Quillwater {

// While one lives, getRandom() on its thread draws from it rather than from
// the process-wide rand(): the rules of one sub-mix of a many-seed mix then
// draw the same numbers whichever order the sub-mixes are made in. Nested
// streams hide the outer one until they go.
class RandomStream {
public:
    explicit RandomStream(uint64_t seed);
    ~RandomStream();
    RandomStream(const RandomStream&) = delete;
    RandomStream& operator=(const RandomStream&) = delete;

    // Uniform in [0, 1], as getRandom().
    long double next();
    // The stream of this thread, or null.
    static RandomStream* current();
    // Where the stream is now: a stream made from it goes on with the same numbers.
    uint64_t position() const { return state; }

private:
    uint64_t state;
    RandomStream* outer;
};

}  // namespace Quillwater
