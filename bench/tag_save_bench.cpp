// What a tag save costs on a 40 MB file: every save writes the whole file
// anew beside the old one, so its floor is a plain copy of the file (read,
// write, sync, rename) measured in the same run. Prints each save's time and
// its ratio to the floor.
//
//   tag_save_bench [folder]   works in a new folder under it (default /tmp)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/WideText.h"
#include "library/scan/TagDecoder.h"
#include "tags/flac/FLACDecoder.h"
#include "tags/id3/ID3Reader.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int64_t fileBytes = 40 << 20;
constexpr int rounds = 5;
constexpr size_t copyPiece = 1 << 20;

void writeBytes(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::exit(1);
    std::fclose(file);
}

Bytes syncsafe(uint32_t v) {
    return {static_cast<uint8_t>(v >> 21 & 0x7F), static_cast<uint8_t>(v >> 14 & 0x7F), static_cast<uint8_t>(v >> 7 & 0x7F),
            static_cast<uint8_t>(v & 0x7F)};
}

// An ID3v2.3 tag with a title and padding, MPEG frames, an ID3v1 tag.
void makeMp3(const std::string& path) {
    const std::string title = "Title";
    Bytes body{'T', 'I', 'T', '2', 0, 0, 0, static_cast<uint8_t>(title.size() + 1), 0, 0, 0};
    body.insert(body.end(), title.begin(), title.end());
    body.resize(body.size() + 2048, 0);
    Bytes file{'I', 'D', '3', 3, 0, 0};
    Bytes size = syncsafe(static_cast<uint32_t>(body.size()));
    file.insert(file.end(), size.begin(), size.end());
    file.insert(file.end(), body.begin(), body.end());
    Bytes frame{0xFF, 0xFB, 0x90, 0x00};
    frame.resize(417, 0x55);
    while (static_cast<int64_t>(file.size()) + 417 + 128 < fileBytes) file.insert(file.end(), frame.begin(), frame.end());
    Bytes v1(128, 0);
    v1[0] = 'T', v1[1] = 'A', v1[2] = 'G';
    file.insert(file.end(), v1.begin(), v1.end());
    writeBytes(path, file);
}

// A RIFF header and 40 MB of samples.
void makeWav(const std::string& path) {
    const uint32_t data = static_cast<uint32_t>(fileBytes - 44);
    auto little = [](Bytes& to, uint32_t value, int count) {
        for (int i = 0; i < count; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    Bytes file{'R', 'I', 'F', 'F'};
    little(file, data + 36, 4);
    for (char c : std::string("WAVEfmt ")) file.push_back(static_cast<uint8_t>(c));
    little(file, 16, 4), little(file, 1, 2), little(file, 2, 2), little(file, 44100, 4), little(file, 176400, 4);
    little(file, 4, 2), little(file, 16, 2);
    for (char c : std::string("data")) file.push_back(static_cast<uint8_t>(c));
    little(file, data, 4);
    file.resize(static_cast<size_t>(fileBytes), 0);
    for (size_t i = 44; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7919 >> 3);
    writeBytes(path, file);
}

// White noise compresses little: about 7 minutes make 40 MB.
void makeFlac(const std::string& path) {
    const std::string command = "sox -V1 -n -r 44100 -c 2 -b 16 '" + path +
                                "' synth 420 whitenoise vol 0.5 && metaflac --add-padding=8192 '" + path + "'";
    if (std::system(command.c_str()) != 0) std::exit(1);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: the file copied by plain reads and writes into a new file beside
// it, synced and renamed over it.
double plainCopy(const std::string& path) {
    const Clock::time_point start = Clock::now();
    const std::string copy = path + ".copy";
    const FileDescriptor from(open(path.c_str(), O_RDONLY));
    FileDescriptor to(open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    std::vector<char> buffer(copyPiece);
    for (ssize_t got; (got = readAll(from.get(), buffer.data(), buffer.size())) > 0;)
        if (!writeAll(to.get(), buffer.data(), static_cast<size_t>(got))) std::exit(1);
    fsync(to.get());
    to.reset();
    wcsrename(expand(copy.c_str()).c_str(), expand(path.c_str()).c_str());
    return secondsSince(start);
}

std::unique_ptr<Quillwater::TagWriter> open(const std::string& kind, const std::string& path) {
    if (kind == "flac") return std::make_unique<FLACDecoder>(expand(path.c_str()));
    return std::make_unique<Quillwater::ID3Reader>(expand(path.c_str()), true);
}

// One save on a fresh copy of the original; "fit" keeps the tag's size,
// "grow" outgrows the padding.
double save(const std::string& kind, const std::string& original, const std::string& work, bool grow, int round) {
    std::filesystem::copy_file(original, work, std::filesystem::copy_options::overwrite_existing);
    auto writer = open(kind, work);
    writer->setName(L"0123456789" + std::to_wstring(round));
    if (grow) writer->setLyrics(std::wstring(20000, L'l'));
    const Clock::time_point start = Clock::now();
    if (writer->savePendingChanges(false) != 0) std::exit(1);
    return secondsSince(start);
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder =
        std::filesystem::path(argc > 1 ? argv[1] : "/tmp") / ("tag_save_bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    struct Format {
        std::string kind;
        void (*make)(const std::string&);
    } formats[] = {{"mp3", makeMp3}, {"wav", makeWav}, {"flac", makeFlac}};
    for (const Format& format : formats) {
        const std::string original = (folder / ("original." + format.kind)).string();
        const std::string work = (folder / ("song." + format.kind)).string();
        format.make(original);
        const double size = static_cast<double>(std::filesystem::file_size(original)) / (1 << 20);
        for (bool grow : {false, true}) {
            // Floor and save take turns, so a busy moment of the machine weighs on both.
            std::vector<double> floors, saves;
            for (int round = 0; round < rounds; ++round) {
                std::filesystem::copy_file(original, work, std::filesystem::copy_options::overwrite_existing);
                floors.push_back(plainCopy(work));
                saves.push_back(save(format.kind, original, work, grow, round));
            }
            const double seconds = median(saves), floor = median(floors);
            std::printf("%-4s %-4s %5.1f MB: save %7.3f s, plain copy %7.3f s, ratio %.2f\n", format.kind.c_str(),
                        grow ? "grow" : "fit", size, seconds, floor, seconds / floor);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
