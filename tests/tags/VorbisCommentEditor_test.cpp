/*
 * Drives vcedit over small files made by oggenc and flac in a scratch folder and checks the
 * outcome with outside tools. Tests mostly go through rewrite, which opens a state on the input,
 * copies the comments read, lets the test edit the list in place and writes a second file. That
 * file is then compared with its source by decoded audio, page granules and mutagen's view of the
 * comments. Repeated writes and failing output are tested on vcedit directly, since rewrite writes
 * once and to a real file. Inputs refused at open form a table run by one parameterised test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "tags/vorbis/vcedit.h"
#include "tests/tags/VorbisFixtures.h"

using namespace vorbistest;
using qwtest::readFile;
using qwtest::TempDir;
using qwtest::writeFile;

namespace {

struct Outcome {
    int open = -1;
    // Stays -1 when open fails, because rewrite then skips the write; a test that asserts write is
    // 0 has thereby checked open too.
    int write = -1;
    std::string error;
    VorbisCommentList comments;  // as read by open
};

// Opens in, lets edit change the comments and writes the result to out.
Outcome rewrite(const std::string& in, const std::string& out,
                const std::function<void(VorbisCommentList&)>& edit = nullptr) {
    Outcome outcome;
    FILE* input = fopen(in.c_str(), "rb");
    FILE* output = fopen(out.c_str(), "wb");
    vcedit_context* state = vcedit_new_state();
    outcome.open = vcedit_open(state, input);
    if (outcome.open == 0) {
        // Copied before edit runs: edit changes the state's own list, and the tests still want to
        // see what open read.
        outcome.comments = *vcedit_comments(state);
        // Without an edit the comments go back unchanged, which makes rewrite a plain read for
        // tests that look at the outcome alone.
        if (edit) edit(*vcedit_comments(state));
        outcome.write = vcedit_write(state, output);
    }
    // The text is copied into the outcome while the state still exists, as the pointer comes from
    // the state cleared next.
    if (vcedit_error(state) != nullptr) outcome.error = vcedit_error(state);
    vcedit_clear(state);
    fclose(input);
    // Closing flushes what stdio still buffers, so callers can read the output file as soon as
    // rewrite returns.
    fclose(output);
    return outcome;
}

// The vendor string differs between encoder builds, so tests take it from the input file instead
// of spelling it out.
std::string vendorOf(const std::string& path) {
    return mutagenComments(path).at(0);
}

}  // namespace

TEST(VorbisCommentEditor, ReplacesCommentsKeepingVendorAndAudio) {
    TempDir dir;
    std::string in = makeOgg(dir, "in.ogg", {"TITLE=One", "artist=Two", "TITLE=Three"});
    std::string out = dir.file("out.ogg");

    Outcome outcome = rewrite(in, out, [](VorbisCommentList& comments) {
        // The explicit length 10 (7 for "LYRICS=", 3 for the value) keeps the zero byte and the b
        // after it; built from the bare literal, the string would end after 8 characters. The
        // title is one character of four UTF-8 bytes.
        comments = {"ALBUM=New", std::string("LYRICS=a\0b", 10), "TITLE=\xF0\x9F\x8E\xB5"};
    });

    ASSERT_EQ(outcome.open, 0) << outcome.error;
    EXPECT_EQ(outcome.write, 0) << outcome.error;
    // These are the comments from before the edit, which shows that the copy in the outcome is
    // independent of the state's list.
    EXPECT_EQ(outcome.comments, (VorbisCommentList{"TITLE=One", "artist=Two", "TITLE=Three"}));
    EXPECT_EQ(mutagenComments(out), (std::vector<std::string>{vendorOf(in), "ALBUM=New", std::string("LYRICS=a\0b", 10),
                                                              "TITLE=\xF0\x9F\x8E\xB5"}));
    EXPECT_EQ(oggAudio(out), oggAudio(in));
    EXPECT_TRUE(oggIsValid(out));
    // The last page's granule position counts the stream's samples, so an equal value means
    // players see the same length.
    EXPECT_EQ(splitPages(readFile(out)).back().granule(), splitPages(readFile(in)).back().granule());
}

TEST(VorbisCommentEditor, EmptyListWritesHeaderWithNoComments) {
    TempDir dir;
    std::string in = makeOgg(dir, "in.ogg", {"TITLE=One"});
    std::string out = dir.file("out.ogg");

    Outcome outcome = rewrite(in, out, [](VorbisCommentList& comments) { comments.clear(); });

    ASSERT_EQ(outcome.write, 0) << outcome.error;
    EXPECT_EQ(mutagenComments(out), (std::vector<std::string>{vendorOf(in)}));
    // The comment header ends in a zero count and the framing bit.
    std::vector<OggPage> pages = splitPages(readFile(out));
    // In Ogg Vorbis the identification header has the first page to itself, so the comment header
    // starts the second page's body.
    const OggPage& second = pages.at(1);
    size_t body = second.bodyOffset();
    std::string vendor = vendorOf(in);
    // Skips the packet type and "vorbis" (7 bytes), the 32-bit vendor length (4) and the vendor
    // itself: a vendor of 40 bytes puts the count at body + 51.
    size_t countAt = body + 7 + 4 + vendor.size();
    EXPECT_EQ(second.bytes.at(body), 3);
    EXPECT_EQ(std::string(second.bytes.begin() + body + 11, second.bytes.begin() + body + 11 + vendor.size()), vendor);
    // Four bytes of comment count, then the byte that holds the framing bit.
    EXPECT_EQ(qwtest::hex(Bytes(second.bytes.begin() + countAt, second.bytes.begin() + countAt + 5)), "00 00 00 00 01");
    EXPECT_EQ(oggAudio(out), oggAudio(in));
}

// Comments of a mebibyte and more (lyrics), with empty and short ones
// around them, come back byte for byte to an outside reader and to ours.
TEST(VorbisCommentEditor, LongCommentsAreWrittenWhole) {
    TempDir dir;
    std::string in = makeOgg(dir, "in.ogg", {"TITLE=One"});
    std::string out = dir.file("out.ogg");
    std::string lyrics = "LYRICS=";
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5", " "};
    // The pieces take 1, 2, 3, 4 and 1 bytes, 11 a round, so characters of several widths fall
    // across whatever block borders a reader or writer uses. The loop ends at the first size of at
    // least 1048579: after 95324 rounds and four more pieces that is 1048581, with no character
    // cut.
    for (size_t i = 0; lyrics.size() < (1u << 20) + 3; ++i) lyrics += pieces[i % 5];
    // An empty value, a one-letter value and one of 70000 bytes, which is more than the 65025 a
    // single Ogg page can hold.
    const VorbisCommentList written = {"A=", lyrics, "B=b", "C=" + std::string(70000, 'c')};

    Outcome outcome = rewrite(in, out, [&](VorbisCommentList& comments) { comments = written; });

    ASSERT_EQ(outcome.write, 0) << outcome.error;
    std::vector<std::string> expected = {vendorOf(in)};
    expected.insert(expected.end(), written.begin(), written.end());
    // Compared inside EXPECT_TRUE so that a failure does not print strings of a mebibyte.
    EXPECT_TRUE(mutagenComments(out) == expected) << "an outside reader sees other comments";
    Outcome reread = rewrite(out, dir.file("again.ogg"));
    EXPECT_TRUE(reread.comments == written) << "read back other comments";
    EXPECT_EQ(oggAudio(out), oggAudio(in));
    EXPECT_TRUE(oggIsValid(out));
}

TEST(VorbisCommentEditor, ChainedStreamFollowsByteForByte) {
    TempDir dir;
    // The two streams get different serial numbers, as streams chained in one file must have, and
    // different tones, so that their audio can be told apart.
    std::string first = makeOgg(dir, "first.ogg", {"TITLE=First"}, 11, 1.0, 440);
    std::string second = makeOgg(dir, "second.ogg", {"TITLE=Second"}, 22, 1.0, 660);
    Bytes chainedBytes = readFile(first);
    Bytes secondBytes = readFile(second);
    chainedBytes.insert(chainedBytes.end(), secondBytes.begin(), secondBytes.end());
    std::string chained = dir.file("chained.ogg");
    writeFile(chained, chainedBytes);
    std::string out = dir.file("out.ogg");

    Outcome outcome = rewrite(chained, out, [](VorbisCommentList& comments) {
        // A longer comment makes the first stream's header grow, so the second stream has to move
        // within the file without changing.
        comments.push_back("ALBUM=A rather longer album name than before");
    });

    ASSERT_EQ(outcome.write, 0) << outcome.error;
    Bytes written = readFile(out);
    // Stops the test before the next line would step back past the start of a shorter file.
    ASSERT_GT(written.size(), secondBytes.size());
    EXPECT_EQ(Bytes(written.end() - static_cast<long>(secondBytes.size()), written.end()), secondBytes);
    EXPECT_EQ(vorbisComments(out),
              (std::vector<std::string>{"TITLE=First", "ALBUM=A rather longer album name than before"}));
    EXPECT_EQ(oggAudio(out), oggAudio(chained));
    EXPECT_TRUE(oggIsValid(out));
}

// A state is good for one write. A caller that wants a second copy has to open a new state.
TEST(VorbisCommentEditor, SecondWriteOfOneStateFails) {
    TempDir dir;
    std::string in = makeOgg(dir, "in.ogg", {"TITLE=One"});
    FILE* input = fopen(in.c_str(), "rb");
    FILE* output = fopen(dir.file("out.ogg").c_str(), "wb");
    vcedit_context* state = vcedit_new_state();
    ASSERT_EQ(vcedit_open(state, input), 0);
    EXPECT_EQ(vcedit_write(state, output), 0);
    EXPECT_EQ(vcedit_write(state, output), vceditWriteFailed);
    vcedit_clear(state);
    fclose(input);
    fclose(output);
}

TEST(VorbisCommentEditor, ShortWriteIsReported) {
    TempDir dir;
    std::string in = makeOgg(dir, "in.ogg", {"TITLE=One"});
    FILE* input = fopen(in.c_str(), "rb");
    struct Budget {
        // Bytes the output still accepts: enough for some writes to succeed before one fails.
        size_t left;
    } budget{6000};
    auto read = [](void* buffer, size_t size, size_t count, void* handle) {
        return fread(buffer, size, count, static_cast<FILE*>(handle));
    };
    auto write = [](const void*, size_t size, size_t count, void* handle) -> size_t {
        auto* budget = static_cast<Budget*>(handle);
        size_t bytes = size * count;
        // Refuses a write that does not fit as a whole and leaves the budget alone: with 100 bytes
        // left, a request for 4096 returns 0, which is how fwrite reports that nothing was
        // written.
        if (bytes > budget->left) return 0;
        budget->left -= bytes;
        return count;
    };
    vcedit_context* state = vcedit_new_state();
    ASSERT_EQ(vcedit_open_callbacks(state, input, read, write), 0);
    // The pointer given here reaches the write callback as its handle, so no output file is
    // needed.
    EXPECT_EQ(vcedit_write(state, &budget), vceditWriteFailed);
    EXPECT_STREQ(vcedit_error(state), "Error writing stream to output. Output stream may be corrupted or truncated.");
    vcedit_clear(state);
    fclose(input);
}

// Inputs that open refuses, with the message it leaves.
struct Refusal {
    const char* name;
    // Returns the input's bytes; the folder is there for makers that run an encoder first.
    std::function<Bytes(const TempDir&)> make;
    const char* message;
};

// gtest finds this through the argument's namespace and prints the case name in place of the
// object's raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class VorbisCommentEditorRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(VorbisCommentEditorRefuses, AtOpen) {
    TempDir dir;
    std::string in = dir.file("in.ogg");
    writeFile(in, GetParam().make(dir));
    // No edit is passed because open has to fail before one could run.
    Outcome outcome = rewrite(in, dir.file("out.ogg"));
    EXPECT_EQ(outcome.open, -1);
    EXPECT_EQ(outcome.error, GetParam().message);
}

namespace {

Bytes withBrokenCommentHeader(const TempDir& dir) {
    auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A"})));
    OggPage& second = pages.at(1);
    // The vendor length follows the 7 bytes of packet type and "vorbis". Four bytes of 0x7F make
    // it 2139062143.
    size_t vendorLength = second.bodyOffset() + 7;
    // A vendor length far beyond the packet.
    for (size_t i = 0; i < 4; ++i) second.bytes.at(vendorLength + i) = 0x7F;
    // With a stale checksum the page itself would be dropped, and the test would not reach the
    // check of the comment packet.
    resealPage(second);
    return joinPages(pages);
}

Bytes firstPageOnly(const TempDir& dir) {
    // The first page holds the identification header alone, so the file ends where the comment and
    // setup headers are due.
    return splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A"}))).at(0).bytes;
}

Bytes oggFlac(const TempDir& dir) {
    std::string wav = makeTone(dir, "a.wav");
    std::string path = dir.file("a.oga");
    // The pages are proper Ogg, so the refusal has to come from the codec inside them.
    EXPECT_EQ(run("flac -s --ogg -o " + shellQuoted(path) + " " + shellQuoted(wav)).exitCode, 0);
    return readFile(path);
}

}  // namespace

// Fifteen bytes of text count as truncated, while 5000 bytes without a page count as no Ogg at
// all. The case names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, VorbisCommentEditorRefuses,
    ::testing::Values(Refusal{"FewBytes", [](const TempDir&) { return qwtest::bytesOf("not an ogg file"); },
                              "Input truncated or empty."},
                      Refusal{"Empty", [](const TempDir&) { return Bytes(); }, "Input truncated or empty."},
                      Refusal{"LongNonOgg", [](const TempDir&) { return Bytes(5000, 'x'); },
                              "Input is not an Ogg bitstream."},
                      Refusal{"OggFlac", oggFlac, "Ogg bitstream does not contain vorbis data."},
                      Refusal{"HeadersCutShort", firstPageOnly, "EOF before end of vorbis headers."},
                      Refusal{"BrokenCommentHeader", withBrokenCommentHeader, "Corrupt secondary header."},
                      Refusal{"Multiplexed", [](const TempDir& dir) { return interleaved(dir, true); },
                              "Ogg bitstream is multiplexed with another stream."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(VorbisCommentEditor, StreamInterleavedAfterHeadersIsRefusedAtWrite) {
    TempDir dir;
    std::string in = dir.file("in.ogg");
    // Ungrouped, the first stream's two header pages come before the second stream starts, so open
    // succeeds and the foreign pages turn up while the audio is copied.
    writeFile(in, interleaved(dir, false));
    Outcome outcome = rewrite(in, dir.file("out.ogg"));
    EXPECT_EQ(outcome.open, 0);
    // A result of its own tells callers that the input is at fault, not the output as with
    // vceditWriteFailed.
    EXPECT_EQ(outcome.write, vceditInputRefused);
    EXPECT_EQ(outcome.error, "Ogg bitstream is multiplexed with another stream.");
}
