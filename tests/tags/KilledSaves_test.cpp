// Saves killed at random instants: a tag save of every format, by each way
// it can save, and the library cache save. Whatever the instant, the file is
// byte for byte the old one or the new one, and the next save removes the
// temporary files the killed ones left, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/TemporaryFiles.h"
#include "library/model/Engine.h"
#include "library/cache/LibraryCache.h"
#include "support/TestSupport.h"
#include "tags/id3/ID3Reader.h"
#include "tags/TagTestSupport.h"

namespace {

namespace fs = std::filesystem;
using qwtest::Bytes;
using qwtest::TempDir;
using tagtest::mustRun;
using tagtest::shellQuoted;

// Per format; a format saved two ways has half of them per way.
constexpr int killsPerFormat = 30;
constexpr int oldCacheSongs = 3000;
constexpr int newCacheSongs = 3020;

// SaveOnce serving the saves of a test, each made by a child it forks.
class Saver {
public:
    Saver() {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
        const char* argv[] = {QW_SAVE_ONCE, "serve", nullptr};
        pid = fork();
        if (pid == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        requests = fdopen(input[1], "w");
        replies = fdopen(output[0], "r");
    }
    ~Saver() {
        if (requests != nullptr) fclose(requests);
        if (replies != nullptr) fclose(replies);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }

    // Starts a save; the pid of the process making it.
    pid_t start(const std::string& kind, const std::string& path, const std::string& change) {
        if (requests == nullptr) return -1;
        std::fprintf(requests, "%s\t%s\t%s\n", kind.c_str(), path.c_str(), change.c_str());
        std::fflush(requests);
        const std::string started = nextLine();
        return started.rfind("pid ", 0) == 0 ? std::atoi(started.c_str() + 4) : -1;
    }

    std::string nextLine() {
        char line[64] = {};
        return replies == nullptr || fgets(line, sizeof line, replies) == nullptr ? std::string() : std::string(line);
    }

    // The wait status of the save's process, once it has ended.
    int finish() {
        for (std::string line = nextLine(); !line.empty(); line = nextLine())
            if (line.rfind("status ", 0) == 0) return std::atoi(line.c_str() + 7);
        return -1;
    }

private:
    pid_t pid = -1;
    FILE* requests = nullptr;
    FILE* replies = nullptr;
};

// One complete save; the save's duration in microseconds.
long saveToTheEnd(Saver& saver, const std::string& kind, const std::string& path, const std::string& change) {
    EXPECT_GT(saver.start(kind, path, change), 0);
    EXPECT_EQ(saver.nextLine(), "ready\n");
    const long micros = std::atol(saver.nextLine().c_str());
    const int status = saver.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kind << " " << change << " status " << status;
    return micros;
}

std::set<std::string> temporaryFilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        pid_t pid = 0;
        if (isTemporaryFileName(entry.path().filename().c_str(), pid)) names.insert(entry.path().filename());
    }
    return names;
}

struct Outcome {
    int old = 0;
    int changed = 0;
};

// Kills saves of copies of `original` at random instants within the save
// (and a little after); every file left must be `before` or `after`.
Outcome killSaves(Saver& saver, const std::string& kind, const std::string& path, const Bytes& before,
                  const Bytes& after, const std::string& change, long saveMicros, unsigned seed, int kills) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> instant(0, saveMicros + saveMicros / 4);
    Outcome outcome;
    for (int kill = 0; kill < kills; ++kill) {
        qwtest::writeFile(path, before);
        const pid_t pid = saver.start(kind, path, change);
        EXPECT_GT(pid, 0);
        EXPECT_EQ(saver.nextLine(), "ready\n");
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        if (pid > 0) ::kill(pid, SIGKILL);
        saver.finish();
        const Bytes left = qwtest::readFile(path);
        if (left == before) {
            ++outcome.old;
        } else {
            EXPECT_EQ(left, after) << kind << " " << change << ": kill " << kill << " left a file neither old nor new";
            ++outcome.changed;
        }
        if (testing::Test::HasFailure()) break;
    }
    return outcome;
}

class KilledSaves : public testing::Test {
protected:
    // The original in its own folder, the new version made by a save to the
    // end, the killed saves, and then the clean-up by the next save.
    void killTagSaves(const std::string& kind, const std::string& original, const std::string& change,
                      const std::string& decodes, int kills = killsPerFormat) {
        const Bytes before = qwtest::readFile(original);
        const std::string folder = dir.file(kind + "-" + change);
        fs::create_directory(folder);
        const std::string path = folder + "/song." + kind;
        qwtest::writeFile(path, before);
        const long micros = saveToTheEnd(saver, kind, path, change);
        const Bytes after = qwtest::readFile(path);
        ASSERT_NE(after, before);
        mustRun(decodes + " " + shellQuoted(path));
        // mutagen reads no ID3 tag appended to a WAV file outside a chunk; our reader does.
        if (kind == "wav")
            EXPECT_EQ(Quillwater::ID3Reader(qwtest::widen(path), true).getName(), L"0123456789");
        else
            mustRun(std::string(qwtest::systemPython) + " -c 'import mutagen, sys; f = mutagen.File(sys.argv[1]); "
                    "assert f is not None and \"0123456789\" in f.pprint()' " + shellQuoted(path));

        // Files of the user that look like temporary ones stay.
        const std::set<std::string> userFiles = {"song." + kind + ".tmp", ".qw-notes.tmp", "qw-1-a.tmp"};
        for (const std::string& name : userFiles) qwtest::writeFile(folder + "/" + name, std::string("user data"));

        const Outcome outcome = killSaves(saver, kind, path, before, after, change, micros, seed++, kills);
        std::printf("%s %s: %d kills left the old file, %d the new one\n", kind.c_str(), change.c_str(), outcome.old,
                    outcome.changed);

        qwtest::writeFile(path, before);
        saveToTheEnd(saver, kind, path, change);
        EXPECT_EQ(qwtest::readFile(path), after);
        EXPECT_TRUE(temporaryFilesIn(folder).empty());
        for (const std::string& name : userFiles)
            EXPECT_EQ(qwtest::readFile(folder + "/" + name), qwtest::bytesOf("user data")) << name;
    }

