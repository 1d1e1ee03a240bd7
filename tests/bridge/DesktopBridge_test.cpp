// The desktop bridge as the Java client meets it: a real JVM loads the built
// engine library with System.load and drives its natives under -Xcheck:jni.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HarnessLibrary.h"
#include "JavaHarness.h"
#include "http/ApiLibrarySupport.h"
#include "library/model/Engine.h"
#include "library/distance/Calibration.h"
#include "library/cache/LibraryCache.h"
#include "foundation/DataStream.h"
#include "support/TestSupport.h"

namespace {

void writeLibrary(const qwtest::TempDir& dir, const std::string& cache) { qwtest::writeHarnessLibrary(dir, cache); }

std::string javaCommand(const qwtest::TempDir& dir, const std::string& mode, const std::string& cache,
                        const std::string& extra = "") {
    return qwtest::javaHarnessCommand("Harness", mode + " '" + cache + "' '" + dir.path() + "' " + extra);
}

// Runs one harness mode and expects every check to pass with no complaint
// from the JVM's JNI checks; the output, for further expectations.
std::string runCleanly(const qwtest::TempDir& dir, const std::string& mode, const std::string& cache,
                       const std::string& extra = "") {
    return qwtest::expectCleanRun(qwtest::run(javaCommand(dir, mode, cache, extra)));
}

TEST(DesktopBridge, JavaClientDrivesTheEngineCleanlyUnderCheckJni) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    writeLibrary(dir, cache);
    runCleanly(dir, "library", cache);
    // The flush the harness asked for left the cache readable.
    Quillwater::CacheReadStatus status;
    Quillwater::Engine* reread =
        Quillwater::loadEngine(qwtest::widen(cache).c_str(), false, false, nullptr, nullptr, &status);
    ASSERT_NE(reread, nullptr);
    delete reread;
}

TEST(DesktopBridge, ClientClassWithoutTheConstructorGivesNoPeers) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    writeLibrary(dir, cache);
    EXPECT_NE(runCleanly(dir, "no-constructor", cache).find("No constructor for NativeSong.\n"), std::string::npos);
}

// More peers than a native frame's default local references.
TEST(DesktopBridge, LargeListsComeBackWholeAndCleanUnderCheckJni) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("large.qwlib");
    constexpr int count = 300;
    {
        Quillwater::Engine engine(nullptr, false, false);
        for (int i = 0; i < count; ++i) {
            const std::wstring n = std::to_wstring(i);
            apitest::addSong(engine, {dir.wfile("music/" + std::to_string(i)), L"s" + n + L".mp3", L"Song " + n,
                                      L"Artist " + n, L"Album " + n, i % 2 ? L"Rock" : L"Jazz", 1, i % 50});
        }
        Quillwater::calibrate(engine);
        ASSERT_TRUE(engine.save(qwtest::widen(cache).c_str()));
    }
    runCleanly(dir, "large", cache, std::to_string(count));
}

// The Java client's moods through the embedded HTTP listener: the bridge
// asks the client's listener for them on the threads serving the requests,
// and a mood file (".qwmood") or a mood playlist it names seeds the mix.
TEST(DesktopBridge, TheClientsMoodsAreOfferedAndMixedOverHttp) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    writeLibrary(dir, cache);
    // One entry: the analysis values of "Morning Rain" (every one 12), no profile.
    BufferDataOutput out;
    out.writeUnsignedByte(2);
    out.writeInt(1);
    for (int i = 0; i < Quillwater::analysisValueCount; ++i) out.writeShort(12);
    out.writeBoolean(false);
    qwtest::writeFile(dir.file("Deep.qwmood"), qwtest::bytesOf(out));
    qwtest::writeFile(dir.file("Calm.m3u"), dir.file("music/shared/b1.mp3") + "\n");
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(
        "MoodsHarness", "'" + cache + "' '" + dir.path() + "' '" + dir.file("Deep.qwmood") + "' '" +
                            dir.file("Calm.m3u") + "'")));
}

// A client that opens its library again and again frees each one it closes:
// peers made, a change saved, nothing complained of under -Xcheck:jni.
TEST(DesktopBridge, ClosedLibrariesAreSavedAndFreedAndRefusedWhileServed) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    writeLibrary(dir, cache);
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(
        "EngineCloseHarness", "'" + cache + "' '" + dir.path() + "' 6")));
    Quillwater::CacheReadStatus status;
    std::unique_ptr<Quillwater::Engine> reread(
        Quillwater::loadEngine(qwtest::widen(cache).c_str(), false, false, nullptr, nullptr, &status));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->songs.size(), 6u);
}

TEST(DesktopBridge, NewerCacheRefusedByTheClientEndsTheProcessWithAFailure) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("newer.qwlib");
    const qwtest::Bytes newer = {static_cast<uint8_t>(Quillwater::thisEngineVersion + 1), 0, 0, 0, 0};
    qwtest::writeFile(cache, newer);

    qwtest::CommandResult refused = qwtest::run(javaCommand(dir, "refuse-newer", cache));
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_EQ(refused.output.find("engine started"), std::string::npos) << refused.output;
    EXPECT_EQ(qwtest::readFile(cache), newer);

    runCleanly(dir, "allow-newer", cache);
}

// A cache that cannot be read is the user's only copy: moved aside, and the
// forced save of the empty library that replaced it writes a new file.
TEST(DesktopBridge, UnreadableCacheIsMovedAsideAndNeverSavedOver) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("broken.qwlib");
    const std::string text = "\x20not a library";
    const qwtest::Bytes broken(text.begin(), text.end());
    qwtest::writeFile(cache, broken);

    runCleanly(dir, "unreadable", cache);

    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("broken.qwlib.unreadable-", 0) == 0)
            aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(qwtest::readFile(aside[0]), broken);
    EXPECT_NE(qwtest::readFile(cache), broken);
}

}  // namespace
