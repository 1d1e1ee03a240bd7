// A folder of real MP3 files made with sox and lame, and the status page
// read while the server works on them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace servertest {

struct SongToMake {
    std::string file;    // name inside the music folder
    std::string title;
    std::string artist;
    std::string album;
    std::string synth;   // sox synth arguments after the length
    std::string genre{};  // none when empty
};

using qwtest::shellQuoted;

// Makes each song as an MP3 of `seconds` seconds; the failing command's
// output, or "" when all were made.
inline std::string makeSongs(const std::string& folder, const std::vector<SongToMake>& songs, int seconds = 8) {
    std::filesystem::create_directories(folder);
    for (const SongToMake& song : songs) {
        std::string wav = folder + "/" + song.file + ".wav";
        std::string mp3 = folder + "/" + song.file;
        qwtest::CommandResult made = qwtest::run("sox -n -r 44100 -c 2 " + shellQuoted(wav) + " synth " +
                                                 std::to_string(seconds) + " " + song.synth);
        if (made.exitCode != 0) return made.output;
        std::string genre = song.genre.empty() ? "" : " --tg " + shellQuoted(song.genre);
        made = qwtest::run("lame --quiet --id3v2-only --tt " + shellQuoted(song.title) + " --ta " +
                           shellQuoted(song.artist) + " --tl " + shellQuoted(song.album) + genre + " " +
                           shellQuoted(wav) + " " + shellQuoted(mp3));
        if (made.exitCode != 0) return made.output;
        std::filesystem::remove(wav);
    }
    return "";
}

// Six songs by three artists, each a different sound.
inline std::vector<SongToMake> sixSongs() {
    return {
        {"01 Low Hum.mp3", "Low Hum", "Ada Drone", "Tones", "sine 110"},
        {"02 High Whistle.mp3", "High Whistle", "Ada Drone", "Tones", "sine 1760"},
        {"03 Rain.mp3", "Rain", "Brook Static", "Weather", "pinknoise vol 0.3"},
        {"04 Surf.mp3", "Surf", "Brook Static", "Weather", "brownnoise vol 0.4"},
        {"05 Pulse.mp3", "Pulse", "Cora Wave", "Shapes", "square 220 vol 0.3"},
        {"06 Saw.mp3", "Saw", "Cora Wave", "Shapes", "sawtooth 330 vol 0.3"},
    };
}

// The status page once no task is shown any more (polled; a minute and a
// half at most); empty when the server kept working.
inline std::string settledPage(int port, int patienceSeconds = 90) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(patienceSeconds);
    for (;;) {
        std::string page = get(port, "/server").body;
        bool busy = page.find("tracks...") != std::string::npos;
        if (!busy) return page;
        if (std::chrono::steady_clock::now() >= deadline) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

inline std::string settledPage(const TestServer& server, int patienceSeconds = 90) {
    return settledPage(server.port, patienceSeconds);
}

}  // namespace servertest
