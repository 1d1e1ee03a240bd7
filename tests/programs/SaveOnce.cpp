// Performs one save for the killed-save tests, which kill it at random
// instants: "SaveOnce <kind> <path> <change>".
//   kind mp3, wav, ogg, flac: a tag save of the file; change "fit" sets a
//     short title, "grow" also long lyrics, so both ways of saving are used.
//   kind cache: the library cache save of a library of <change> songs.
// Prints "ready" just before the save starts and the save's duration in
// microseconds after it; exits 0 when the save succeeded.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/scan/TagDecoder.h"
#include "library/EngineTestSupport.h"
#include "tags/flac/FLACDecoder.h"
#include "tags/id3/ID3Reader.h"
#include "tags/ogg/OggDecoder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t grownLyrics = 20000;

std::unique_ptr<Quillwater::TagWriter> openDecoder(const std::string& kind, const std::wstring& path) {
    if (kind == "mp3" || kind == "wav") return std::make_unique<Quillwater::ID3Reader>(path, true);
    if (kind == "ogg") return std::make_unique<OggDecoder>(path);
    if (kind == "flac") return std::make_unique<FLACDecoder>(path);
    return nullptr;
}

template <typename Save>
int timed(Save save) {
    std::puts("ready");
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const bool saved = save();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    std::printf("%lld\n", static_cast<long long>(micros));
    return saved ? 0 : 1;
}

int saveCache(const std::wstring& path, int songs) {
    using namespace enginetest;
    Engine engine(nullptr, false, false);
    for (int i = 0; i < songs; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%07d", i);
        const std::wstring name = expand(number);
        addSong(engine, {.folder = L"/music/" + std::to_wstring(i / 12), .fileName = name + L".mp3",
                         .title = L"Title " + name, .artist = L"Artist " + std::to_wstring(i % 300),
                         .album = L"Album " + std::to_wstring(i / 12), .track = i % 12 + 1});
    }
    engine.setFile(path.c_str());
    engine.setDirty(false);
    return timed([&] { return engine.flush(true, nullptr); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: SaveOnce mp3|wav|ogg|flac|cache <path> fit|grow|<songs>\n");
        return 2;
    }
    const std::string kind = argv[1], change = argv[3];
    const std::wstring path = expand(argv[2]);
    if (kind == "cache") return saveCache(path, std::atoi(argv[3]));
    std::unique_ptr<Quillwater::TagWriter> decoder = openDecoder(kind, path);
    if (decoder == nullptr) return 2;
    decoder->setName(L"0123456789");
    if (change == "grow") decoder->setLyrics(std::wstring(grownLyrics, L'l'));
    return timed([&] { return decoder->savePendingChanges(false) == 0; });
}
