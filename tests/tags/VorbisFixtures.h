// Fixtures for the Ogg Vorbis and FLAC tag tests: files made by the real
// encoders in a scratch folder, Ogg page surgery, and what outside readers
// (vorbiscomment, metaflac, mutagen, the decoders) see in a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/TestSupport.h"

namespace vorbistest {

using qwtest::Bytes;
using qwtest::run;

using qwtest::shellQuoted;

// A stereo sine tone as a WAV file.
inline std::string makeTone(const qwtest::TempDir& dir, const std::string& name, double seconds = 1.5,
                            int frequency = 440) {
    std::string path = dir.file(name);
    qwtest::Tone tone;
    tone.seconds = seconds;
    tone.frequency = frequency;
    qwtest::makeTone(path, tone);
    return path;
}

inline std::string makeOgg(const qwtest::TempDir& dir, const std::string& name,
                           const std::vector<std::string>& comments, int serial = 1001, double seconds = 1.5,
                           int frequency = 440) {
    std::string wav = makeTone(dir, name + ".wav", seconds, frequency);
    std::string path = dir.file(name);
    std::string command = "oggenc -Q -s " + std::to_string(serial);
    for (const std::string& comment : comments) command += " -c " + shellQuoted(comment);
    auto result = run(command + " -o " + shellQuoted(path) + " " + shellQuoted(wav));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return path;
}

// padding < 0: no padding block at all.
inline std::string makeFlac(const qwtest::TempDir& dir, const std::string& name, const std::vector<std::string>& tags,
                            int padding = 8192, double seconds = 1.5) {
    std::string wav = makeTone(dir, name + ".wav", seconds);
    std::string path = dir.file(name);
    std::string command = "flac -s -f";
    command += padding < 0 ? std::string(" --no-padding") : " --padding=" + std::to_string(padding);
    for (const std::string& tag : tags) command += " -T " + shellQuoted(tag);
    auto result = run(command + " -o " + shellQuoted(path) + " " + shellQuoted(wav));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return path;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The comments as vorbiscomment lists them, in file order.
inline std::vector<std::string> vorbisComments(const std::string& path) {
    auto result = run("vorbiscomment -l -R " + shellQuoted(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return lines(result.output);
}

// The comments as metaflac exports them, in file order.
inline std::vector<std::string> flacComments(const std::string& path) {
    auto result = run("metaflac --export-tags-to=- " + shellQuoted(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return lines(result.output);
}

// What mutagen reads: the vendor on the first line, then "key=value" per
// comment in file order.
inline std::vector<std::string> mutagenComments(const std::string& path) {
    auto result = run(std::string(qwtest::systemPython) +
                      " -c 'import sys, mutagen; f = mutagen.File(sys.argv[1]); t = f.tags; "
                      "print(t.vendor if t is not None else \"(none)\"); "
                      "[print(k + \"=\" + v) for k, v in (t if t is not None else [])]' " +
                      shellQuoted(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return lines(result.output);
}

inline std::string digestOf(const std::string& command) {
    auto result = run("bash -c " + shellQuoted("set -o pipefail; " + command + " | sha1sum"));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output.substr(0, 40);
}

// Digest of the decoded samples.
inline std::string oggAudio(const std::string& path) {
    return digestOf("oggdec -Q -R -o - " + shellQuoted(path));
}

inline std::string flacAudio(const std::string& path) {
    return digestOf("flac -s -d -c --force-raw-format --endian=little --sign=signed " + shellQuoted(path));
}

// ogginfo finds neither error nor warning; but for a comment entry without
// "=" where the test put one, which a save keeps (ogginfo's warning makes
// its exit code 1).
inline bool oggIsValid(const std::string& path, bool entriesWithoutEquals = false) {
    auto result = run("ogginfo " + shellQuoted(path));
    std::string output;
    bool warnedOfEntries = false;
    for (const std::string& line : lines(result.output)) {
        if (entriesWithoutEquals && line.find("invalid format, does not contain '='") != std::string::npos)
            warnedOfEntries = true;
        else
            output += line + "\n";
    }
    return (result.exitCode == 0 || warnedOfEntries) && output.find("WARNING") == std::string::npos &&
           output.find("ERROR") == std::string::npos;
}

inline bool flacIsValid(const std::string& path) {
    return run("flac -s -t " + shellQuoted(path)).exitCode == 0;
}

using qwtest::statOf;

// A new[] copy of the bytes of a text, as a writer takes a payload.
inline unsigned char* payload(const std::string& text) {
    auto* bytes = new unsigned char[text.size()];
    memcpy(bytes, text.data(), text.size());
    return bytes;
}

// The names in a folder, sorted.
inline std::vector<std::string> folderNames(const std::string& folder) {
    return lines(run("ls -A " + shellQuoted(folder)).output);
}

// --- Ogg pages ---------------------------------------------------------------

struct OggPage {
    Bytes bytes;  // header and body
    uint32_t serial() const { return bytes[14] | bytes[15] << 8 | bytes[16] << 16 | uint32_t(bytes[17]) << 24; }
    int64_t granule() const {
        uint64_t value = 0;
        for (int i = 13; i >= 6; --i) value = value << 8 | bytes[i];
        return static_cast<int64_t>(value);
    }
    bool beginning() const { return bytes[5] & 2; }
    bool end() const { return bytes[5] & 4; }
    size_t bodyOffset() const { return 27 + bytes[26]; }
};

inline std::vector<OggPage> splitPages(const Bytes& file) {
    std::vector<OggPage> pages;
    size_t at = 0;
    while (at + 27 <= file.size()) {
        EXPECT_EQ(std::string(file.begin() + at, file.begin() + at + 4), "OggS") << "page at " << at;
        size_t segments = file[at + 26];
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i) size += file[at + 27 + i];
        pages.push_back({Bytes(file.begin() + at, file.begin() + at + size)});
        at += size;
    }
    return pages;
}

inline Bytes joinPages(const std::vector<OggPage>& pages) {
    Bytes file;
    for (const OggPage& page : pages) file.insert(file.end(), page.bytes.begin(), page.bytes.end());
    return file;
}

// Puts the right checksum into a page after its bytes were changed.
inline void resealPage(OggPage& page) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04c11db7u : r << 1;
            table[i] = r;
        }
        made = true;
    }
    for (int i = 22; i < 26; ++i) page.bytes[i] = 0;
    uint32_t crc = 0;
    for (uint8_t byte : page.bytes) crc = (crc << 8) ^ table[((crc >> 24) & 0xff) ^ byte];
    for (int i = 0; i < 4; ++i) page.bytes[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Two streams of a tone (serials 1 and 2) in one file, their pages taking
// turns: with grouped headers both streams start together, as a multiplexed
// file must; otherwise the second starts only after the first one's headers.
inline Bytes interleaved(const qwtest::TempDir& dir, bool groupedHeaders) {
    auto a = splitPages(qwtest::readFile(makeOgg(dir, "a.ogg", {"TITLE=A"}, 1, 2.0, 440)));
    auto b = splitPages(qwtest::readFile(makeOgg(dir, "b.ogg", {"TITLE=B"}, 2, 2.0, 660)));
    std::vector<OggPage> mixed;
    size_t ia = 0, ib = 0;
    if (groupedHeaders) {
        mixed.push_back(a[ia++]);
        mixed.push_back(b[ib++]);
    } else {
        while (ia < 2) mixed.push_back(a[ia++]);
    }
    while (ia < a.size() || ib < b.size()) {
        if (ia < a.size()) mixed.push_back(a[ia++]);
        if (ib < b.size()) mixed.push_back(b[ib++]);
    }
    return joinPages(mixed);
}

}  // namespace vorbistest
