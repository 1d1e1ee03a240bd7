// Tag reading throughput over a few thousand generated MP3 and WAV files:
// tags only, tags with the frame scan, with the VBR walk, and WAV files.
// Then files per second for MP3, FLAC and Ogg Vorbis files made by lame,
// flac and oggenc, read by our decoders and by TagLib on the same files in
// the same run (tags, length and bit rate each). Target: ours >= TagLib's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tags/flac/FLACDecoder.h"
#include "tags/id3/ID3Reader.h"
#include "tags/ogg/OggDecoder.h"
#include "tags/vorbis/VorbisFile.h"
#include "tags/mpeg/MpegScan.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int mp3Files = 2000;
constexpr int wavFiles = 1000;
// The Xing frame in frames() stores this count in one byte of a braced list, so it has to stay at
// 255 or below; a larger constant would not compile there.
constexpr int framesPerFile = 200;

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An ID3v2 tag size carries seven bits in each byte, so no byte has its top bit set and none can
// look like an MPEG sync. A size of 700 becomes 0, 0, 5, 60, since 5 * 128 + 60 = 700. Sizes of
// 2^28 and above do not fit and lose their upper bits.
Bytes syncsafe(uint32_t v) {
    return {static_cast<uint8_t>(v >> 21 & 0x7F), static_cast<uint8_t>(v >> 14 & 0x7F), static_cast<uint8_t>(v >> 7 & 0x7F),
            static_cast<uint8_t>(v & 0x7F)};
}

Bytes textFrame(const std::string& id, const std::string& value) {
    Bytes f = text(id);
    // The extra one is the encoding byte, which the frame size counts although the ten header
    // bytes are left out. "1999" gives size 5 and a frame of 15 bytes.
    uint32_t size = static_cast<uint32_t>(value.size() + 1);
    // Version 2.3 writes frame sizes as plain big-endian numbers, unlike the syncsafe tag size.
    // After the four size bytes come two flag bytes and the encoding byte, where 0 means Latin-1.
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
    // A TXXX frame holds a description, a zero byte and a value. The zero is added as a char
    // because a string literal would end there.
    append(body, textFrame("TXXX", std::string("Quillwater Data") + '\0' + std::string(104, 'A')));
    // The padding must be in the body before its size is written below: a reader finds the audio
    // by skipping that many bytes after the ten-byte header.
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
        // A frame's length is 144 * bit rate / 44100, rounded down: 417 bytes at 128 kbit/s and
        // 522 at 160 kbit/s. It has to agree with the bit rate in the header's third byte, or the
        // next frame would not start where a scan expects it.
        const size_t length = high ? 522 : 417;
        Bytes f{0xFF, 0xFB, static_cast<uint8_t>(high ? 0xA0 : 0x90), 0x00};
        f.resize(length, 0);
        if (vbr && i == 0) {
            Bytes xing = text("Xing");
            // The flags value 3 announces two big-endian fields, a frame count and a byte count.
            // The frame count comes first and is framesPerFile.
            xing.insert(xing.end(), {0, 0, 0, 3, 0, 0, 0, framesPerFile, 0, 1, 0, 0});
            // The Xing mark belongs after the 4 header bytes and the 32 bytes of side information
            // of an MPEG-1 stereo frame, hence offset 36. Frame 0 is a 417-byte one, so the 16
            // bytes fit.
            std::copy(xing.begin(), xing.end(), f.begin() + 36);
        }
        append(audio, f);
    }
    return audio;
}

