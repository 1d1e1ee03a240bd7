// A program linked to libmixerengine.so alone that ends (exit, as a return
// from main does) while its threads are still adding music: the exit
// handlers destroy the program's statics while the threads read the
// engine's, so every static the engine reads must outlive them. Each end
// is a child process of this test, running this same program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "library/model/Engine.h"
#include "library/model/QuillwaterMixer.h"
#include "library/scan/MusicAdder.h"
#include "tags/Mp3Format.h"
#include "tests/embedding/SilentMpeg.h"

using namespace Quillwater;
namespace fs = std::filesystem;

namespace {

constexpr const char* folderVariable = "QW_END_WHILE_ADDING";
constexpr int addingThreads = 8;

// An ID3v2.3 text frame: its id, size, no flags, Latin-1 text.
std::string textFrame(const char* id, const std::string& text) {
    const std::string body = std::string(1, '\0') + text;
    std::string frame = id;
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((body.size() >> shift) & 0xff);
    return frame + std::string(2, '\0') + body;
}

// An MP3 of a few silent frames under a tag with a title, artist, album
// and genre: adding it reads every frame of the tag.
void writeTaggedMp3(const std::string& path, int number) {
    const std::string frames = textFrame("TIT2", "Song " + std::to_string(number)) +
                               textFrame("TPE1", "Artist " + std::to_string(number % 5)) +
                               textFrame("TALB", "Album " + std::to_string(number % 7)) +
                               textFrame("TCON", number % 2 == 0 ? "Rock" : "Jazz") +
                               textFrame("TRCK", std::to_string(number % 12 + 1)) +
                               textFrame("TYER", std::to_string(1960 + number)) +
                               textFrame("TCOM", "Composer " + std::to_string(number % 3)) +
                               textFrame("TPUB", "Label");
    std::string file = "ID3";
    file += std::string("\3\0\0", 3);
    for (int shift = 21; shift >= 0; shift -= 7) file += static_cast<char>((frames.size() >> shift) & 0x7f);
    file += frames;
    std::ofstream(path, std::ios::binary) << file + embeddingtest::silentMpegFrames(20);
}

// The child: threads add the folder to libraries of their own, again and
// again; once each has added it whole, the program ends under them.
[[noreturn]] void addUntilTheEnd(const std::wstring& folder) {
    // A child that hangs in its end is ended, and counted as failed.
    alarm(120);
    QuillwaterMixer mixer;
    initializeMP3(&mixer);
    static std::atomic<int> added{0};
    for (int i = 0; i < addingThreads; ++i) {
        std::thread([folder] {
            for (bool first = true;; first = false) {
                Engine library(nullptr, false, false);
                MusicAdder(library).addMusic(folder.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
                if (first) ++added;
            }
        }).detach();
    }
    while (added.load() < addingThreads) std::this_thread::yield();
    std::exit(0);
}

}  // namespace

TEST(EndWhileAdding, AProgramEndingWhileItsThreadsAddEndsCleanly) {
    if (const char* folder = std::getenv(folderVariable)) {
        const std::string text = folder;
        addUntilTheEnd(std::wstring(text.begin(), text.end()));
    }
    char pattern[] = "/tmp/end-while-adding-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    for (int i = 0; i < 40; ++i) writeTaggedMp3(folder + "/song" + std::to_string(i) + ".mp3", i);
    const int runs = 100;
    int crashed = 0;
    for (int run = 0; run < runs; ++run) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv(folderVariable, folder.c_str(), 1);
            const char* arguments[] = {"/proc/self/exe", "--gtest_filter=EndWhileAdding.*", nullptr};
            execv(arguments[0], const_cast<char* const*>(arguments));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!clean) ++crashed;
        EXPECT_TRUE(clean) << "run " << run << ": "
                           << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                   : "exit " + std::to_string(WEXITSTATUS(status)));
    }
    EXPECT_EQ(crashed, 0) << "of " << runs << " runs";
    fs::remove_all(folder);
}
