// Saves through the engine's tag writers into files that other programs
// wrote (lame, oggenc, flac, sox, mutagen): every value of every field the
// save does not set is still there, in its order, for mutagen and ffprobe;
// the set field holds its new value alone; the audio decodes the same; and
// a second save changes nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>

#include "TagTestSupport.h"
#include "library/MusicFiles.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "tests/tags/VorbisFixtures.h"

using qwtest::Bytes;
using qwtest::TempDir;
using tagtest::mustRun;
using tagtest::python;
using tagtest::shellQuoted;
using Lines = std::vector<std::string>;

namespace {

// Keeps one value on one line.
const std::string escapeFunction =
    "def esc(v):\n"
    "    return str(v).replace('\\\\', '\\\\\\\\').replace('\\n', '\\\\n').replace('\\x00', '\\\\0')\n";

std::string escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// What the outside readers see in a file, read by one interpreter run.
struct Reading {
    // mutagen: one "KEY=value" line per value of every ID3 frame (by
    // mutagen's key) or Vorbis comment, in file order.
    Lines tags;
    // ffprobe: the tags of the file and its streams, "key=value" with the
    // key in lower case, sorted.
    Lines probed;
    // ffmpeg: the MD5 of the decoded audio.
    std::string audio;
};

Reading readingOf(const std::string& path) {
    const Lines lines = vorbistest::lines(python(
        path, escapeFunction +
                  "import json, subprocess, mutagen, hashlib\n"
                  "f = mutagen.File(path)\n"
                  "t = f.tags if f is not None else None\n"
                  "if t is not None and hasattr(t, 'version'):\n"
                  "    for fr in t.values():\n"
                  "        if hasattr(fr, 'text'):\n"
                  "            vals = fr.text if isinstance(fr.text, list) else [fr.text]\n"
                  "        elif hasattr(fr, 'data'):\n"
                  "            vals = [hashlib.sha1(fr.data).hexdigest()]\n"
                  "        else:\n"
                  "            vals = [repr(fr)]\n"
                  "        for v in vals: print(esc(fr.HashKey) + '=' + esc(v))\n"
                  "elif t is not None:\n"
                  "    for k, v in t: print(esc(k) + '=' + esc(v))\n"
                  "print('--probed--')\n"
                  "out = subprocess.run(['ffprobe', '-v', 'error', '-of', 'json', '-show_entries',\n"
                  "                      'format_tags:stream_tags', path], capture_output=True, text=True).stdout\n"
                  "d = json.loads(out)\n"
                  "tags = {}\n"
                  "for s in [d.get('format', {})] + d.get('streams', []):\n"
                  "    for k, v in s.get('tags', {}).items(): tags[k.lower()] = v\n"
                  "for k in sorted(tags): print(k + '=' + esc(tags[k]))\n"
                  "print('--audio--')\n"
                  "print(subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-map', '0:a', '-f', 'md5', '-'],\n"
                  "                     capture_output=True, text=True).stdout.strip())\n"));
    Reading reading;
    auto probed = std::find(lines.begin(), lines.end(), "--probed--");
    auto audio = std::find(probed, lines.end(), "--audio--");
    EXPECT_TRUE(audio != lines.end()) << ::testing::PrintToString(lines);
    if (audio == lines.end()) return reading;
    reading.tags.assign(lines.begin(), probed);
    reading.probed.assign(probed + 1, audio);
    if (audio + 1 != lines.end()) reading.audio = *(audio + 1);
    return reading;
}

// Whether a line's key is one of the keys, without regard to case; an ID3
// key counts up to its first ':' ("USLT::eng"), an ffprobe key up to its
// first '-' ("lyrics-eng").
bool keyIn(const std::string& line, const Lines& keys) {
    std::string key = line.substr(0, line.find('='));
    key = key.substr(0, std::min(key.find(':'), key.find('-')));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

Lines without(const Lines& lines, const Lines& keys) {
    Lines kept;
    for (const std::string& line : lines)
        if (!keyIn(line, keys)) kept.push_back(line);
    return kept;
}

Lines only(const Lines& lines, const Lines& keys) {
    Lines kept;
    for (const std::string& line : lines)
        if (keyIn(line, keys)) kept.push_back(line);
    return kept;
}

Bytes id3v1Of(const std::string& path) {
    const Bytes file = qwtest::readFile(path);
    if (file.size() < 128 || std::string(file.end() - 128, file.end() - 125) != "TAG") return {};
    return Bytes(file.end() - 128, file.end());
}

// --- The files -------------------------------------------------------------

std::string mp3(const TempDir& dir, const std::string& name) {
    return tagtest::makeMp3(dir, name, "-b 64", 2);
}

// Runs a mutagen script on the file; a failure fails the test.
void mutagenWrites(const std::string& path, const std::string& script) {
    EXPECT_EQ(python(path, script + "print('written')\n"), "written\n");
}

std::string mp3Tagged(const TempDir& dir, const std::string& name, const std::string& script) {
    std::string path = mp3(dir, name);
    mutagenWrites(path, "from mutagen.id3 import ID3, TIT2, TPE1, TCON, TXXX, COMM, TDRC, TRCK\nt = ID3()\n" + script);
    return path;
}

// Sets the read-only flag of the first frame with the identifier in the
// version 3 or 4 tag at the start of the file.
void flagReadOnly(const std::string& path, const std::string& id) {
    Bytes file = qwtest::readFile(path);
    const std::string bytes(file.begin(), file.end());
    const size_t at = bytes.find(id, 10);
    ASSERT_NE(at, std::string::npos) << id;
    file[at + 8] |= file[3] == 4 ? 0x10 : 0x20;
    qwtest::writeFile(path, file);
}

std::string wav(const TempDir& dir, const std::string& name) {
    std::string path = dir.file(name);
    mustRun("sox -n -r 22050 -c 2 -b 16 " + shellQuoted(path) + " synth 2 sine 300 sine 500");
    return path;
}

Bytes littleEndian(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

Bytes riffChunk(const std::string& id, const std::string& body) {
    Bytes chunk(id.begin(), id.end());
    Bytes size = littleEndian(static_cast<uint32_t>(body.size()));
    chunk.insert(chunk.end(), size.begin(), size.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    if (body.size() % 2) chunk.push_back(0);
    return chunk;
}

// A WAV without a tag whose LIST-INFO chunk (date, software, comment) comes
// after the audio, inside the RIFF, as some editors write it.
std::string wavWithInfoAfterAudio(const TempDir& dir, const std::string& name) {
    std::string path = wav(dir, name);
    auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    const std::string info = "INFO" + text(riffChunk("ICRD", std::string("2004-05-06\0", 11))) +
                             text(riffChunk("ISFT", std::string("Some Editor\0", 12))) +
                             text(riffChunk("ICMT", std::string("From the editor\0", 16)));
    Bytes file = qwtest::readFile(path);
    Bytes list = riffChunk("LIST", info);
    file.insert(file.end(), list.begin(), list.end());
    Bytes riffSize = littleEndian(static_cast<uint32_t>(file.size() - 8));
    std::copy(riffSize.begin(), riffSize.end(), file.begin() + 4);
    qwtest::writeFile(path, file);
    return path;
}

struct Corpus {
    const char* name;
    bool id3;
    std::function<std::string(const TempDir&)> make;
    // ffprobe prefers a WAV file's LIST-INFO values to its ID3 tag.
    bool probeSeesTag = true;
    // What a new tag holds besides the set field: the length the header tells.
    Lines newTagAdds = {};
};

const Corpus corpus[] = {
    {"Mp3Version24", true,
     [](const TempDir& dir) {
         return mp3Tagged(dir, "v24.mp3",
                          "t.add(TIT2(encoding=3, text=['Song']))\n"
                          "t.add(TPE1(encoding=3, text=['First', 'Second']))\n"
                          "t.add(TCON(encoding=3, text=['Rock', 'Pop']))\n"
                          "t.add(TXXX(encoding=3, desc='mood', text=['calm', 'warm']))\n"
                          "t.add(COMM(encoding=3, lang='eng', desc='', text=['A note']))\n"
                          "t.add(TDRC(encoding=3, text=['2004']))\n"
                          "t.add(TRCK(encoding=3, text=['3/9']))\n"
                          "t.save(path, v2_version=4, v1=2)\n");
     }},
    {"Mp3Version23InUtf16", true,
     [](const TempDir& dir) {
         return mp3Tagged(dir, "v23.mp3",
                          "t.add(TIT2(encoding=1, text=['Caf\\u00e9 \\u2603']))\n"
                          "t.add(TPE1(encoding=1, text=['Ann \\u2603']))\n"
                          "t.add(COMM(encoding=1, lang='\\x00\\x00\\x00', desc='', text=['Kept \\u2603 note']))\n"
                          "t.add(TDRC(encoding=0, text=['1999']))\n"
                          "t.save(path, v2_version=3, v1=0)\n");
     }},
    // Frames flagged read-only, as some taggers protect them: a save that
    // sets one writes it anew without the flag, and keeps the others.
    {"Mp3ReadOnlyFrames", true,
     [](const TempDir& dir) {
         std::string path = mp3Tagged(dir, "locked.mp3",
                                      "t.add(TIT2(encoding=3, text=['Song']))\n"
                                      "t.add(TPE1(encoding=3, text=['Locked']))\n"
                                      "t.add(COMM(encoding=3, lang='eng', desc='', text=['A note']))\n"
                                      "t.save(path, v2_version=4, v1=0)\n");
         flagReadOnly(path, "TPE1");
         flagReadOnly(path, "TIT2");
         return path;
     }},
    {"Mp3WithoutTags", true, [](const TempDir& dir) { return mp3(dir, "bare.mp3"); }},
    {"OggSeveralValues", false,
     [](const TempDir& dir) {
         return vorbistest::makeOgg(dir, "several.ogg",
                                    {"TITLE=Song", "ARTIST=First", "ARTIST=Second", "GENRE=Rock", "album=Lower Key",
                                     "GENRE=Pop", "COMMENT=note", "DATE=2004"});
     }},
    {"FlacSeveralValues", false,
     [](const TempDir& dir) {
         return vorbistest::makeFlac(dir, "several.flac",
                                     {"TITLE=Song", "ARTIST=First", "ARTIST=Second", "GENRE=Rock", "album=Lower Key",
                                      "GENRE=Pop", "COMMENT=note", "DATE=2004"});
     }},
    {"WavInfoAfterAudio", true, [](const TempDir& dir) { return wavWithInfoAfterAudio(dir, "info.wav"); }, false,
     {"TLEN=2000"}},
    {"WavWithId3Chunk", true,
     [](const TempDir& dir) {
         std::string path = wav(dir, "chunk.wav");
         mutagenWrites(path, "from mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2, TPE1\n"
                      "f = WAVE(path)\nf.add_tags()\n"
                      "f.tags.add(TIT2(encoding=3, text=['Song']))\n"
                      "f.tags.add(TPE1(encoding=3, text=['First', 'Second']))\nf.save()\n");
         return path;
     }},
};

// --- What a save sets ------------------------------------------------------

struct Action {
    const char* name;
    // Sets the value as the engine does; the key of the set field for
    // mutagen's ID3 and Vorbis readings and for ffprobe.
    std::function<void(Quillwater::TagWriter&, const std::wstring&)> set;
    std::string id3Key, vorbisKey, ffprobeKey;
    // What mutagen then lists for the field: its key as written and the value.
    std::string id3Written, vorbisWritten;
    std::wstring first, second;
};

// The desktop client hands back every field it read along with an edit.
void everyFieldAsRead(Quillwater::TagWriter& writer) {
    writer.setName(writer.getName());
    writer.setArtist(writer.getArtist());
    writer.setAlbum(writer.getAlbum());
    writer.setGenre(writer.getGenre());
    writer.setTrack(writer.getTrackString());
    writer.setYear(writer.getYearString());
    writer.setComposer(writer.getComposer());
    writer.setComments(writer.getComments());
}

const std::wstring longLyrics = [] {
    std::wstring text;
    while (text.size() < 4096) text += L"Line " + std::to_wstring(text.size()) + L" of the song\n";
    return text;
}();

const Action actions[] = {
    {"Lyrics", [](Quillwater::TagWriter& w, const std::wstring& v) { w.setLyrics(v); }, "USLT", "LYRICS", "LYRICS",
     "USLT::eng", "LYRICS", L"la la\nla", longLyrics},
    {"Artist", [](Quillwater::TagWriter& w, const std::wstring& v) { w.setArtist(v); }, "TPE1", "ARTIST", "ARTIST",
     "TPE1", "ARTIST", L"New Artist", L"Newer Artist"},
    {"LyricsWithEveryFieldAsRead",
     [](Quillwater::TagWriter& w, const std::wstring& v) {
         everyFieldAsRead(w);
         w.setLyrics(v);
     },
     "USLT", "LYRICS", "LYRICS", "USLT::eng", "LYRICS", L"la la\nla", longLyrics},
};

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);  // the values above are ASCII
    return out;
}

// A file of the corpus as its maker left it, made once for every save.
struct Original {
    std::string path;
    Reading before;
    Lines outside;  // every frame, comment, block and chunk
    Bytes v1;
};

class SavesKeepValues : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    static void SetUpTestSuite() {
        musicfiles::registerFormats();
        originals = new TempDir;
    }
    static void TearDownTestSuite() {
        delete originals;
        originals = nullptr;
        made.clear();
    }
    static const Original& original(int index) {
        auto found = made.find(index);
        if (found != made.end()) return found->second;
        Original& o = made[index];
        o.path = corpus[index].make(*originals);
        o.before = readingOf(o.path);
        o.outside = tagtest::outsideReading(o.path);
        o.v1 = id3v1Of(o.path);
        return o;
    }

    static TempDir* originals;
    static std::map<int, Original> made;
};

TempDir* SavesKeepValues::originals = nullptr;
std::map<int, Original> SavesKeepValues::made;

TEST_P(SavesKeepValues, OnlyTheSetFieldChanges) {
    const Corpus& file = corpus[std::get<0>(GetParam())];
    const Action& action = actions[std::get<1>(GetParam())];
    const Original& original = SavesKeepValues::original(std::get<0>(GetParam()));
    const Reading& before = original.before;
    ASSERT_FALSE(before.audio.empty());
    TempDir dir;
    const std::string path = dir.file(std::filesystem::path(original.path).filename());
    std::filesystem::copy_file(original.path, path);
    const Lines keys = {file.id3 ? action.id3Key : action.vorbisKey};
    const Lines probeKeys = {action.ffprobeKey};

    auto check = [&](const std::wstring& value, const char* when) {
        SCOPED_TRACE(when);
        Reading after = readingOf(path);
        for (const std::string& added : file.newTagAdds) {
            auto at = std::find(after.tags.begin(), after.tags.end(), added);
            EXPECT_NE(at, after.tags.end()) << added;
            if (at != after.tags.end()) after.tags.erase(at);
        }
        EXPECT_EQ(without(after.tags, keys), without(before.tags, keys));
        const std::string written = file.id3 ? action.id3Written : action.vorbisWritten;
        EXPECT_EQ(only(after.tags, keys), Lines{written + "=" + escaped(narrow(value))});
        EXPECT_EQ(without(after.probed, probeKeys), without(before.probed, probeKeys));
        EXPECT_EQ(only(after.probed, probeKeys).size(), file.probeSeesTag ? 1u : 0u)
            << ::testing::PrintToString(after.probed);
        EXPECT_EQ(after.audio, before.audio);
        // Every frame, comment, FLAC block and RIFF chunk but the set one
        // stays as it was, byte for byte where mutagen gives bytes. A new
        // tag adds its version and the length; a tag chunk, the RIFF size.
        const Lines changing = {file.id3 ? action.id3Key : "comment:" + action.vorbisKey, "TLEN", "id3-version",
                                "riff-size", "unreadable"};
        EXPECT_EQ(tagtest::selectKeys(tagtest::outsideReading(path), changing, false),
                  tagtest::selectKeys(original.outside, changing, false));
        const Bytes v1After = id3v1Of(path);
        ASSERT_EQ(v1After.size(), original.v1.size());
        // The ID3v1 tag changes only in the artist it also holds.
        for (size_t i = 0; i < v1After.size(); ++i) {
            const bool artistByte = i >= 33 && i <= 62;
            if (action.id3Key != "TPE1" || !artistByte) {
                EXPECT_EQ(v1After[i], original.v1[i]) << "ID3v1 byte " << i;
            }
        }
    };

    {
        std::unique_ptr<Quillwater::TagWriter> writer(Quillwater::getTagWriter(qwtest::widen(path).c_str(), true));
        ASSERT_NE(writer, nullptr);
        action.set(*writer, action.first);
        ASSERT_EQ(writer->savePendingChanges(false), 0);
        check(action.first, "first save");
        const Bytes once = qwtest::readFile(path);
        ASSERT_EQ(writer->savePendingChanges(false), 0);
        EXPECT_EQ(qwtest::readFile(path), once) << "saved again by the same writer";
    }
    std::unique_ptr<Quillwater::TagWriter> again(Quillwater::getTagWriter(qwtest::widen(path).c_str(), true));
    ASSERT_NE(again, nullptr);
    action.set(*again, action.second);
    ASSERT_EQ(again->savePendingChanges(false), 0);
    check(action.second, "saved by a new writer");
}

INSTANTIATE_TEST_SUITE_P(Corpus, SavesKeepValues,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(corpus))),
                                            ::testing::Range(0, static_cast<int>(std::size(actions)))),
                         [](const auto& info) {
                             return std::string(corpus[std::get<0>(info.param)].name) +
                                    actions[std::get<1>(info.param)].name;
                         });

}  // namespace
