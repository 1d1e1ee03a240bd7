// Real audio files for the adding, refreshing and tag-writing tests: one
// short tone encoded by lame, oggenc and flac with the tags asked for, and
// the four formats registered as the programs register them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "library/scan/FileFormat.h"
#include "support/TestSupport.h"
#include "tags/Mp3Format.h"
#include "tags/flac/FLACFormat.h"
#include "tags/ogg/OggFormat.h"

namespace musicfiles {

using qwtest::mustRun;
using qwtest::shellQuoted;

// Registers the four formats once per process, in the programs' order.
inline void registerFormats() {
    static bool done = [] {
        Quillwater::initializeMP3(nullptr);
        initializeOgg(nullptr);
        initializeFLAC(nullptr);
        Quillwater::initializeWave(nullptr);
        return true;
    }();
    (void)done;
}

struct Tags {
    std::string title, artist, album, genre, year, track, composer;
};

// Makes the folders of a path.
inline void makeParent(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

// A stereo tone (one second unless asked) as WAV without tags; `frequency`
// keeps files apart.
inline void makeWav(const std::string& path, int frequency = 440, double seconds = 1) {
    makeParent(path);
    qwtest::Tone tone;
    tone.seconds = seconds;
    tone.frequency = frequency;
    tone.volume = 0.3;
    qwtest::makeTone(path, tone);
}

inline std::string scratchWav(const std::string& path, int frequency, double seconds = 1) {
    std::string wav = path + ".src.wav";
    makeWav(wav, frequency, seconds);
    return wav;
}

// CBR 128 kbps with an ID3v2 tag holding the given values.
inline void makeMp3(const std::string& path, const Tags& tags, int frequency = 440, double seconds = 1) {
    std::string wav = scratchWav(path, frequency, seconds);
    std::string command = "lame --quiet -b 128 --add-id3v2 --id3v2-only";
    if (!tags.title.empty()) command += " --tt " + shellQuoted(tags.title);
    if (!tags.artist.empty()) command += " --ta " + shellQuoted(tags.artist);
    if (!tags.album.empty()) command += " --tl " + shellQuoted(tags.album);
    if (!tags.genre.empty()) command += " --tg " + shellQuoted(tags.genre);
    if (!tags.year.empty()) command += " --ty " + shellQuoted(tags.year);
    if (!tags.track.empty()) command += " --tn " + shellQuoted(tags.track);
    if (!tags.composer.empty()) command += " --tv " + shellQuoted("TCOM=" + tags.composer);
    mustRun(command + " " + shellQuoted(wav) + " " + shellQuoted(path));
    std::filesystem::remove(wav);
}

inline std::string vorbisComments(const Tags& tags, const char* flag) {
    std::string out;
    auto add = [&](const char* key, const std::string& value) {
        if (!value.empty()) out += std::string(" ") + flag + " " + shellQuoted(std::string(key) + "=" + value);
    };
    add("TITLE", tags.title);
    add("ARTIST", tags.artist);
    add("ALBUM", tags.album);
    add("GENRE", tags.genre);
    add("DATE", tags.year);
    add("TRACKNUMBER", tags.track);
    add("COMPOSER", tags.composer);
    return out;
}

inline void makeOgg(const std::string& path, const Tags& tags, int frequency = 440) {
    std::string wav = scratchWav(path, frequency);
    mustRun("oggenc -Q" + vorbisComments(tags, "-c") + " -o " + shellQuoted(path) + " " + shellQuoted(wav));
    std::filesystem::remove(wav);
}

inline void makeFlac(const std::string& path, const Tags& tags, int frequency = 440) {
    std::string wav = scratchWav(path, frequency);
    mustRun("flac --silent -f" + vorbisComments(tags, "-T") + " -o " + shellQuoted(path) + " " + shellQuoted(wav));
    std::filesystem::remove(wav);
}

// Sets a file's modification time, as `touch -d` understands the text.
inline void setFileTime(const std::string& path, const std::string& when) {
    mustRun("touch -d " + shellQuoted(when) + " " + shellQuoted(path));
}

}  // namespace musicfiles
