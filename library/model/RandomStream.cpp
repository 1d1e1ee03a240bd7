#include "library/model/RandomStream.h"

namespace Quillwater {

namespace {

thread_local RandomStream* innermost = nullptr;

}  // namespace

RandomStream::RandomStream(uint64_t seed) : state(seed), outer(innermost) {
    innermost = this;
}

RandomStream::~RandomStream() {
    innermost = outer;
}

long double RandomStream::next() {
    // splitmix64: every seed gives a full-period stream of its own.
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // 31 bits over 2^31 - 1, as rand() gives them.
    return static_cast<long double>(z >> 33) / 2147483647.0L;
}

RandomStream* RandomStream::current() {
    return innermost;
}

}  // namespace Quillwater
