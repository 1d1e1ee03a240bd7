// Helpers of the MP3/WAV tag tests: ID3v2 tags and MPEG frames built byte by
// byte, files made with real encoders, and outside readers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "support/TestSupport.h"
#include "foundation/Digest.h"
#include "tags/FileDigest.h"

namespace tagtest {

using qwtest::Bytes;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& bytes) { return Bytes(bytes.begin(), bytes.end()); }

inline Bytes zeros(size_t count) { return Bytes(count, 0); }

inline Bytes bigEndian(uint32_t value, int bytes) {
    Bytes out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
    return out;
}

inline Bytes syncsafe(uint32_t value) {
    return {static_cast<uint8_t>(value >> 21 & 0x7F), static_cast<uint8_t>(value >> 14 & 0x7F),
            static_cast<uint8_t>(value >> 7 & 0x7F), static_cast<uint8_t>(value & 0x7F)};
}

// One frame of the given major version: sizes plain (2, 3) or syncsafe (4).
inline Bytes frame(int version, const std::string& id, const Bytes& body, uint16_t flags = 0) {
    if (version == 2) return text(id) + bigEndian(static_cast<uint32_t>(body.size()), 3) + body;
    Bytes size = version == 4 ? syncsafe(static_cast<uint32_t>(body.size())) : bigEndian(static_cast<uint32_t>(body.size()), 4);
    return text(id) + size + bigEndian(flags, 2) + body;
}

// A text frame body: encoding byte, then the bytes.
inline Bytes textBody(uint8_t encoding, const Bytes& bytes) { return Bytes{encoding} + bytes; }
inline Bytes latin1(const std::string& value) { return textBody(0, text(value)); }

inline Bytes tag(int version, const std::vector<Bytes>& frames, size_t padding, uint8_t flags = 0) {
    Bytes body;
    for (const Bytes& f : frames) body = body + f;
    body = body + zeros(padding);
    return text("ID3") + Bytes{static_cast<uint8_t>(version), 0, flags} + syncsafe(static_cast<uint32_t>(body.size())) +
           body;
}

// An MPEG-1 Layer III frame at 128 kbps, 44100 Hz, stereo: 417 bytes.
inline Bytes mpegFrame(uint8_t b2 = 0x90, uint8_t b3 = 0x00, size_t length = 417) {
    Bytes f{0xFF, 0xFB, b2, b3};
    f.resize(length, 0);
    return f;
}
inline Bytes mpegFrames(size_t count) {
    Bytes all;
    all.reserve(count * 417);
    for (size_t i = 0; i < count; ++i) all = all + mpegFrame();
    return all;
}

using qwtest::hexOf;
using qwtest::mustRun;
using qwtest::shellQuoted;

// A stereo tone of the given seconds with some noise, so VBR encodes vary.
inline qwtest::Tone noisyTone(int seconds = 3, int rate = 44100, int channels = 2) {
    qwtest::Tone tone;
    tone.seconds = seconds;
    tone.rate = rate;
    tone.channels = channels;
    tone.pinkNoise = true;
    tone.volume = 0.5;
    return tone;
}

inline std::string makeTone(const qwtest::TempDir& dir, const std::string& name, int seconds = 3, int rate = 44100,
                            int channels = 2) {
    std::string path = dir.file(name);
    qwtest::makeTone(path, noisyTone(seconds, rate, channels));
    return path;
}

// lame with the given options on the tone.
inline std::string encodeMp3(const qwtest::TempDir& dir, const std::string& name, const std::string& options,
                             const qwtest::Tone& tone) {
    std::string wav = dir.file(name + ".src.wav");
    qwtest::makeTone(wav, tone);
    std::string path = dir.file(name);
    mustRun("lame --quiet " + options + " " + shellQuoted(wav) + " " + shellQuoted(path));
    return path;
}

// lame with the given options on a fresh tone.
inline std::string makeMp3(const qwtest::TempDir& dir, const std::string& name, const std::string& options,
                           int seconds = 3) {
    return encodeMp3(dir, name, options, noisyTone(seconds));
}



// Hex of the audio-frame digest; empty when the file has no frame.
inline std::string audioDigest(const std::string& path) {
    uint8_t whole[20], audio[20];
    int bits = Quillwater::generateSHA1(qwtest::widen(path), whole, audio);
    return (bits & Quillwater::audioDigestBit) ? hexOf(audio, 20) : std::string();
}

// Runs a Python snippet under Debian's interpreter with `path` bound to the file.
inline std::string python(const std::string& path, const std::string& script) {
    std::string program = "import sys\npath = sys.argv[1]\n" + script;
    std::string file = path + ".py";
    qwtest::writeFile(file, program);
    qwtest::CommandResult result = qwtest::run(std::string(qwtest::systemPython) + " " + shellQuoted(file) + " " + shellQuoted(path));
    std::remove(file.c_str());
    return result.output;
}

// mutagen's reading of the ID3 frames: one "ID=text" line per text frame in
// frame order, the tag version first.
inline std::string mutagenFrames(const std::string& path) {
    return python(path,
                  "from mutagen.id3 import ID3\n"
                  "t = ID3(path)\n"
                  "print('v2.%d' % t.version[1])\n"
                  "for f in t.values():\n"
                  "    print(f.HashKey + '=' + (str(f) if hasattr(f, 'text') else repr(f)))\n");
}