Bytes wav(int n) {
    // The size varies a little from file to file but stays even, so the data chunk needs no pad
    // byte. For n = 3 it is 8006.
    const uint32_t dataSize = 8000 + static_cast<uint32_t>(n % 7) * 2;
    auto le = [](uint32_t v, int bytes) {
        Bytes out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return out;
    };
    Bytes file = text("RIFF");
    // The 36 counts what lies between this field and the samples: 4 bytes for WAVE, 24 for the
    // format chunk and 8 for the data chunk's header.
    append(file, le(36 + dataSize, 4));
    append(file, text("WAVEfmt "));
    append(file, le(16, 4));
    append(file, le(1, 2));
    append(file, le(2, 2));
    append(file, le(44100, 4));
    // Bytes per second: 44100 samples of 4 bytes, two channels at 16 bits each. The block size and
    // sample width below must agree with it.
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
        // The audio is built once and shared, so the MP3 files differ only in their tags and in
        // which of the two streams they carry.
        const Bytes cbrAudio = frames(false), vbrAudio = frames(true);
        for (int n = 0; n < mp3Files; ++n) {
            // Odd numbers become VBR files, which splits the 2000 songs into 1000 for each list.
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
        // Taking an error code keeps remove_all from throwing, which in a destructor would end the
        // process.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Corpus& corpus() {
    // The files are made at the first call, before that benchmark's timed loop begins, and removed
    // at normal exit. A run whose filter picks none of these benchmarks writes none of them.
    static Corpus files;
    return files;
}

void readAll(benchmark::State& state, const std::vector<std::wstring>& paths, bool noFrameScan, bool walkVbr) {
    // The flag lives outside this function, so it is set before the first reader is made and
    // cleared after the loop; otherwise one benchmark's choice would carry over into the next.
    scanVBR = walkVbr;
    size_t next = 0;
    int64_t seconds = 0;
    for (auto _ : state) {
        Quillwater::ID3Reader reader(paths[next], noFrameScan);
        seconds += reader.getSeconds();
        benchmark::DoNotOptimize(reader.getName());
        // Goes round the list for as many iterations as the library asks, so after the last path
        // comes the first again. The list must not be empty, as the remainder would divide by
        // zero.
        next = (next + 1) % paths.size();
    }
    scanVBR = false;
    benchmark::DoNotOptimize(seconds);
    // One iteration reads one file, so the reported items per second are files per second.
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

// ---- against TagLib ----

constexpr int encodedCopies = 300;
constexpr int rounds = 5;

std::string quoted(const std::filesystem::path& path) {
    // The single quotes keep the shell from splitting a path at spaces; the path must hold no
    // single quote itself.
    return "'" + path.string() + "'";
}

bool runQuietly(const std::string& command) {
    // True only for exit status 0, so an encoder that is not installed counts as a failure just
    // like one that stops with an error.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One file of each format made by the real encoder from a 20-second tone,
// with the usual tags, copied under many names.
struct EncodedCorpus {
    std::filesystem::path folder;
    std::vector<std::wstring> mp3, flac, ogg;
    bool made = false;

    EncodedCorpus() {
        folder = std::filesystem::temp_directory_path() / ("qw-tag-encoded-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const auto wav = folder / "tone.wav", mp3File = folder / "one.mp3", flacFile = folder / "one.flac",
                   oggFile = folder / "one.ogg";
        // sox comes first because the three encoders read its tone, and the chain stops at the
        // first command that fails.
        made = runQuietly("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 20 sine 300-3000 sine 440") &&
               runQuietly("lame --quiet -V 4 --tt 'A Title' --ta 'An Artist' --tl 'An Album' --tg Rock --tn 3/12 "
                          "--ty 1999 " + quoted(wav) + " " + quoted(mp3File)) &&
               runQuietly("flac -s -f -T 'TITLE=A Title' -T 'ARTIST=An Artist' -T 'ALBUM=An Album' -T GENRE=Rock "
                          "-T TRACKNUMBER=3 -T DATE=1999 -o " + quoted(flacFile) + " " + quoted(wav)) &&
               runQuietly("oggenc -Q -c 'TITLE=A Title' -c 'ARTIST=An Artist' -c 'ALBUM=An Album' -c GENRE=Rock "
                          "-c TRACKNUMBER=3 -c DATE=1999 -o " + quoted(oggFile) + " " + quoted(wav));
        // The lists stay empty then, so made has to be checked before they are used. The
        // destructor still removes the folder.
        if (!made) return;
        for (int n = 0; n < encodedCopies; ++n) {
            const std::string name = "copy" + std::to_string(n);
            // Each pair carries a pointer to its list, because the pairs are copies and the new
            // paths must reach the members.
            for (auto [source, list] : {std::pair{mp3File, &mp3}, std::pair{flacFile, &flac}, {oggFile, &ogg}}) {
                auto copy = folder / (name + source.extension().string());
                std::filesystem::copy_file(source, copy);
                list->push_back(copy.wstring());
            }
        }
    }
    ~EncodedCorpus() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Files per second over every file, the best of a few rounds.
double filesPerSecond(const std::vector<std::wstring>& paths, const std::function<int64_t(const std::wstring&)>& read) {
    // Starts far above any real round, so the first round replaces it. Keeping the shortest time
    // drops rounds slowed by a cold file cache or a busy machine: 300 files in a best round of
    // 0.03 s make 10000 per second.
    double best = 1e9;
    int64_t sum = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::wstring& path : paths) sum += read(path);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(sum);
    return static_cast<double>(paths.size()) / best;
}

template <typename Decoder>
int64_t readWith(Decoder& decoder) {
    // The sum means nothing by itself; it makes the decoder deliver title, length and bit rate,
    // the same three that readWithTagLib asks for.
    return static_cast<int64_t>(decoder.getName().size()) + decoder.getSeconds() + decoder.getBitRate();
}

int64_t readWithTagLib(const std::wstring& path) {
    TagLib::FileRef file(std::filesystem::path(path).c_str(), true, TagLib::AudioProperties::Average);
    // A file TagLib cannot read adds 0 to the sum but still counts as a file in the rate.
    if (file.isNull() || file.tag() == nullptr || file.audioProperties() == nullptr) return 0;
    return static_cast<int64_t>(file.tag()->title().size()) + file.audioProperties()->length() +
           file.audioProperties()->bitrate();
}

void compareWithTagLib() {
    // Within this function the name hides corpus() above. The encoded files are deleted when it
    // returns.
    EncodedCorpus corpus;
    if (!corpus.made) {
        std::printf("\ncannot make the encoded files (sox, lame, flac, oggenc)\n");
        return;
    }
    struct Format {
        const char* name;
        // Refers to a list inside the local corpus, so a Format must not outlive it.
        const std::vector<std::wstring>& paths;
        std::function<int64_t(const std::wstring&)> ours;
    };
    const Format formats[] = {
        {"MP3", corpus.mp3,
         [](const std::wstring& path) {
             Quillwater::ID3Reader reader(path, false);
             return readWith(reader);
         }},
        {"FLAC", corpus.flac,
         [](const std::wstring& path) {
             FLACDecoder decoder(path);
             return readWith(decoder);
         }},
        {"Ogg Vorbis", corpus.ogg,
         [](const std::wstring& path) {
             OggDecoder decoder(path);
             return readWith(decoder);
         }},
    };
    std::printf("\nfiles per second, ours against TagLib on the same %d files (target >= 1)\n", encodedCopies);
    for (const Format& format : formats) {
        // Our reader goes first and so meets the files before TagLib does; taking the best round
        // keeps that from deciding the ratio.
        const double ours = filesPerSecond(format.paths, format.ours);
        const double theirs = filesPerSecond(format.paths, readWithTagLib);
        std::printf("  %-11s ours %9.0f/s   TagLib %9.0f/s   ratio %5.2f\n", format.name, ours, theirs, ours / theirs);
    }
    // What the Ogg files cost when libvorbisfile opens them, as unusual files still do.
    const double vorbisFile = filesPerSecond(corpus.ogg, [](const std::wstring& path) -> int64_t {
        VorbisFile vorbis;
        if (!vorbis.open(std::fopen(std::filesystem::path(path).c_str(), "rb"))) return 0;
        return static_cast<int64_t>(vorbis.comments().size() + vorbis.totalSeconds() + vorbis.bitRate());
    });
    std::printf("  (Ogg Vorbis through libvorbisfile: %.0f/s)\n", vorbisFile);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows, so whatever is left is unknown and ends the run
    // before any files are made.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the benchmarks whatever their filter selected, and prints its own table outside
    // the library's report.
    compareWithTagLib();
    return 0;
}
