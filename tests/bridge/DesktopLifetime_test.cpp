// A library's handle from initEngine to closeEngine while the client's other
// threads are at work, in a real JVM under -Xcheck:jni; and the numbers and
// records the natives take, read whole or refused.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HarnessLibrary.h"
#include "JavaHarness.h"
#include "JvmFixture.h"
#include "bridge/BridgeGlobals.h"
#include "bridge/ClientExclusions.h"
#include "bridge/NativeFrame.h"
#include "foundation/DataStream.h"
#include "library/cache/LibraryCache.h"
#include "library/filters/SongFilter.h"
#include "library/MusicFiles.h"
#include "support/TestSupport.h"

extern "C" {
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setOption(JNIEnv*, jclass, jstring, jstring);
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setExclusion(JNIEnv*, jclass, jint, jbyteArray, jint);
}

namespace {

// Runs one mode of the lifetime harness over two copies of the library, or
// over one and the text `argument` in place of the second.
std::string runLifetime(const std::string& mode, const std::string& argument = "") {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    std::string second = argument;
    qwtest::writeHarnessLibrary(dir, cache);
    if (argument.empty()) {
        second = dir.file("second.qwlib");
        qwtest::writeHarnessLibrary(dir, second);
    }
    return qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(
        "LifetimeHarness", mode + " '" + cache + "' '" + second + "' '" + dir.path() + "'")));
}

// Four threads mix, add filters and save while the library is closed, a
// hundred times: no crash, every call answered or refused, and what was
// added before the close is in the saved cache.
TEST(DesktopLifetime, CloseWaitsForTheCallsInsideAndRefusesEveryLaterOne) { runLifetime("close-under-load"); }

TEST(DesktopLifetime, EveryNativeRefusesAClosedZeroOrUnknownLibraryHandle) { runLifetime("closed-handles"); }

// Under AddressSanitizer a native that followed a freed object's handle is a use after free.
TEST(DesktopLifetime, EveryNativeRefusesAZeroUnknownOrFreedObjectHandle) { runLifetime("object-handles"); }

TEST(DesktopLifetime, ClosingOneLibraryLeavesAnotherAlone) { runLifetime("two-libraries"); }

// Every native taking a library and an object, or two objects, given one of
// another open library or of a closed one; and peers of another class. Under
// AddressSanitizer a native that kept another library's object is a use
// after free once that library closes.
TEST(DesktopLifetime, ObjectsOfAnotherLibraryAreRefused) { runLifetime("cross-libraries"); }

// A deleted playlist asked for its songs while and after they are deleted,
// forty rounds: under AddressSanitizer a song handed out after its free is a
// use after free; once closed, the playlist names nothing.
TEST(DesktopLifetime, DeletedPlaylistsHandOutNoFreedSong) { runLifetime("deleted-playlists"); }

// Under AddressSanitizer this is the use of a genre filter freed under a mix.
TEST(DesktopLifetime, OpeningALibraryLeavesRunningMixesTheirGenreChoice) { runLifetime("open-under-mixes"); }

TEST(DesktopLifetime, MixNumbersOutsideTheirRangesAreRefused) { runLifetime("mix-numbers"); }

// Under AddressSanitizer this is the use of a seed, a candidate or a song
// of a mix's result that a refresh or a removal freed while the mix ran.
TEST(DesktopLifetime, MixesFromSeedsTheClientRemovesMeanwhileAnswer) { runLifetime("mixes-under-removals"); }

