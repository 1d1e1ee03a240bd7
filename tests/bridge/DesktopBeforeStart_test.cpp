// The client's natives called before the first initEngine, in a real JVM
// under -Xcheck:jni: none follows what only initEngine makes.
#include <gtest/gtest.h>

#include <string>

#include "HarnessLibrary.h"
#include "JavaHarness.h"
#include "library/MusicFiles.h"
#include "support/TestSupport.h"

namespace {

// Every native of every class of the client's package, found by reflection
// and called with zero, empty and plain arguments (texts naming a folder,
// then a real MP3) before any initEngine: each answers or refuses, in its
// own failure form, nothing crashes or is trapped, and the natives that
// need the started engine (the harness's table) refuse with a line in the
// log. Then initEngine starts the engine and those natives answer. Under
// AddressSanitizer a native that followed the null listener is a SEGV.
TEST(DesktopBeforeStart, EveryNativeAnswersOrRefusesAndTheEngineStillStarts) {
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    qwtest::writeHarnessLibrary(dir, cache);
    const std::string mp3 = dir.file("tone.mp3");
    musicfiles::makeMp3(mp3, {"Tone", "Ann", "Tones", "Rock", "", "1", ""}, 440, 0.5);
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(
        "BeforeStartHarness", "'" + cache + "' '" + dir.path() + "' '" + mp3 + "'")));
}

}  // namespace
