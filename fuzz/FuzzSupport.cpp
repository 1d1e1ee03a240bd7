/*
 * Makes the fixtures the fuzz targets run on: a temporary folder with separate places for work
 * files and music, tiny tagged WAV files, and a library scanned from them. The costly ones are
 * function-local statics, made on first use and kept for the process. sampleLibrary registers the
 * hooks, writes the songs and scans them; sampleLibraryCopy serialises that library once and reads
 * a fresh engine from the bytes on each call. A folder that cannot be made or a file that cannot
 * be written throws.
 */
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "devices/DeviceHooks.h"
#include "expression/LanguageHooks.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/WideText.h"
#include "foundation/DataStream.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"
#include "library/scan/MusicAdder.h"
#include "mix/MixHooks.h"
#include "services/ServiceHooks.h"
#include "tags/Mp3Format.h"
#include "tags/flac/FLACFormat.h"
#include "tags/id3/ID3Reader.h"
#include "tags/ogg/OggFormat.h"

namespace fuzz {

namespace {

// The folder lives as long as the process; a run that aborts on a finding
// leaves it behind with the files that showed it.
class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/qw-fuzz-XXXXXX";
        // mkdtemp writes the name it chose over the six X's, so it needs a writable buffer, and
        // pattern holds the real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
        root = pattern;
        work = root + "/work";
        music = root + "/music";
        std::filesystem::create_directory(work);
        std::filesystem::create_directory(music);
    }
    ~Scratch() {
        // With an error code the removal does not throw for a file system error, which would end
        // the process from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root, work, music;
};

Scratch& scratch() {
    static Scratch folders;
    return folders;
}

// Writes the lowest `bytes` bytes of the value: 0x0102 in two bytes gives 01 02 big-endian, as ID3
// wants it, and 02 01 little-endian, as RIFF does.
void append(std::string& out, uint32_t value, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) {
        int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        out += static_cast<char>(value >> shift & 0xFF);
    }
}

std::string id3Frame(const char* id, const std::string& latin1) {
    std::string frame = id;
    // The size counts the encoding byte and the text but not the ten-byte frame header: "One"
    // gives 4.
    append(frame, static_cast<uint32_t>(latin1.size() + 1), 4, true);
    // Two flag bytes, then encoding 0 for Latin-1, then the text without a terminator.
    frame += std::string(2, '\0') + '\0' + latin1;
    return frame;
}

// A tenth of a second of 8 kHz mono silence with an ID3v2.3 tag in an
// "id3 " chunk after the audio.
std::string taggedWav(const std::string& title, const std::string& artist, const std::string& album,
                      const std::string& genre, int track) {
    std::string frames = id3Frame("TIT2", title) + id3Frame("TPE1", artist) + id3Frame("TALB", album) +
                         id3Frame("TCON", genre) + id3Frame("TRCK", std::to_string(track));
    std::string tag = "ID3";
    tag += std::string{3, 0, 0};
    // The tag size is syncsafe, seven bits to a byte with the highest first: 200 bytes of frames
    // are written as 00 00 01 48.
    for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>(frames.size() >> shift & 0x7F);
    tag += frames;
    // RIFF chunks start at even offsets. The padding byte goes in after the tag's own size is set,
    // so the chunk's size counts it and the tag's does not.
    if (tag.size() % 2 != 0) tag += '\0';
    const std::string audio(1600, '\0');
    std::string chunks = "fmt ";
    append(chunks, 16, 4, false);
    append(chunks, 1, 2, false);      // PCM
    append(chunks, 1, 2, false);      // mono
    append(chunks, 8000, 4, false);   // samples a second
    append(chunks, 16000, 4, false);  // bytes a second
    // Bytes per sample frame, then bits per sample: one channel of 16 bits.
    append(chunks, 2, 2, false);
    append(chunks, 16, 2, false);
    chunks += "data";
    append(chunks, static_cast<uint32_t>(audio.size()), 4, false);
    chunks += audio + "id3 ";
    append(chunks, static_cast<uint32_t>(tag.size()), 4, false);
    chunks += tag;
    std::string file = "RIFF";
    // The RIFF size counts what follows it, so the four bytes of "WAVE" are added to the chunks.
    append(file, static_cast<uint32_t>(chunks.size() + 4), 4, false);
    return file + "WAVE" + chunks;
}

}  // namespace

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "FUZZ CHECK FAILED at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

