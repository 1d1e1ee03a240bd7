// The library cache reader: any bytes give a library or a refusal, and a
// library that was read writes a cache that reads back into a library of
// the same size (objects of equal sort keys may change places).
#include <memory>
#include <vector>

#include "foundation/DataStream.h"
#include "fuzz/FuzzSupport.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"

namespace {

std::unique_ptr<Quillwater::Engine> read(const uint8_t* data, size_t size) {
    BufferDataInput in(data, static_cast<int>(size));
    return std::unique_ptr<Quillwater::Engine>(
        Quillwater::readEngine(in, nullptr, false, false, nullptr, nullptr, nullptr));
}

std::vector<unsigned char> written(const Quillwater::Engine& engine) {
    BufferDataOutput out;
    FUZZ_CHECK(engine.writeOn(out, Quillwater::thisEngineVersion), "a library that was read cannot be written");
    return out.getBytes();
}

std::vector<size_t> sizesOf(const Quillwater::Engine& engine) {
    return {engine.songs.size(),    engine.artists.size(),          engine.albums.size(),
            engine.genres.size(),   engine.playlists.size(),        engine.filters.size(),
            engine.watchFolders.size(), engine.feedSubscriptions.size(), engine.serviceArtists.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::registerEngine();
    if (size > 1 << 20) return 0;  // the lengths are 32-bit; huge inputs only slow the search
    std::unique_ptr<Quillwater::Engine> engine = read(data, size);
    if (!engine) return 0;
    const std::vector<unsigned char> once = written(*engine);
    const std::vector<size_t> sizes = sizesOf(*engine);
    engine.reset();
    std::unique_ptr<Quillwater::Engine> again = read(once.data(), once.size());
    FUZZ_CHECK(again != nullptr, "a cache this build wrote does not read back");
    FUZZ_CHECK(sizesOf(*again) == sizes, "a cache read back holds other numbers of objects");
    FUZZ_CHECK(written(*again).size() == once.size(), "a cache read back writes another length");
    return 0;
}
