// Performs one save for the killed-save tests, which kill it at random
// instants: "SaveOnce <kind> <path> <change>".
// "SaveOnce serve" reads one "<kind>\t<path>\t<change>" line per save from
// its input and makes each save in a child of its own, forked once the
// program has started: starting it anew per save, under the sanitizers most
// of the tests' time, gave the same process. It prints "pid <child>" before
// the child's lines and "status <wait status>" once the child has ended.
//   kind mp3, wav, ogg, flac: a tag save of the file; change "fit" sets a
//     short title, "grow" also long lyrics, so both ways of saving are used.
//   kind cache: the library cache save of a library of <change> songs.
//   kind sample: an excerpt (8 s from 1 s on) of the MP3 file <change>
//     saved over <path>.
// Prints "ready" just before the save starts and the save's duration in
// microseconds after it; exits 0 when the save succeeded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

int saveOnce(const std::string& kind, const std::string& file, const std::string& change) {
    const std::wstring path = expand(file.c_str());
    if (kind == "cache") return saveCache(path, std::atoi(change.c_str()));
    if (kind == "sample") {
        Quillwater::ID3Reader source(expand(change.c_str()), false);
        return timed([&] {
            // The lines it prints would come between "ready" and the duration.
            std::fflush(stdout);
            const int kept = dup(1), quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(quiet, 1);
            close(quiet);
            const bool saved = source.saveSample(path, 1000, 8000);
            std::fflush(stdout);
            dup2(kept, 1);
            close(kept);
            return saved;
        });
    }
    std::unique_ptr<Quillwater::TagWriter> decoder = openDecoder(kind, path);
    if (decoder == nullptr) return 2;
    decoder->setName(L"0123456789");
    if (change == "grow") decoder->setLyrics(std::wstring(grownLyrics, L'l'));
    return timed([&] { return decoder->savePendingChanges(false) == 0; });
}

int serve() {
    char line[4096];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        const std::string request(line, std::strcspn(line, "\n"));
        const size_t first = request.find('\t'), second = request.rfind('\t');
        if (first == std::string::npos || first == second) return 2;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            std::printf("pid %d\n", static_cast<int>(getpid()));
            std::exit(saveOnce(request.substr(0, first), request.substr(first + 1, second - first - 1),
                               request.substr(second + 1)));
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child) return 1;
        std::printf("status %d\n", status);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve();
    if (argc != 4) {
        std::fprintf(stderr, "usage: SaveOnce mp3|wav|ogg|flac|cache|sample <path> fit|grow|<songs>|<source>\n       SaveOnce serve\n");
        return 2;
    }
    return saveOnce(argv[1], argv[2], argv[3]);
}
