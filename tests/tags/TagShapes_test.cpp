// Saves into files of shapes other programs leave: a tag or block the reader
// once could not take, bytes after a stream, a RIFF that stops short of its
// tag. Judged by mutagen: a save either keeps every frame, comment, block
// and chunk it was not asked to change, byte for byte where mutagen gives
// bytes, or is refused and leaves the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "TagTestSupport.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "tests/library/MusicFiles.h"
#include "tests/tags/VorbisFixtures.h"

using qwtest::Bytes;
using qwtest::TempDir;
using tagtest::operator+;
using Lines = std::vector<std::string>;

namespace {

std::string fixture(const std::string& name) { return std::string(QW_FIXTURE_DIR) + "/tags/" + name; }

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes tail(const Bytes& bytes, size_t count) { return Bytes(bytes.end() - static_cast<ptrdiff_t>(count), bytes.end()); }

uint32_t syncsafeAt(const Bytes& b, size_t at) {
    return uint32_t{b[at]} << 21 | uint32_t{b[at + 1]} << 14 | uint32_t{b[at + 2]} << 7 | b[at + 3];
}

// ffmpeg's digest of the decoded audio; it decodes past the errors that a
// block list it misreads gives.
std::string decodedMd5(const std::string& path) {
    const Lines lines = vorbistest::lines(tagtest::decodedMd5(path));
    return lines.empty() || lines.back().rfind("MD5=", 0) != 0 ? "no audio" : lines.back();
}

using Set = std::function<void(Quillwater::TagWriter&)>;

const Set newTitle = [](Quillwater::TagWriter& w) { w.setName(L"New Title"); };
const Set newLyrics = [](Quillwater::TagWriter& w) { w.setLyrics(L"la la\nla"); };
const Set setNewComment = [](Quillwater::TagWriter& w) { w.setComments(L"New comment"); };
const Set newAlbum = [](Quillwater::TagWriter& w) { w.setAlbum(L"New Album"); };

struct Shape {
    const char* name;
    std::string file;  // the fixture, or a file made in the folder
    Set set;
    // Saved: the keys the save may change and what mutagen then lists under
    // them. Refused when empty.
    Lines changedKeys = {};
    Lines changedLines = {};
    // What else must hold of the saved file, given the original.
    std::function<void(const Bytes& before, const Bytes& after)> check = nullptr;
    // A file with the same audio that ffmpeg reads, where it cannot read this one.
    std::string sameAudioAs = "";
};

class TagShapes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { musicfiles::registerFormats(); }

