// The desktop client's tag writers and library maintenance, driven from a
// real JVM over audio files made by lame, oggenc, flac and sox; mutagen
// reads back what the engine wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "JavaHarness.h"
#include "foundation/DataStream.h"
#include "services/FakeLookupService.h"
#include "library/MusicFiles.h"
#include "support/TestSupport.h"

namespace {

using qwtest::shellQuoted;

// A 1x1 PNG; only its bytes matter, they must come back unchanged.
const char* const coverHex =
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
    "0000000d49444154789c6360f8cfc0f01f0005000201a5c9d8f40000000049454e44ae426082";

// Prints "<label> <key>=<value>" lines of what mutagen finds in each file
// given as label=path.
const char* const readBack = R"PY(
import base64, io, sys
from mutagen.id3 import ID3
from mutagen.oggvorbis import OggVorbis
from mutagen.flac import FLAC

def record(text, owner):
    if text is None: return 'none'
    if owner is not None:
        if not text.startswith(owner): return 'bad:' + text
        text = text[len(owner):]
    try:
        return 'ok' if base64.b64decode(text, validate=True) else 'empty'
    except Exception:
        return 'bad:' + text

for arg in sys.argv[1:]:
    label, path = arg.split('=', 1)
    out = {}
    if path.endswith('.mp3') or path.endswith('.wav'):
        data = open(path, 'rb').read()
        # The WAV tag follows the audio data as a bare ID3 tag.
        tags = ID3(fileobj=io.BytesIO(data[data.find(b'ID3'):] if path.endswith('.wav') else data))
        text = lambda key: str(tags[key].text[0]) if key in tags else None
        txxx = lambda owner: str(tags['TXXX:' + owner].text[0]) if 'TXXX:' + owner in tags else None
        out['title'], out['artist'], out['composer'] = text('TIT2'), text('TPE1'), text('TCOM')
        out['album'] = text('TALB')
        out['analysis'] = record(txxx('Quillwater Data'), None)
        out['fingerprint'] = record(txxx('Quillwater Fingerprint'), None)
        pictures = tags.getall('APIC')
        out['picture'] = pictures[0].data.hex() if pictures else None
    else:
        tags = (OggVorbis(path) if path.endswith('.ogg') else FLAC(path)).tags
        first = lambda key: tags[key][0] if key in tags else None
        out['title'], out['artist'], out['composer'] = first('title'), first('artist'), first('composer')
        out['album'] = first('album')
        out['analysis'] = record(first('analysis'), 'Quillwater Data')
        out['fingerprint'] = record(first('fingerprint'), 'Quillwater Fingerprint')
        out['rawanalysis'], out['rawfingerprint'] = first('analysis'), first('fingerprint')
        cover = first('coverart')
        out['picture'] = base64.b64decode(cover).hex() if cover else None
    for key in sorted(out):
        print(label, key + '=' + str(out[key]))
)PY";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DesktopMaintenance, JavaClientWritesTagsOrganisesFilesAndAppliesFixes) {
    qwtest::TempDir dir;
    const std::string music = dir.file("music");
    musicfiles::makeMp3(music + "/Ann - Tone.mp3", {"Tone A", "Ann", "First", "Rock", "", "", ""}, 440);
    musicfiles::makeOgg(music + "/ogg/song.ogg", {"Ogg Song", "Bea", "Second", "Jazz", "", "", ""}, 550);
    musicfiles::makeFlac(music + "/flac/song.flac", {"Flac Song", "Cid", "Third", "Jazz", "", "", ""}, 660);
    musicfiles::makeWav(music + "/plain.wav", 770);
    musicfiles::makeFlac(dir.file("bytes.flac"), {"Spare", "Dee", "Fourth", "Jazz", "", "", ""}, 880);
    qwtest::writeFile(dir.file("cover.png"), qwtest::fromHex(coverHex));

    const std::string arguments = shellQuoted(dir.file("library.qwlib")) + " " + shellQuoted(dir.path()) + " " +
                                  shellQuoted(QW_ANALYSIS_PROGRAM_DIR);
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand("MaintenanceHarness", arguments)));

    const std::string files[] = {"mp3=" + music + "/Ann - Tone.mp3", "ogg=" + music + "/ogg/song.ogg",
                                 "flac=" + dir.file("organized/moved/song.flac"), "wav=" + music + "/plain.wav",
                                 "bytes=" + dir.file("bytes.flac")};
    std::string command = std::string(qwtest::systemPython) + " -c " + shellQuoted(readBack);
    for (const std::string& file : files) command += " " + shellQuoted(file);
    qwtest::CommandResult seen = qwtest::run(command);
    ASSERT_EQ(seen.exitCode, 0) << seen.output;
    const std::string& out = seen.output;

    // The fix from the file name replaced the MP3's title; the unselected
    // row left the Ogg title as the writer saved it.
    const std::string clef = "Clef \xF0\x9D\x84\x9E ";
    EXPECT_TRUE(has(out, "mp3 title=Tone\n")) << out;
    EXPECT_TRUE(has(out, "ogg title=" + clef + "ogg\n")) << out;
    EXPECT_TRUE(has(out, "flac title=" + clef + "flac\n")) << out;
    EXPECT_TRUE(has(out, "wav title=" + clef + "wav\n")) << out;
    const std::string picture = std::string("picture=") + coverHex + "\n";
    for (const char* label : {"mp3", "ogg", "flac", "wav"}) {
        const std::string l = label;
        EXPECT_TRUE(has(out, l + " artist=Writer " + l + "\n")) << out;
        EXPECT_TRUE(has(out, l + " composer=Composer " + l + "\n")) << out;
        EXPECT_TRUE(has(out, l + " analysis=ok\n")) << out;
        EXPECT_TRUE(has(out, l + " fingerprint=ok\n")) << out;
        EXPECT_TRUE(has(out, l + " " + picture)) << out;
    }
    // Records handed over as bytes: a length past the array took the whole
    // array, a shorter one its first bytes.
    EXPECT_TRUE(has(out, "bytes rawfingerprint=Quillwater FingerprintQUJD\n")) << out;
    EXPECT_TRUE(has(out, "bytes rawanalysis=Quillwater DataREVG\n")) << out;

    // The copy stayed a copy, beside its untouched source.
    EXPECT_EQ(qwtest::readFile(dir.file("organized/copy/song.ogg")), qwtest::readFile(music + "/ogg/song.ogg"));
}