// The files of the harness library's songs under dir/music: real lame
// encodes with the library's tags. Their folder.
std::string writeHarnessMusic(const qwtest::TempDir& dir) {
    const std::string music = dir.file("music");
    const std::pair<const char*, musicfiles::Tags> files[] = {
        {"/shared/a1.mp3", {"Morning Light", "Ann", "Shared", "Rock", "", "1", ""}},
        {"/shared/b1.mp3", {"Evening Blue", "Bob", "Shared", "Jazz", "", "2", ""}},
        {"/ann/a2.mp3", {"Morning Rain", "Ann", "Solo", "Rock", "", "1", ""}},
        {"/ann/a3.mp3", {"Noon", "Ann", "Solo", "Rock", "", "2", ""}},
        {"/bob/b2.mp3", {"Late Night", "Bob", "Nights", "Jazz", "", "1", ""}},
        {"/cid/c1.mp3", {"Unheard", "Cid", "Quiet", "Jazz", "", "1", ""}},
    };
    int frequency = 330;
    for (const auto& [path, tags] : files) musicfiles::makeMp3(music + path, tags, frequency += 55, 0.5);
    return music;
}

// Runs one mode of the lifetime harness over the harness library and its
// music folder.
void runOverMusic(const std::string& mode) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    qwtest::writeHarnessLibrary(dir, cache);
    const std::string music = writeHarnessMusic(dir);
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(
        "LifetimeHarness", mode + " '" + cache + "' '" + music + "' '" + dir.path() + "'")));
}

// Every native given a library's object (listed with the hold it takes in
// the harness), called again and again while the client deletes the songs,
// or a refresh removes them and their playlist, and deletes the filter.
// Under AddressSanitizer a native that read or wrote an object freed under
// it (a tag save, a song's refresh, a run handed songs, a genre choice) is a
// use after free.
TEST(DesktopLifetime, NativesGivenObjectsTheClientFreesMeanwhileAnswerOrRefuse) {
    runOverMusic("objects-under-removals");
}

// The readers of a library's lists (songs, a song by path or by title,
// genres, playlists, filters, the status, the file, the unanalysable
// songs) called over and over on six threads while the client deletes
// 3,000 songs one by one and changes the filters, playlists and file name:
// a reader walking a list a removal changed under it crashed the JVM, or
// is a use after free under AddressSanitizer.
TEST(DesktopLifetime, ReadersOfTheListsAnswerWhileTheClientDeletesEverySong) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("large.qwlib");
    {
        Quillwater::Engine engine(nullptr, false, false);
        const wchar_t* genres[] = {L"Rock", L"Jazz", L"Folk"};
        for (int i = 0; i < 3000; ++i) {
            const std::wstring number = std::to_wstring(i);
            apitest::addSong(engine,
                             {L"/music/" + std::to_wstring(i % 40), L"song" + number + L".mp3", L"Title " + number,
                              L"Artist " + std::to_wstring(i % 97), L"Album " + std::to_wstring(i % 211), genres[i % 3],
                              i % 20 + 1, i % 7 == 0 ? -1 : i % 50});
        }
        ASSERT_TRUE(engine.save(qwtest::widen(cache).c_str()));
    }
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(
        "LifetimeHarness", "readers-under-deletes '" + cache + "' 3 '" + dir.path() + "'")));
}

// A whole-library refresh over and over while the client adds the music
// folder and deletes what was added, forty times: the add changes the
// library in its own holds of the engine lock, never under the refresh.
TEST(DesktopLifetime, ARefreshBesideAddsOfTheMusicFolder) { runOverMusic("refresh-under-adds"); }

// Thirty devices, each ended by closeThunks while one thread publishes to
// it and another reads its library's songs (before any copy, after one, or
// after all); every other end first asked for inside the client's bracket,
// and refused there.
TEST(DesktopLifetime, PublishesAndReadsOfADeviceBesideTheEndOfTheDevices) { runOverMusic("publish-under-close"); }

// The rounds a harness mode reports, for the test's log.
void printRounds(const std::string& output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("rounds ") != std::string::npos || line.find("refused by") != std::string::npos ||
            line.find("called by row") != std::string::npos || line.find("java calls") != std::string::npos)
            std::cout << line << "\n";
}

