// getAudio sends a large file in pieces: the process's peak memory stays far
// below the file's size. Alone in its program, so the peak is its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/APIImplementation.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/library/MusicFiles.h"
#include "library/scan/MusicAdder.h"

using namespace apitest;
using qwtest::run;

namespace {

constexpr int64_t megabyte = 1024 * 1024;

// Peak resident memory of this process so far, in bytes.
int64_t peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

}  // namespace

TEST(ApiAudioStream, FiftyMegabytesStreamWithFlatMemory) {
    registerApiOnce();
    musicfiles::registerFormats();
    qwtest::TempDir scratch;
    // Five minutes of stereo 16-bit audio: about 53 MB.
    const std::string big = scratch.file("music/big.wav");
    musicfiles::makeParent(big);
    qwtest::makeTone(big, {.seconds = 300, .volume = 0.3});
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(big));
    ASSERT_GT(size, 50 * megabyte);

    MixClient client;
    ClientListener listener{&client};
    Engine engine{&listener, false, false};
    Quillwater::MusicAdder(engine).addMusic(qwtest::widen(scratch.file("music")).c_str(), nullptr, nullptr, nullptr,
            nullptr, nullptr);
    ASSERT_EQ(engine.songs.size(), 1u);
    allowRemoteAccess = true;
    httptest::RunningListener server(&engine);

    // Start the peak afresh ("5" resets it), then fetch the whole file.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const int64_t before = peakResident();
    const std::string fetched = scratch.file("fetched.wav");
    qwtest::CommandResult result = run("curl -s -o " + fetched + " -w '%{http_code} %{size_download}' " +
                                       "'http://127.0.0.1:" + std::to_string(server.port()) +
                                       "/api/getAudio?song=" + big + "'");
    EXPECT_EQ(result.output, "200 " + std::to_string(size));
    EXPECT_EQ(run("cmp " + big + " " + fetched).exitCode, 0);
    const int64_t growth = peakResident() - before;
    EXPECT_LT(growth, 16 * megabyte) << "peak grew by " << growth << " bytes for a file of " << size;
    allowRemoteAccess = false;
}
