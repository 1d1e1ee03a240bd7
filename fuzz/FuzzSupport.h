// What the fuzz targets share: a scratch folder of their own per process,
// input bytes written into it, the start-up registrations of the programs,
// and a check that ends the run with a message when a property breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// libFuzzer calls this once per input; so does the replay driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace Quillwater {
class Engine;
}

namespace fuzz {

// Prints what broke and aborts: a finding under libFuzzer, a failed test
// when replayed.
[[noreturn]] void fail(const char* what, const char* file, int line);

#define FUZZ_CHECK(condition, what)                         \
    do {                                                    \
        if (!(condition)) ::fuzz::fail(what, __FILE__, __LINE__); \
    } while (false)

// A folder of this process's own, emptied by clearScratch and removed at exit.
const std::string& scratchFolder();
// Removes everything in the scratch folder.
void clearScratch();
// The names in the scratch folder, sorted.
std::vector<std::string> scratchNames();

void writeFile(const std::string& path, const std::string& bytes);
// Writes the bytes into the scratch folder under `name`; its path.
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size);
std::string writeScratch(const std::string& name, const std::string& text);
std::string readWhole(const std::string& path);

std::wstring wide(const std::string& utf8);

// Where the audio of an MP3 file starts as the tag reader reckons it: past
// the ID3v2 tag it accepts at the start; -1 when that is not sure.
int64_t mp3AudioStart(const std::string& path);

// The hooks, in the programs' order, and the four tag formats: once per process.
void registerEngine();

// A library of a few short WAV songs with ID3 tags (several artists, albums
// and genres), made once per process in a folder of its own; musicFolder is
// that folder. Targets must leave it as they found it.
Quillwater::Engine& sampleLibrary();
const std::string& musicFolder();
// A library of its own, as the sample library was read from its cache.
std::unique_ptr<Quillwater::Engine> sampleLibraryCopy();

}  // namespace fuzz