// Every native whose row (as its frame names it) changes the library or an
// object of it, alone or in pieces, called by two threads on one object and
// by one beside a reader of that object, five rounds (two under
// AddressSanitizer) of 150 calls each (30, or 10 under it,
// for the work in pieces, which reads files or scores): a change made
// under a reader's hold crashed the JVM (a playlist's references, an
// album's sorted lists, a song's fields), or is a use after free under
// AddressSanitizer.
TEST(DesktopLifetime, EveryChangingNativeHoldsItsObjectAlone) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    qwtest::writeHarnessLibrary(dir, cache);
#ifdef __SANITIZE_ADDRESS__
    // A change under a reader's hold is a use after free the first time the
    // two meet: fewer rounds find it, in a run short enough for the sanitizers.
    const std::string machineOptions = "-Xcheck:jni -Dqw.sweepRounds=2 -Dqw.piecesCalls=10";
#else
    const std::string machineOptions = "-Xcheck:jni";
#endif
    const std::string output = qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(
        "LifetimeHarness", "changing-natives '" + cache + "' '" QW_NATIVE_ROWS "' '" + dir.path() + "'",
        machineOptions)));
    printRounds(output);
}

// The faults of the same kind that need a set-up of their own, each many
// rounds: a tag writer deleted while another thread sets and saves it; a
// device refreshed while its files go and come back, beside readers of its
// library; a closed device given the songs and playlist of the library
// whose folder it names (it deleted their files); the client's vector held,
// then the engine lock taken, across an update from it (both waited
// forever); closeThunks and closeEngine inside the client's bracket (the
// lock was let go to another thread).
TEST(DesktopLifetime, WritersDevicesVectorsAndBracketsHoldTheirObjects) {
    for (const char* mode : {"writers-deleted-under-use", "device-refresh-beside-readers",
                             "closed-device-refuses-objects", "vector-held-across-update",
                             "closes-inside-the-bracket"}) {
        SCOPED_TRACE(mode);
        qwtest::TempDir dir;
        const std::string cache = dir.file("library.qwlib");
        qwtest::writeHarnessLibrary(dir, cache);
        const std::string music = writeHarnessMusic(dir);
        const std::string output = qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(
            "LifetimeHarness", std::string(mode) + " '" + cache + "' '" + music + "' '" + dir.path() + "'")));
        printRounds(output);
    }
}

// Every native of every row, and the calls that bring the listener's
// callbacks (removals and additions, refreshes, a device filled and
// emptied, edits and moves of files, a tag writer's save), run under an
// agent that sees every call the natives make into Java: none is made while
// the calling thread holds the engine lock, where the client's code may
// wait for a monitor whose owner waits for that lock.
TEST(DesktopLifetime, NoNativeCallsIntoJavaWhileItHoldsTheEngineLock) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    qwtest::writeHarnessLibrary(dir, cache);
    writeHarnessMusic(dir);
    // The agent's calls take the place of the JNI checks' (which call
    // through the same table); every other mode runs under those.
    const std::string output = qwtest::expectCleanRun(qwtest::run(
        qwtest::javaHarnessCommand("LifetimeHarness",
                                   "java-outside-holds '" + cache + "' '" QW_NATIVE_ROWS "' '" + dir.path() + "'",
                                   "-agentpath:" QW_JAVA_CALL_CHECK)));
    EXPECT_EQ(output.find("java call under the engine lock"), std::string::npos) << output;
    const size_t counted = output.find("java calls: ");
    ASSERT_NE(counted, std::string::npos) << output;
    EXPECT_GT(std::stol(output.substr(counted + 12)), 1000) << output;
    EXPECT_NE(output.find(", under the engine lock: 0\n"), std::string::npos) << output;
    printRounds(output);
}

std::vector<unsigned char> filterRecord();

// Under AddressSanitizer this is the use of a mix exclusion freed under a
// mix: two threads mix while the client sets its exclusions again and again.
TEST(DesktopLifetime, NewExclusionsLeaveRunningMixesTheFilterTheyRead) {
    std::string hex;
    for (unsigned char byte : filterRecord()) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    runLifetime("exclusions-under-mixes", hex);
}

jstring javaText(JNIEnv* env, const char* text) { return env->NewStringUTF(text); }

