// Tag reading throughput over a few thousand generated MP3 and WAV files:
// tags only, tags with the frame scan, with the VBR walk, and WAV files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tags/id3/ID3Reader.h"
#include "tags/mpeg/MpegScan.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int mp3Files = 2000;
constexpr int wavFiles = 1000;
constexpr int framesPerFile = 200;

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes syncsafe(uint32_t v) {
    return {static_cast<uint8_t>(v >> 21 & 0x7F), static_cast<uint8_t>(v >> 14 & 0x7F), static_cast<uint8_t>(v >> 7 & 0x7F),
            static_cast<uint8_t>(v & 0x7F)};
}

Bytes textFrame(const std::string& id, const std::string& value) {
    Bytes f = text(id);
    uint32_t size = static_cast<uint32_t>(value.size() + 1);
    f.insert(f.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
                       static_cast<uint8_t>(size), 0, 0, 0});
    append(f, text(value));
    return f;
}

// A version 2.3 tag with the usual text frames and some padding.
Bytes id3Tag(int n) {
    Bytes body;
    append(body, textFrame("TIT2", "Title number " + std::to_string(n)));
    append(body, textFrame("TPE1", "Artist " + std::to_string(n % 97)));
    append(body, textFrame("TALB", "Album " + std::to_string(n % 31)));
    append(body, textFrame("TCON", "(17)"));
    append(body, textFrame("TRCK", std::to_string(n % 20 + 1) + "/20"));
    append(body, textFrame("TYER", "1999"));
    append(body, textFrame("TXXX", std::string("Quillwater Data") + '\0' + std::string(104, 'A')));
    body.resize(body.size() + 512, 0);
    Bytes tag = text("ID3");
    tag.insert(tag.end(), {3, 0, 0});
    append(tag, syncsafe(static_cast<uint32_t>(body.size())));
    append(tag, body);
    return tag;
}

// Layer III frames at 44100 Hz; VBR files start with a Xing frame and vary
// their bit rate.
Bytes frames(bool vbr) {
    Bytes audio;
    for (int i = 0; i < framesPerFile; ++i) {
        const bool high = vbr && i % 3 == 1;
        const size_t length = high ? 522 : 417;
        Bytes f{0xFF, 0xFB, static_cast<uint8_t>(high ? 0xA0 : 0x90), 0x00};
        f.resize(length, 0);
        if (vbr && i == 0) {
            Bytes xing = text("Xing");
            xing.insert(xing.end(), {0, 0, 0, 3, 0, 0, 0, framesPerFile, 0, 1, 0, 0});
            std::copy(xing.begin(), xing.end(), f.begin() + 36);
        }
        append(audio, f);
    }
    return audio;
}

Bytes wav(int n) {
    const uint32_t dataSize = 8000 + static_cast<uint32_t>(n % 7) * 2;
    auto le = [](uint32_t v, int bytes) {
        Bytes out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return out;
    };
    Bytes file = text("RIFF");
    append(file, le(36 + dataSize, 4));
    append(file, text("WAVEfmt "));
    append(file, le(16, 4));
    append(file, le(1, 2));
    append(file, le(2, 2));
    append(file, le(44100, 4));
    append(file, le(176400, 4));
    append(file, le(4, 2));
    append(file, le(16, 2));
    append(file, text("data"));
    append(file, le(dataSize, 4));
    file.resize(file.size() + dataSize, 0);
    append(file, id3Tag(n));
    return file;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Corpus {
    std::filesystem::path folder;
    std::vector<std::wstring> cbr, vbr, wave;

    Corpus() {
        folder = std::filesystem::temp_directory_path() / ("qw-tag-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const Bytes cbrAudio = frames(false), vbrAudio = frames(true);
        for (int n = 0; n < mp3Files; ++n) {
            const bool isVbr = n % 2 == 1;
            std::filesystem::path path = folder / ("song" + std::to_string(n) + ".mp3");
            Bytes file = id3Tag(n);
            append(file, isVbr ? vbrAudio : cbrAudio);
            writeFile(path, file);
            (isVbr ? vbr : cbr).push_back(path.wstring());
        }
        for (int n = 0; n < wavFiles; ++n) {
            std::filesystem::path path = folder / ("take" + std::to_string(n) + ".wav");
            writeFile(path, wav(n));
            wave.push_back(path.wstring());
        }
    }
    ~Corpus() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Corpus& corpus() {
    static Corpus files;
    return files;
}

void readAll(benchmark::State& state, const std::vector<std::wstring>& paths, bool noFrameScan, bool walkVbr) {
    scanVBR = walkVbr;
    size_t next = 0;
    int64_t seconds = 0;
    for (auto _ : state) {
        Quillwater::ID3Reader reader(paths[next], noFrameScan);
        seconds += reader.getSeconds();
        benchmark::DoNotOptimize(reader.getName());
        next = (next + 1) % paths.size();
    }
    scanVBR = false;
    benchmark::DoNotOptimize(seconds);
    state.SetItemsProcessed(state.iterations());
}

void BM_Mp3TagsOnly(benchmark::State& state) {
    std::vector<std::wstring> all = corpus().cbr;
    all.insert(all.end(), corpus().vbr.begin(), corpus().vbr.end());
    readAll(state, all, true, false);
}
void BM_Mp3CbrWithFrameScan(benchmark::State& state) { readAll(state, corpus().cbr, false, false); }
void BM_Mp3VbrWithFrameScan(benchmark::State& state) { readAll(state, corpus().vbr, false, false); }
void BM_Mp3VbrWithVbrWalk(benchmark::State& state) { readAll(state, corpus().vbr, false, true); }
void BM_WavTags(benchmark::State& state) { readAll(state, corpus().wave, false, false); }

BENCHMARK(BM_Mp3TagsOnly);
BENCHMARK(BM_Mp3CbrWithFrameScan);
BENCHMARK(BM_Mp3VbrWithFrameScan);
BENCHMARK(BM_Mp3VbrWithVbrWalk);
BENCHMARK(BM_WavTags);

}  // namespace

BENCHMARK_MAIN();