const std::string& scratchFolder() { return scratch().work; }

const std::string& musicFolder() { return scratch().music; }

Quillwater::Engine& sampleLibrary() {
    static Quillwater::Engine* library = [] {
        // The tag formats must be in place before the scan below reads the songs.
        registerEngine();
        struct Sample {
            const char* file;
            const char* title;
            const char* artist;
            const char* album;
            const char* genre;
        };
        // The songs cover a shared artist and album, characters that XML must escape, bytes
        // outside ASCII, and a subfolder the scan has to enter. Tracks number from 1 to 4 in this
        // order.
        const Sample samples[] = {
            {"one.wav", "One", "Alpha", "First", "Rock"},
            {"two.wav", "Two", "Alpha", "First", "Rock"},
            {"three.wav", "Three & <more>", "Beta", "Second", "Jazz"},
            {"sub/four.wav", "Four", "Gamma \xC3\x9C", "Third", "Blues"},
        };
        std::filesystem::create_directory(musicFolder() + "/sub");
        int track = 1;
        for (const Sample& sample : samples)
            writeFile(musicFolder() + "/" + sample.file,
                             taggedWav(sample.title, sample.artist, sample.album, sample.genre, track++));
        // Lives to the end of the process, as a program's library does.
        auto* engine = new Quillwater::Engine(nullptr, false, false);
        Quillwater::MusicAdder(*engine).addMusic(wide(musicFolder()).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        engine->resetFilter();
        return engine;
    }();
    return *library;
}

void clearScratch() {
    // Removes the entries but not the folder, so the path scratchFolder gave out stays good. The
    // music folder lies beside it and is not touched.
    for (const auto& entry : std::filesystem::directory_iterator(scratchFolder())) std::filesystem::remove_all(entry.path());
}

std::vector<std::string> scratchNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratchFolder()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order; sorting lets two listings be compared.
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<Quillwater::Engine> sampleLibraryCopy() {
    // The bytes are taken on the first call, so a later change to the sample library does not show
    // in the copies.
    static const std::vector<unsigned char> cache = [] {
        BufferDataOutput out;
        if (!sampleLibrary().writeOn(out, Quillwater::thisEngineVersion)) throw std::runtime_error("cannot write the sample library");
        return out.getBytes();
    }();
    BufferDataInput in(cache.data(), static_cast<int>(cache.size()));
    std::unique_ptr<Quillwater::Engine> copy(Quillwater::readEngine(in, nullptr, false, false, nullptr, nullptr, nullptr));
    if (!copy) throw std::runtime_error("cannot read the sample library");
    copy->resetFilter();
    return copy;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Buffered bytes may fail to reach the disk only at the close, so the stream is checked after
    // it.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = scratchFolder() + "/" + name;
    writeFile(path, std::string(reinterpret_cast<const char*>(data), size));
    return path;
}

std::string writeScratch(const std::string& name, const std::string& text) {
    return writeScratch(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string readWhole(const std::string& path) {
    // A file that cannot be opened reads as an empty string, with no error to tell it from an
    // empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::wstring wide(const std::string& utf8) { return ::expandUTF8(utf8.c_str()); }

// A file that cannot be opened or measured gives -1 too, as does a range the tag reader does not
// know.
int64_t mp3AudioStart(const std::string& path) {
    ::FileDescriptor file(::_wopen(wide(path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0) return -1;
    const Quillwater::Mp3AudioRange range =
        Quillwater::mp3AudioRange(Quillwater::readDiskTag(file.get(), status.st_size, false, wide(path)), status.st_size);
    return range.known ? range.start : -1;
}

void registerEngine() {
    // The static's initialiser runs once however often this is called, so targets may call it for
    // each input.
    static const bool registered = [] {
        Quillwater::registerExpressionHooks();
        Quillwater::registerMixHooks();
        registerServiceHooks();
        Quillwater::registerDeviceHooks();
        Quillwater::initializeMP3(nullptr);
        initializeOgg(nullptr);
        initializeFLAC(nullptr);
        Quillwater::initializeWave(nullptr);
        return true;
    }();
    (void)registered;
}

}  // namespace fuzz
