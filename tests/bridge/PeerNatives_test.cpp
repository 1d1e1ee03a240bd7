// The desktop client edits songs, albums, artists, genres, playlists and
// filters through their peers, in a real JVM over a library of files made
// by lame, oggenc and flac and added through the engine.
#include <gtest/gtest.h>

#include <string>

#include "JavaHarness.h"
#include "library/MusicFiles.h"
#include "support/TestSupport.h"

namespace {

using qwtest::shellQuoted;

TEST(PeerNatives, JavaClientEditsTheLibraryThroughPeers) {
    qwtest::TempDir dir;
    const std::string music = dir.file("music");
    musicfiles::makeMp3(music + "/ann/one.mp3", {"One", "Ann", "Alpha", "Rock", "1999", "3", "Carl"}, 440);
    musicfiles::makeOgg(music + "/ann/two.ogg", {"Two", "Ann", "Alpha", "Jazz", "1999", "4", ""}, 550);
    musicfiles::makeFlac(music + "/bob/three.flac", {"Three", "Bob", "Beta", "Jazz", "2005", "1", ""}, 660);
    musicfiles::makeMp3(music + "/zed/four.mp3", {"Four", "Zed", "Gamma", "Rock", "", "1", ""}, 770);
    musicfiles::makeOgg(music + "/zed/five.ogg", {"Five", "Bob", "Gamma", "Rock", "", "2", ""}, 880);
    // Six songs of one album and artist: enough for their profiles.
    for (int i = 1; i <= 6; ++i)
        musicfiles::makeMp3(music + "/six/s" + std::to_string(i) + ".mp3",
                            {"Six " + std::to_string(i), "Six", "Sextet", "Blues", "", std::to_string(i), ""},
                            300 + 37 * i);
    musicfiles::makeParent(dir.file("lists/mix.m3u"));
    musicfiles::makeParent(dir.file("doomed/gone.m3u"));
    qwtest::writeFile(dir.file("lists/mix.m3u"), music + "/ann/one.mp3\n" + music + "/bob/three.flac\n");
    qwtest::writeFile(dir.file("doomed/gone.m3u"), music + "/ann/two.ogg\n");

    const std::string arguments = shellQuoted(dir.file("library.qwlib")) + " " + shellQuoted(dir.path()) + " " +
                                  shellQuoted(QW_ANALYSIS_PROGRAM_DIR);
    // The stand-in analysis program fails on one file, which becomes unanalyzable.
    const std::string failOne = "TVLCORE_FAIL=exit TVLCORE_FAIL_MATCH=four.mp3 ";
    qwtest::expectCleanRun(qwtest::run(failOne + qwtest::javaHarnessCommand("PeerHarness", arguments)));
}

}  // namespace