// Text cut inside a surrogate pair, as clients make it, reaches every format
// as U+FFFD; the other values of the same save are written all the same.
TEST(DesktopMaintenance, LoneSurrogatesAreWrittenAsReplacementCharactersInEveryFormat) {
    qwtest::TempDir dir;
    const std::string files[] = {"mp3=" + dir.file("a.mp3"), "ogg=" + dir.file("b.ogg"), "flac=" + dir.file("c.flac"),
                                 "wav=" + dir.file("d.wav")};
    musicfiles::makeMp3(dir.file("a.mp3"), {"Old", "Old", "Old", "Rock", "", "", ""}, 440);
    musicfiles::makeOgg(dir.file("b.ogg"), {"Old", "Old", "Old", "Rock", "", "", ""}, 550);
    musicfiles::makeFlac(dir.file("c.flac"), {"Old", "Old", "Old", "Rock", "", "", ""}, 660);
    musicfiles::makeWav(dir.file("d.wav"), 770);

    std::string arguments = shellQuoted(dir.file("library.qwlib")) + " " + shellQuoted(dir.path());
    for (const std::string& file : files) arguments += " " + shellQuoted(file.substr(file.find('=') + 1));
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand("LoneSurrogateHarness", arguments)));

    std::string command = std::string(qwtest::systemPython) + " -c " + shellQuoted(readBack);
    for (const std::string& file : files) command += " " + shellQuoted(file);
    qwtest::CommandResult seen = qwtest::run(command);
    ASSERT_EQ(seen.exitCode, 0) << seen.output;
    for (const char* label : {"mp3", "ogg", "flac", "wav"}) {
        const std::string l = label;
        EXPECT_TRUE(has(seen.output, l + " title=Cut \xEF\xBF\xBD\n")) << seen.output;
        EXPECT_TRUE(has(seen.output, l + " artist=Low \xEF\xBF\xBD half\n")) << seen.output;
        EXPECT_TRUE(has(seen.output, l + " album=Clef \xF0\x9D\x84\x9E kept\n")) << seen.output;
        EXPECT_TRUE(has(seen.output, l + " composer=Plain Composer\n")) << seen.output;
    }
}

// The update check reaches the service through the client's proxy setting,
// here the stand-in's gateway on loopback.
TEST(DesktopMaintenance, UpdateCheckGivesBothTextsOnlyWhenAnUpdateIsOffered) {
    qwtest::FakeLookupService fake;
    fake.replyMessage("music.cpp.server.UpdateResponse", 1, [](DataOutput& out) {
        out.writeUTF("New version");
        out.writeInt(2);
        for (const char* description : {"first", "second"}) {
            out.writeInt(0);
            out.writeLong(0);
            out.writeUTF(description);
        }
    });
    fake.replyMessage("music.cpp.server.UpdateResponse", 1, [](DataOutput& out) {
        out.writeUTF("Up to date");
        out.writeInt(0);
    });
    qwtest::expectCleanRun(qwtest::run(
        qwtest::javaHarnessCommand("MaintenanceHarness", "updates " + std::to_string(fake.gatewayPort()))));
    std::vector<qwtest::FakeRequest> requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const qwtest::FakeRequest& request : requests) {
        EXPECT_EQ(request.className, "music.cpp.server.UpdateRequest");
        EXPECT_EQ(request.mode, qwtest::FakeMode::gateway);
    }
}