    // Saves a copy of the file as the desktop client does and judges it.
    void save(const Shape& shape, const std::wstring& expectedTitle = L"") {
        SCOPED_TRACE(shape.name);
        const std::string path = dir.file("song" + std::filesystem::path(shape.file).extension().string());
        std::filesystem::copy_file(shape.file, path, std::filesystem::copy_options::overwrite_existing);
        const Bytes before = qwtest::readFile(path);
        const Lines seen = tagtest::outsideReading(path);
        const std::string audio = decodedMd5(shape.sameAudioAs.empty() ? path : shape.sameAudioAs);
        int result;
        {
            std::unique_ptr<Quillwater::TagWriter> writer(Quillwater::getTagWriter(qwtest::widen(path).c_str(), true));
            ASSERT_NE(writer, nullptr);
            if (!expectedTitle.empty()) {
                EXPECT_EQ(writer->getName(), expectedTitle);
            }
            shape.set(*writer);
            result = writer->savePendingChanges(false);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a file was left beside it";
        if (shape.changedKeys.empty()) {
            EXPECT_EQ(result, 3);
            EXPECT_EQ(qwtest::readFile(path), before);
            return;
        }
        ASSERT_EQ(result, 0);
        const Lines now = tagtest::outsideReading(path);
        EXPECT_EQ(tagtest::selectKeys(now, shape.changedKeys, false), tagtest::selectKeys(seen, shape.changedKeys, false));
        EXPECT_EQ(tagtest::selectKeys(now, shape.changedKeys, true), shape.changedLines);
        EXPECT_EQ(decodedMd5(path), audio);
        if (shape.check) shape.check(before, qwtest::readFile(path));
    }

    TempDir dir;
};

TEST_F(TagShapes, Id3TagsOtherReadersRead) {
    const std::string title = "TIT2\t[('text', \"['New Title']\")]";
    // The bytes after the new tag are the audio after the old footer: no
    // old tag or footer is left in front of it.
    auto audioAfterFooter = [](const Bytes& before, const Bytes& after) {
        const size_t oldEnd = 20 + syncsafeAt(before, 6);
        ASSERT_EQ(std::string(before.begin() + static_cast<ptrdiff_t>(oldEnd) - 10, before.begin() + static_cast<ptrdiff_t>(oldEnd) - 7), "3DI");
        const size_t newEnd = 10 + syncsafeAt(after, 6) + ((after[5] & 0x10) ? 10 : 0);
        EXPECT_EQ(Bytes(after.begin() + static_cast<ptrdiff_t>(newEnd), after.end()),
                  Bytes(before.begin() + static_cast<ptrdiff_t>(oldEnd), before.end()));
    };
    // The compressed frame, or the picture, stands in the new tag as it stood.
    auto keepsFrame = [](const char* id) {
        return [id](const Bytes& before, const Bytes& after) {
            const std::string text(before.begin(), before.end());
            const size_t at = text.find(id);
            ASSERT_NE(at, std::string::npos);
            const size_t size = uint32_t{before[at + 4]} << 24 | uint32_t{before[at + 5]} << 16 | before[at + 6] << 8 | before[at + 7];
            EXPECT_TRUE(contains(after, Bytes(before.begin() + static_cast<ptrdiff_t>(at), before.begin() + static_cast<ptrdiff_t>(at + 10 + size))));
        };
    };
    const auto keepsCompressed = keepsFrame("COMM");
    const Shape shapes[] = {
        {"version 4 tag with a footer", fixture("v24-footer.mp3"), newTitle, {"TIT2"}, {title}, audioAfterFooter},
        {"lyrics into a version 4 tag with a footer", fixture("v24-footer.mp3"), newLyrics, {"USLT"},
         {"USLT::eng\t[('desc', \"''\"), ('lang', \"'eng'\"), ('text', \"'la la\\\\nla'\")]"}, audioAfterFooter},
        {"title beside a compressed comment", fixture("compressed-frame.mp3"), newTitle, {"TIT2"}, {title},
         keepsCompressed},
        {"title beside a compressed frame that does not inflate", fixture("compressed-frame-invalid.mp3"), newTitle,
         {"TIT2"}, {title}, keepsCompressed},
        // A new comment frame would stand beside the compressed one.
        {"comment beside a compressed comment", fixture("compressed-frame.mp3"), setNewComment},
        {"tag cut short by the end of the file", fixture("compressed-frame-cut.mp3"), newTitle},
        {"tag size past the end of the file", fixture("tag-size-past-the-end.mp3"), newTitle},
        {"frame past the end of the tag", fixture("frame-past-the-tag.mp3"), newTitle},
        {"tag after bytes that are no audio", fixture("tag-after-junk.mp3"), newTitle},
        // Written again, the description would be no different, but the
        // MIME type would get its "image/": nothing asked to change it.
        {"version 3 picture with a UTF-16 description", fixture("v23-utf16-picture.mp3"), newTitle, {"TIT2"}, {title},
         keepsFrame("APIC")},
    };
    for (const Shape& shape : shapes) save(shape, shape.changedKeys.empty() ? L"" : L"Old Title");
    // 0xFF bytes in the frames: the tag unsynchronised as a whole, or frame by frame.
    for (const char* name : {"v23-unsynchronised.mp3", "v24-frame-unsynchronised.mp3"})
        save({name, fixture(name), newTitle, {"TIT2"}, {title}}, L"Old Title \u00ff");
}

// Frames the reader does not take whole (a compressed album, a title whose
// first value is empty) beside an ID3v1 tag that holds other values for
// them: the engine shows the ID3v1 value, and a save asked to change
// something else keeps the frame as it was, and the ID3v1 tag. The ID3v1
// values of kinds the tag has no frame of move into it.
TEST_F(TagShapes, FramesNotTakenWholeKeepTheirValuesBesideAnId3v1Tag) {
    const std::string genre = "TCON\t[('text', \"['Rock']\")]";
    const std::string v1Comment = "COMM::eng\t[('desc', \"''\"), ('lang', \"'eng'\"), ('text', \"['V1 comment']\")]";
    const std::string newComment = "COMM::eng\t[('desc', \"''\"), ('lang', \"'eng'\"), ('text', \"['New comment']\")]";
    const std::string lyrics = "USLT::eng\t[('desc', \"''\"), ('lang', \"'eng'\"), ('text', \"'la la\\\\nla'\")]";
    const std::string track = "TRCK\t[('text', \"['5']\")]";
    struct Case {
        const char* file;
        std::wstring (Quillwater::TagDecoder::*get)();
        std::wstring shown;
        std::wstring title;
        Lines moved;  // the keys of the ID3v1 values that move
        Lines lyricsSave, commentSave;
    };
    const Case cases[] = {
        {"compressed-album-v1.mp3", &Quillwater::TagDecoder::getAlbum, L"V1 album", L"Old Title",
         {"TCON", "COMM", "TYER", "TRCK"},
         {genre, v1Comment, lyrics, "TYER\t[('text', \"['2001']\")]", track},
         {genre, newComment, "TYER\t[('text', \"['2001']\")]", track}},
        {"empty-first-title-v1.mp3", &Quillwater::TagDecoder::getName, L"V1 title", L"V1 title",
         {"TALB", "TCON", "COMM", "TDRC", "TRCK"},
         {"TALB\t[('text', \"['V1 album']\")]", genre, v1Comment, lyrics, "TDRC\t[('text', \"['2001']\")]", track},
         {"TALB\t[('text', \"['V1 album']\")]", genre, newComment, "TDRC\t[('text', \"['2001']\")]", track}},
    };
    for (const Case& c : cases) {
        const std::string song = dir.file("song.mp3");
        auto shownAgain = [&] {
            std::unique_ptr<Quillwater::TagWriter> writer(Quillwater::getTagWriter(qwtest::widen(song).c_str(), true));
            ASSERT_NE(writer, nullptr);
            EXPECT_EQ(((*writer).*c.get)(), c.shown);
        };
        Lines keys = c.moved;
        keys.push_back("USLT");
        save({c.file, fixture(c.file), newLyrics, keys, c.lyricsSave,
              [&](const Bytes& before, const Bytes& after) {
                  EXPECT_EQ(tail(after, 128), tail(before, 128));
                  shownAgain();
              }},
             c.title);
        // The comment is the ID3v1 tag's too: only it changes there.
        save({c.file, fixture(c.file), setNewComment, c.moved, c.commentSave, [&](const Bytes&, const Bytes&) { shownAgain(); }},
             c.title);
    }
}

// What the header fields of the file's ID3v2 tag claim, each checked
// against the bytes by a reader of our own outside the engine: "true" or
// what was found (see tests/tags/id3-header.py).
Lines headerFacts(const std::string& path) {
    return vorbistest::lines(qwtest::run(std::string(qwtest::systemPython) +
                                         " " QW_SOURCE_DIR "/tests/tags/id3-header.py " + qwtest::shellQuoted(path))
                                 .output);
}

// A save writes the header fields that describe the tag anew: the size, an
// extended header's padding size and CRC; restrictions and a footer are
// dropped, as the new tag was not made to keep them. A second save, into
// the saved tag, keeps them true as well.
TEST_F(TagShapes, Id3HeaderFieldsDescribeTheSavedTag) {
    const Lines v23 = {"version\t2.3", "footer\tnone", "audio-after-tag\ttrue", "extended\tv2.3 crc", "padding\ttrue",
                       "padding-zero\ttrue", "crc\ttrue"};
    const Lines v24 = {"version\t2.4", "footer\tnone", "audio-after-tag\ttrue", "extended\tv2.4 update crc",
                       "extended-size\ttrue", "crc\ttrue"};
    const std::string longTitle(3000, 't');
    struct Case {
        const char* name;
        std::string file;
        std::string title;
        Lines facts;
    };
    const Case cases[] = {
        {"version 3, CRC and padding", fixture("v23-extended-crc.mp3"), "New Title", v23},
        // Past the padding: the tag grows and has none left.
        {"version 3, title longer than the padding", fixture("v23-extended-crc.mp3"), longTitle, v23},
        {"version 4, update, CRC and restrictions", fixture("v24-extended.mp3"), "New Title", v24},
        {"version 4, title longer than the padding", fixture("v24-extended.mp3"), longTitle, v24},
        {"version 4 with a footer", fixture("v24-footer.mp3"), "New Title",
         {"version\t2.4", "footer\tnone", "audio-after-tag\ttrue", "extended\tnone"}},
    };
    const std::string song = dir.file("song.mp3");
    for (const Case& c : cases) {
        ASSERT_EQ(headerFacts(c.file)[0].substr(0, 8), "version\t");
        const std::string titleLine = "TIT2\t[('text', \"['" + c.title + "']\")]";
        auto judged = [&](const Bytes&, const Bytes&) {
            EXPECT_EQ(headerFacts(song), c.facts) << "first save";
            const Lines first = tagtest::outsideReading(song);
            {
                std::unique_ptr<Quillwater::TagWriter> writer(Quillwater::getTagWriter(qwtest::widen(song).c_str(), true));
                ASSERT_NE(writer, nullptr);
                newAlbum(*writer);
                ASSERT_EQ(writer->savePendingChanges(false), 0);
            }
            EXPECT_EQ(headerFacts(song), c.facts) << "second save";
            EXPECT_EQ(tagtest::selectKeys(tagtest::outsideReading(song), {"TALB"}, false),
                      tagtest::selectKeys(first, {"TALB"}, false));
            EXPECT_EQ(tagtest::selectKeys(tagtest::outsideReading(song), {"TALB"}, true),
                      Lines{"TALB\t[('text', \"['New Album']\")]"});
        };
        save({c.name, c.file, [&](Quillwater::TagWriter& w) { w.setName(qwtest::widen(c.title)); }, {"TIT2"}, {titleLine}, judged},
             L"Old Title");
    }
    // An extended header of a shape no version defines is not rewritten or
    // dropped on a guess: the save is refused.
    save({"version 3, CRC flag without room for the CRC", fixture("v23-extended-odd.mp3"), newTitle});
}

// A WAV file's tag chunk changes its size by even counts: a tag whose
// frames grow by an odd count gets one more byte of padding, and its
// extended header's padding size and CRC count that byte. Of the two long
// titles, one makes the frames grow by an odd count.
TEST_F(TagShapes, WavTagChunkExtendedHeadersDescribeTheSavedTag) {
    struct Case {
        const char* file;
        Lines facts;
    };
    const Case cases[] = {
        {"v23-extended-crc.wav", {"version\t2.3", "footer\tnone", "chunk-size\ttrue", "extended\tv2.3 crc",
                                  "padding\ttrue", "padding-zero\ttrue", "crc\ttrue"}},
        {"v24-extended.wav", {"version\t2.4", "footer\tnone", "chunk-size\ttrue", "extended\tv2.4 update crc",
                              "extended-size\ttrue", "crc\ttrue"}},
    };
    const std::string song = dir.file("song.wav");
    auto saveOne = [&](const std::string& key, const std::string& value, const Lines& facts) {
        const Lines seen = tagtest::outsideReading(song);
        {
            std::unique_ptr<Quillwater::TagWriter> writer(Quillwater::getTagWriter(qwtest::widen(song).c_str(), true));
            ASSERT_NE(writer, nullptr);
            key == "TIT2" ? writer->setName(qwtest::widen(value)) : writer->setAlbum(qwtest::widen(value));
            ASSERT_EQ(writer->savePendingChanges(false), 0);
        }
        EXPECT_EQ(headerFacts(song), facts);
        const Bytes after = qwtest::readFile(song);
        const uint32_t riff = after[4] | after[5] << 8 | after[6] << 16 | uint32_t{after[7]} << 24;
        EXPECT_EQ(riff + 8, after.size());
        const Lines now = tagtest::outsideReading(song);
        EXPECT_EQ(tagtest::selectKeys(now, {key, "riff-size"}, false), tagtest::selectKeys(seen, {key, "riff-size"}, false));
        EXPECT_EQ(tagtest::selectKeys(now, {key}, true), Lines{key + "\t[('text', \"['" + value + "']\")]"});
    };
    for (const Case& c : cases) {
        ASSERT_EQ(headerFacts(fixture(c.file)), c.facts);
        for (const std::string& title : {std::string("New Title"), std::string(3000, 't'), std::string(3001, 't')}) {
            SCOPED_TRACE(std::string(c.file) + ", a title of " + std::to_string(title.size()));
            std::filesystem::copy_file(fixture(c.file), song, std::filesystem::copy_options::overwrite_existing);
            saveOne("TIT2", title, c.facts);
            saveOne("TALB", "New Album", c.facts);
        }
    }
}

TEST_F(TagShapes, FlacCommentBlocks) {
    auto readsInMetaflac = [this](const Bytes&, const Bytes&) {
        EXPECT_TRUE(vorbistest::flacIsValid(dir.file("song.flac")));
    };
    const Shape shapes[] = {
        // Read as far as the counts and lengths say, and kept.
        {"comment block declared shorter than its comments", fixture("short-comment-block.flac"), newTitle,
         {"comment:TITLE"}, {"comment:TITLE\t'New Title'"}, readsInMetaflac, fixture("two-comment-blocks.flac")},
        {"short comment block whose end reads as a last block", fixture("short-comment-block-misread.flac"), newTitle,
         {"comment:TITLE"}, {"comment:TITLE\t'New Title'"}, readsInMetaflac},
        // Past the padding: the whole file is written anew from the
        // repaired reading.
        {"long title into a short comment block", fixture("short-comment-block.flac"),
         [](Quillwater::TagWriter& w) { w.setName(std::wstring(300, L'n')); }, {"comment:TITLE"},
         {"comment:TITLE\t'" + std::string(300, 'n') + "'"}, readsInMetaflac, fixture("two-comment-blocks.flac")},
        // The first block is edited, the second kept byte for byte.
        {"two comment blocks", fixture("two-comment-blocks.flac"), newAlbum, {"comment:ALBUM"},
         {"comment:ALBUM\t'New Album'"},
         [](const Bytes& before, const Bytes& after) {
             const std::string text(before.begin(), before.end());
             const size_t at = text.find("other") - 8;  // the block header, then the vendor's length
             const size_t length = 4 + (size_t{before[at + 1]} << 16 | size_t{before[at + 2]} << 8 | before[at + 3]);
             EXPECT_TRUE(contains(after, Bytes(before.begin() + static_cast<ptrdiff_t>(at),
                                               before.begin() + static_cast<ptrdiff_t>(at + length))));
         }},
    };
    save(shapes[0], L"Old Title");
    save(shapes[1], L"Old Title");
    save(shapes[2], L"Old Title");
    save(shapes[3], L"First");
}

// Neither format's framing is the tag's to change. FLAC's stream
// information stays byte for byte (metaflac lists it alike); every Ogg page
// carries its own checksum, recomputed here, and the page numbers of each
// stream run on without a gap, also where a long comment takes more pages.
TEST_F(TagShapes, FlacStreamInformationAndOggPagesStayTrue) {
    auto streamInformation = [](const std::string& path) {
        return qwtest::run("metaflac --list --block-type=STREAMINFO " + qwtest::shellQuoted(path)).output;
    };
    const std::string flac = fixture("two-comment-blocks.flac");
    const std::string listed = streamInformation(flac);
    ASSERT_NE(listed.find("MD5 signature"), std::string::npos) << listed;
    auto sameStreamInformation = [&](const Bytes& before, const Bytes& after) {
        // "fLaC", the block header, then its 34 bytes.
        EXPECT_EQ(Bytes(after.begin() + 8, after.begin() + 42), Bytes(before.begin() + 8, before.begin() + 42));
        EXPECT_EQ(streamInformation(dir.file("song.flac")), listed);
        EXPECT_TRUE(vorbistest::flacIsValid(dir.file("song.flac")));
    };
    const std::string longText(6000, 'l');
    const Set longTitle = [&](Quillwater::TagWriter& w) { w.setName(qwtest::widen(longText)); };
    const Lines longLine = {"comment:TITLE\t'" + longText + "'"};
    save({"title in place", flac, newTitle, {"comment:TITLE"}, {"comment:TITLE\t'New Title'"}, sameStreamInformation},
         L"First");
    save({"title past the padding", flac, longTitle, {"comment:TITLE"}, longLine, sameStreamInformation}, L"First");

    std::filesystem::remove(dir.file("song.flac"));
    TempDir made;
    const std::string ogg = vorbistest::makeOgg(made, "tone.ogg", {"TITLE=Old Title", "ARTIST=Old Artist"});
    auto pagesTrue = [&](const Bytes&, const Bytes& after) {
        std::map<uint32_t, uint32_t> nextPage;
        for (vorbistest::OggPage page : vorbistest::splitPages(after)) {
            const Bytes stored = page.bytes;
            vorbistest::resealPage(page);
            EXPECT_EQ(page.bytes, stored) << "page checksum";
            const uint32_t number = stored[18] | stored[19] << 8 | stored[20] << 16 | uint32_t{stored[21]} << 24;
            EXPECT_EQ(number, nextPage[page.serial()]++);
        }
        EXPECT_TRUE(vorbistest::oggIsValid(dir.file("song.ogg")));
    };
    save({"title in place", ogg, newTitle, {"comment:TITLE"}, {"comment:TITLE\t'New Title'"}, pagesTrue}, L"Old Title");
    save({"title over more pages", ogg, longTitle, {"comment:TITLE"}, longLine, pagesTrue}, L"Old Title");
}

TEST_F(TagShapes, OggWithBytesAfterItsLastPage) {
    const Bytes ogg = qwtest::readFile(fixture("trailing-id3v1.ogg"));
    TempDir made;
    qwtest::writeFile(made.file("padded.ogg"), Bytes(ogg.begin(), ogg.end() - 128) + Bytes(3000, 0));
    struct Tail {
        const char* name;
        std::string file;
        size_t bytes;
    };
    const Tail tails[] = {
        {"an ID3v1 tag", fixture("trailing-id3v1.ogg"), 128},
        {"an APEv2 tag", fixture("trailing-apev2.ogg"), 72},
        {"zero padding", made.file("padded.ogg"), 3000},
    };
    for (const Tail& t : tails) {
        const Bytes original = qwtest::readFile(t.file);
        save({t.name, t.file, newTitle, {"comment:TITLE"}, {"comment:TITLE\t'New Title'"},
              [&](const Bytes&, const Bytes& after) { EXPECT_EQ(tail(after, t.bytes), tail(original, t.bytes)); }},
             L"Old Title");
    }
}

// An entry without "=" is no field of ours, but a comment all the same:
// mutagen lists it before and after, its length and bytes kept. So is a
// vendor with a NUL inside (libvorbis keeps it as text up to the NUL).
TEST_F(TagShapes, OggCommentHeaderKeepsWhatTheEngineDoesNotRead) {
    save({"vendor with a NUL", fixture("vendor-with-nul.ogg"), newTitle, {"comment:TITLE"},
          {"comment:TITLE\t'New Title'"}},
         L"Old Title");
    const std::string entry = "no equals sign here";
    // mutagen names it by its place, which the new title, written first, moves.
    save({"entry without \"=\"", fixture("entry-without-equals.ogg"), newTitle, {"comment:TITLE", "comment:UNKNOWN"},
          {"comment:TITLE\t'New Title'", "comment:UNKNOWN1\t'" + entry + "'"},
          [&](const Bytes&, const Bytes& after) {
              EXPECT_TRUE(contains(after, Bytes{static_cast<uint8_t>(entry.size()), 0, 0, 0} + Bytes(entry.begin(), entry.end())));
          }},
         L"Old Title");
}

// The RIFF size covers the format and data chunks only; the tag chunk after
// them grows with a longer title, and the RIFF over it, so that the chunks
// add up to the file again and mutagen finds the tag.
TEST_F(TagShapes, WavTagChunkAfterTheRiff) {
    const std::wstring longTitle(216, L't');
    const Shape shape = {"RIFF short of its tag chunk", fixture("riff-short-of-its-tag.wav"),
                         [&](Quillwater::TagWriter& w) { w.setName(longTitle); }, {"riff-size", "id3-version", "T", "COMM"},
                         {"riff-size\t8330", "id3-version\t2.3", "TIT2\t[('text', \"['" + std::string(216, 't') + "']\")]",
                          "TPE1\t[('text', \"['Old Artist']\")]",
                          "COMM::eng\t[('desc', \"''\"), ('lang', \"'eng'\"), ('text', \"['Old comment']\")]"},
                         [](const Bytes&, const Bytes& after) {
                             const uint32_t riff = after[4] | after[5] << 8 | after[6] << 16 | uint32_t{after[7]} << 24;
                             EXPECT_EQ(riff + 8, after.size());
                         }};
    save(shape, L"Old Title");
}

}  // namespace