// What an outside reader made of a file, by the file's bytes and the
// extension of its name: all that a reading that succeeded depends on. The
// sweeps read the same bytes before and after a save that must change
// nothing, and copies of one source case after case; each is read once.
// A failed reading names the path and is made again each time.
template <typename Read, typename Succeeded>
auto readOnce(const std::string& path, Read read, Succeeded succeeded) {
    using Result = decltype(read());
    static std::mutex guard;
    static std::map<std::pair<std::string, Bytes>, Result> readings;
    std::pair<std::string, Bytes> key(std::filesystem::path(path).extension().string(), qwtest::readFile(path));
    {
        std::lock_guard<std::mutex> lock(guard);
        auto known = readings.find(key);
        if (known != readings.end()) return known->second;
    }
    Result result = read();
    if (succeeded(result)) {
        std::lock_guard<std::mutex> lock(guard);
        readings.emplace(std::move(key), result);
    }
    return result;
}

// MD5 of the decoded audio stream, as ffmpeg computes it.
inline std::string decodedMd5(const std::string& path) {
    return readOnce(
        path, [&] { return qwtest::run("ffmpeg -v error -i " + shellQuoted(path) + " -map 0:a -f md5 -").output; },
        [](const std::string& out) {
            return out.rfind("MD5=", 0) == 0 && out.find('\n') + 1 == out.size();
        });
}

// One interpreter of tests/tags/outside-reading.py serves every reading of
// a test program (starting it took longer than most readings); a forked
// child of the program, or a program where it cannot start, runs one per
// reading as before.
class OutsideReader {
public:
    static OutsideReader& shared() {
        static OutsideReader reader;
        return reader;
    }

    // The reading's output, as the interpreter run on the one file prints it.
    std::string read(const std::string& path) {
        std::lock_guard<std::mutex> lock(guard);
        if (owner == getpid() && requests != nullptr && path.find('\n') == std::string::npos) {
            std::string out;
            if (std::fprintf(requests, "%s\n", path.c_str()) > 0 && std::fflush(requests) == 0) {
                // Whole lines, which may hold NUL bytes (an ID3 key of three).
                char* line = nullptr;
                size_t capacity = 0;
                ssize_t length;
                while ((length = getline(&line, &capacity, replies)) > 0) {
                    const std::string text(line, static_cast<size_t>(length));
                    if (text == "\x1e\n") {
                        std::free(line);
                        return out;
                    }
                    out += text;
                }
                std::free(line);
            }
            // The interpreter is gone: no more requests to it.
            std::fclose(requests);
            requests = nullptr;
        }
        return qwtest::run(std::string(qwtest::systemPython) + " " + script + " " + shellQuoted(path)).output;
    }

private:
    OutsideReader() {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0) return;
        if (pipe2(output, O_CLOEXEC) != 0) {
            close(input[0]);
            close(input[1]);
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            // It outlives the test that started it: it keeps no descriptor
            // of the program's (a pipe or socket whose end a test waits for).
            close_range(3, ~0U, 0);
            execl(qwtest::systemPython, qwtest::systemPython, script, "--serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        if (child < 0) {
            close(input[1]);
            close(output[0]);
            return;
        }
        requests = fdopen(input[1], "w");
        replies = fdopen(output[0], "r");
    }

    static constexpr const char* script = QW_SOURCE_DIR "/tests/tags/outside-reading.py";
    const pid_t owner = getpid();
    std::mutex guard;
    FILE* requests = nullptr;
    FILE* replies = nullptr;
};

// What mutagen, an outside reader, finds in a music file, one element a
// line: its key, a tab, its content (see tests/tags/outside-reading.py).
inline std::vector<std::string> outsideReading(const std::string& path) {
    auto read = [&] {
        const std::string out = OutsideReader::shared().read(path);
        std::vector<std::string> lines;
        for (size_t start = 0; start < out.size();) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            lines.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    };
    return readOnce(path, read, [](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            if (line.rfind("unreadable\t", 0) == 0) return false;
        return !lines.empty();
    });
}

// The lines of such a reading whose key starts with one of the prefixes
// (matching), or all the others.
inline std::vector<std::string> selectKeys(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& prefixes, bool matching) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        const std::string key = line.substr(0, line.find('\t'));
        bool matches = false;
        for (const std::string& prefix : prefixes) matches = matches || key.rfind(prefix, 0) == 0;
        if (matches == matching) kept.push_back(line);
    }
    return kept;
}

// What stat and an outside reader see of a file (a playlist, untagged, has
// no reading).
struct FileView {
    struct stat status {};
    qwtest::Bytes bytes;
    std::vector<std::string> outside;
};

inline FileView viewOf(const std::string& path, bool tagged = true) {
    return {qwtest::statOf(path), qwtest::readFile(path), tagged ? outsideReading(path) : std::vector<std::string>{}};
}

// A write that was refused left the file itself: inode, owner, mode, time
// and bytes.
inline void expectUntouched(const FileView& before, const FileView& after) {
    EXPECT_EQ(after.status.st_ino, before.status.st_ino);
    EXPECT_EQ(after.status.st_uid, before.status.st_uid);
    EXPECT_EQ(after.status.st_gid, before.status.st_gid);
    EXPECT_EQ(after.status.st_mode, before.status.st_mode);
    EXPECT_EQ(after.status.st_mtim.tv_sec, before.status.st_mtim.tv_sec);
    EXPECT_EQ(after.status.st_mtim.tv_nsec, before.status.st_mtim.tv_nsec);
    EXPECT_TRUE(after.bytes == before.bytes) << "the file's bytes changed";
    EXPECT_EQ(after.outside, before.outside);
}

}  // namespace tagtest