void setOption(JNIEnv* env, const char* key, const char* value) {
    jstring k = javaText(env, key);
    jstring v = javaText(env, value);
    Java_music_cpp_client_NativeEngine_setOption(env, nullptr, k, v);
    env->DeleteLocalRef(k);
    env->DeleteLocalRef(v);
}

// The numeric settings are read whole and in range; anything else keeps the
// value before.
TEST(DesktopLifetime, NumericSettingsAreReadWholeOrKept) {
    JNIEnv* env = qwtest::jvmEnv();
    struct Setting {
        const char* key;
        int& value;
        const char* good;
        int read;
    };
    const Setting settings[] = {
        {"mixsize", bridge::preferredMixSize, "25", 25},  {"mixtype", bridge::preferredMixType, "2", 2},
        {"style", bridge::preferredMixStyle, "200", 200}, {"variety", bridge::preferredMixVariety, "9", 9},
        {"rejectsize", bridge::preferredRejectSize, "0", 0}, {"rejecttype", bridge::preferredRejectType, "1", 1},
    };
    const char* malformed[] = {"abc", "", "5abc", "+5", " 5", "5.0", "0x10", "1e3", "-5", "2147483648",
                               "99999999999999999999", "100001", "\xEF\xBC\x95"};
    for (const Setting& setting : settings) {
        setOption(env, setting.key, setting.good);
        EXPECT_EQ(setting.value, setting.read) << setting.key;
        for (const char* value : malformed) {
            setOption(env, setting.key, value);
            EXPECT_EQ(setting.value, setting.read) << setting.key << "=" << value;
        }
    }
}

std::vector<unsigned char> filterRecord() {
    Quillwater::SongFilter filter(4);
    filter.setData(1, new int[1]{1}, new int[1]{0}, new std::wstring[1]{L"Ann"}, new std::wstring[1]{L""}, true);
    BufferDataOutput out;
    filter.writeExternal(out);
    return out.getBytes();
}

// Calls setExclusion with the record's first `length` bytes; whether it
// threw IllegalArgumentException.
bool setExclusion(JNIEnv* env, int type, const std::vector<unsigned char>& record, jint length) {
    jbyteArray data = env->NewByteArray(static_cast<jsize>(record.size()));
    env->SetByteArrayRegion(data, 0, static_cast<jsize>(record.size()), reinterpret_cast<const jbyte*>(record.data()));
    Java_music_cpp_client_NativeEngine_setExclusion(env, nullptr, type, data, length);
    env->DeleteLocalRef(data);
    return bridge::clearException(env);
}

// A record cut anywhere, or a length past the array or an unknown type,
// leaves the filter in place and tells the client; a whole one replaces it.
TEST(DesktopLifetime, ExclusionRecordsNotReadWholeLeaveTheFilter) {
    JNIEnv* env = qwtest::jvmEnv();
    const std::vector<unsigned char> record = filterRecord();
    ASSERT_FALSE(setExclusion(env, 2, record, static_cast<jint>(record.size())));
    auto mixFilter = [] { return bridge::exclusionFilter(bridge::Exclusion::mix).get(); };
    Quillwater::SongFilter* current = mixFilter();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->count, 1);
    for (size_t cut = 0; cut < record.size(); ++cut) {
        EXPECT_TRUE(setExclusion(env, 2, record, static_cast<jint>(cut))) << cut;
        EXPECT_EQ(mixFilter(), current) << cut;
    }
    EXPECT_TRUE(setExclusion(env, 2, record, static_cast<jint>(record.size()) + 1));
    EXPECT_TRUE(setExclusion(env, 2, record, -1));
    EXPECT_TRUE(setExclusion(env, 3, record, static_cast<jint>(record.size())));
    EXPECT_TRUE(setExclusion(env, -1, record, static_cast<jint>(record.size())));
    EXPECT_EQ(mixFilter(), current);
    ASSERT_FALSE(setExclusion(env, 2, record, static_cast<jint>(record.size())));
    EXPECT_NE(mixFilter(), current);
}

}  // namespace