// Writers opened and deleted by the hundred are all collected, a text
// holding a NUL is refused rather than cut, and a rows vector holding
// something else throws IllegalArgumentException instead of ending the JVM.
TEST(DesktopMaintenance, WritersAreCollectedAndBadArgumentsAreRefused) {
    qwtest::TempDir dir;
    const std::string music = dir.file("music");
    musicfiles::makeMp3(music + "/Ann - Tone.mp3", {"Tone A", "Ann", "First", "Rock", "", "", ""}, 440);
    musicfiles::makeOgg(music + "/ogg/song.ogg", {"Ogg Song", "Bea", "Second", "Jazz", "", "", ""}, 550);
    const std::string before = qwtest::hex(qwtest::readFile(music + "/ogg/song.ogg"));
    const std::string arguments = shellQuoted(dir.file("library.qwlib")) + " " + shellQuoted(dir.path());
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand("ClientMistakesHarness", arguments)));

    // mutagen finds the title as it was and the artist that was set.
    const qwtest::CommandResult seen = qwtest::run(
        std::string(qwtest::systemPython) + " -c " +
        shellQuoted("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                    "print(repr(str(t['TIT2'])), repr(str(t['TPE1'])), 'USLT' in str(t.keys()))") +
        " " + shellQuoted(music + "/Ann - Tone.mp3"));
    EXPECT_EQ(seen.output, "'Tone A' 'Whole Artist' False\n");
    // The refused edit left the Ogg file as it was; the good move took it.
    EXPECT_EQ(qwtest::hex(qwtest::readFile(music + "/moved/song.ogg")), before);
}

// Every native that takes a string, one table of them in the harness checked
// against the natives the client's classes declare, given a text holding a
// NUL, a lone surrogate and null: refused in the form its signature has
// wherever the string names a file or a NUL cuts it, taken with U+FFFD in
// text. On disk the Ogg file and the folder stay as they were, byte for
// byte, and mutagen finds in the MP3 only the title written last through a
// text edit, every other frame as it was.
TEST(DesktopMaintenance, EveryNativeRefusesNullNulAndFileNamesHoldingALoneSurrogate) {
    qwtest::TempDir dir;
    const std::string music = dir.file("music"), mp3 = music + "/Ann - Tone.mp3", ogg = music + "/ogg/song.ogg";
    musicfiles::makeMp3(mp3, {"Tone A", "Ann", "First", "Rock", "", "", ""}, 440);
    musicfiles::makeOgg(ogg, {"Ogg Song", "Bea", "Second", "Jazz", "", "", ""}, 550);
    musicfiles::makeMp3(dir.file("more/late.mp3"), {"Late", "Cy", "Third", "Pop", "", "", ""}, 660);
    musicfiles::makeParent(dir.file("lists/list.m3u"));
    qwtest::writeFile(dir.file("lists/list.m3u"), mp3 + "\n");
    qwtest::writeFile(dir.file("lists/other.m3u"), ogg + "\n");
    qwtest::writeFile(dir.file("cover.png"), qwtest::fromHex(coverHex));
    std::filesystem::create_directories(dir.file("device"));
    const qwtest::Bytes oggBefore = qwtest::readFile(ogg);
    // The natives the library exports, which the harness finds in its classes.
    const qwtest::CommandResult symbols = qwtest::run("nm -D --defined-only " + shellQuoted(QW_BRIDGE_LIBRARY) +
                                                      " > " + shellQuoted(dir.file("symbols")));
    ASSERT_EQ(symbols.exitCode, 0) << symbols.output;
    const std::string arguments = shellQuoted(dir.file("library.qwlib")) + " " + shellQuoted(dir.path()) + " " +
                                  shellQuoted(dir.file("symbols"));
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand("StringArgumentsHarness", arguments)));

    EXPECT_EQ(qwtest::readFile(ogg), oggBefore);
    EXPECT_EQ(qwtest::namesIn(music), (std::set<std::string>{"Ann - Tone.mp3", "ogg"}));
    EXPECT_EQ(qwtest::namesIn(music + "/ogg"), (std::set<std::string>{"song.ogg"}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("dst")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("made")));
    const qwtest::CommandResult seen = qwtest::run(
        std::string(qwtest::systemPython) + " -c " +
        shellQuoted("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                    "print(ascii(str(t['TIT2'])), str(t['TPE1']), str(t['TALB']), str(t['TCON']))") +
        " " + shellQuoted(mp3));
    EXPECT_EQ(seen.output, "'Edit\\ufffdCut' Ann First Rock\n");
}

}  // namespace