    TempDir dir;
    Saver saver;
    unsigned seed = 18;
};

constexpr const char* flacTest = "flac -s -t";
constexpr const char* ffmpegDecodes = "ffmpeg -v error -xerror -f null - -i";

TEST_F(KilledSaves, Mp3WithBothTagsIsOldOrNew) {
    const std::string picture = dir.file("cover.jpg");
    mustRun("ffmpeg -v error -f lavfi -i testsrc=size=640x480 -frames:v 1 -q:v 2 " + shellQuoted(picture));
    const std::string original = tagtest::makeMp3(
        dir, "original.mp3", "-b 128 --add-id3v2 --pad-id3v2-size 1000 --tt Title --ta Artist --ti " + picture, 10);
    const Bytes bytes = qwtest::readFile(original);
    ASSERT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG") << "an ID3v1 tag at the end";
    for (const char* change : {"fit", "grow"}) killTagSaves("mp3", original, change, ffmpegDecodes, killsPerFormat / 2);
}

TEST_F(KilledSaves, WavIsOldOrNew) {
    const std::string original = tagtest::makeTone(dir, "original.wav", 10);
    killTagSaves("wav", original, "grow", ffmpegDecodes);
}

TEST_F(KilledSaves, OggIsOldOrNew) {
    const std::string tone = tagtest::makeTone(dir, "tone.wav", 10);
    const std::string original = dir.file("original.ogg");
    mustRun("oggenc -Q -t Title -o " + shellQuoted(original) + " " + shellQuoted(tone));
    killTagSaves("ogg", original, "grow", ffmpegDecodes);
}

TEST_F(KilledSaves, FlacWithALargePictureIsOldOrNew) {
    const std::string tone = tagtest::makeTone(dir, "tone.wav", 10);
    const std::string picture = dir.file("cover.jpg");
    mustRun("head -c 400000 /dev/urandom > " + shellQuoted(picture));
    const std::string original = dir.file("original.flac");
    mustRun("flac -s --padding=8192 -T TITLE=Title -o " + shellQuoted(original) + " " + shellQuoted(tone));
    mustRun("metaflac --import-picture-from='3|image/jpeg||600x600x24|" + picture + "' " + shellQuoted(original));
    // "fit" goes into the padding, "grow" rewrites the whole file.
    for (const char* change : {"fit", "grow"}) killTagSaves("flac", original, change, flacTest, killsPerFormat / 2);
}

// An excerpt saved over an older file (through a link to it): the file is
// the old one or the whole excerpt, the link stays, and the next save
// removes what the killed ones left.
TEST_F(KilledSaves, AnExcerptSavedOverAFileIsOldOrNew) {
    const std::string source = tagtest::makeMp3(dir, "source.mp3", "-b 128 --tt Title", 12);
    const std::string folder = dir.file("excerpts");
    fs::create_directory(folder);
    const std::string path = folder + "/excerpt.mp3", link = dir.file("linked.mp3");
    fs::create_symlink(path, link);
    const Bytes before(400000, 'x');
    qwtest::writeFile(path, before);
    const long micros = saveToTheEnd(saver, "sample", link, source);
    const Bytes after = qwtest::readFile(path);
    ASSERT_GT(after.size(), 8 * 16000u);
    mustRun(std::string(ffmpegDecodes) + " " + shellQuoted(path));

    const Outcome outcome = killSaves(saver, "sample", link, before, after, source, micros, seed, killsPerFormat);
    std::printf("sample: %d kills left the old file, %d the new one\n", outcome.old, outcome.changed);
    EXPECT_TRUE(fs::is_symlink(link));
    saveToTheEnd(saver, "sample", link, source);
    EXPECT_EQ(qwtest::readFile(path), after);
    EXPECT_TRUE(temporaryFilesIn(folder).empty());
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(KilledSaves, LibraryCacheIsOldOrNew) {
    const std::string path = dir.file("library.qwlib");
    saveToTheEnd(saver, "cache", path, std::to_string(oldCacheSongs));
    const Bytes before = qwtest::readFile(path);
    const long micros = saveToTheEnd(saver, "cache", path, std::to_string(newCacheSongs));
    const Bytes after = qwtest::readFile(path);
    ASSERT_NE(after, before);

    const Outcome outcome =
        killSaves(saver, "cache", path, before, after, std::to_string(newCacheSongs), micros, seed, killsPerFormat);
    std::unique_ptr<Quillwater::Engine> loaded(
        Quillwater::loadEngine(qwtest::widen(path).c_str(), false, false, nullptr, nullptr, nullptr));
    ASSERT_NE(loaded, nullptr);
    std::printf("cache: %d kills left the old file, %d the new one\n", outcome.old, outcome.changed);
}

}  // namespace
