// A large made-up library for the benchmarks: songs spread over albums,
// artists and genres, every song analysed and fingerprinted, and a few
// songs that are near-duplicates of others.
#pragma once

#include <cstdint>
#include <memory>

#include "library/model/Engine.h"

namespace bench {

struct LibraryShape {
    int songs = 100000;
    int albums = 8000;
    int artists = 3000;
    int genres = 200;
    int nearDuplicates = 50;
    uint32_t seed = 20240611;
};

// The default shape scaled to another number of songs.
LibraryShape shapeOf(int songs);

// The same shape and seed always give the same library; it reports to
// `listener` when given.
std::unique_ptr<Quillwater::Engine> makeSyntheticLibrary(const LibraryShape& shape = {},
                                                         Quillwater::EngineListener* listener = nullptr);

// A user playlist of the library, `count` songs picked at random (the same
// ones for the same seed), kept loaded; the library owns it.
void addRandomPlaylist(Quillwater::Engine& engine, const wchar_t* name, int count, uint32_t seed);

// A whole positive number from the command line, or the fallback when the
// argument is absent; anything else ends the program with a usage line.
int positiveArgument(int argc, char** argv, int index, int fallback, const char* usage);

}  // namespace bench
