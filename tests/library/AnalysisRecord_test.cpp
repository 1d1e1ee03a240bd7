// The analysis and fingerprint payloads of songs: the analysis record byte
// for byte (with and without raw profile), the payload form with and without
// separator, taking both back from a tag reader (a fake one and the real Ogg
// Vorbis and FLAC readers), and the free analysis text of any music data.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/cache/AnalysisRecord.h"
#include "library/model/Artist.h"
#include "library/model/Fingerprint.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "library/scan/TagDecoder.h"
#include "support/FakeTagDecoder.h"
#include "support/TestSupport.h"
#include "tags/flac/FLACDecoder.h"
#include "tags/flac/FLACFormat.h"
#include "tags/ogg/OggDecoder.h"
#include "tags/ogg/OggFormat.h"

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::hex;

namespace {

// A tag reader that holds the two payloads as a file would.
class FakeDecoder : public qwtest::BlankDecoder {
public:
    // The pointer handed out goes into the member string and is not a copy, so it stays usable
    // only while this decoder lives and its payload is not set again.
    bool getAnalysis(unsigned char*& data, int& length, bool& separator) override {
        return hand(analysis, hasAnalysisPayload, data, length, separator);
    }
    bool getFingerprint(unsigned char*& data, int& length, bool& separator) override {
        return hand(fingerprint, hasFingerprintPayload, data, length, separator);
    }

    // Having a payload is tracked apart from its text, so an empty payload that is held differs
    // from no payload at all.
    void setAnalysisPayload(std::string payload) {
        analysis = std::move(payload);
        hasAnalysisPayload = true;
    }
    void setFingerprintPayload(std::string payload) {
        fingerprint = std::move(payload);
        hasFingerprintPayload = true;
    }

    bool separator = false;  // the format's convention

private:
    // The convention is reported before the check for a payload, so a caller learns about the
    // separator even when the result is false. In that case data and length are left untouched.
    bool hand(std::string& payload, bool held, unsigned char*& data, int& length, bool& sep) {
        sep = separator;
        if (!held) return false;
        data = reinterpret_cast<unsigned char*>(payload.data());
        length = static_cast<int>(payload.size());
        return true;
    }

    std::string analysis, fingerprint;
    bool hasAnalysisPayload = false, hasFingerprintPayload = false;
};

std::string base64(const Bytes& bytes) {
    return base64encode(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Decodes from a copy because base64decode takes a pointer to non-const bytes. The decoder returns
// a new array and its length through size; the array is freed here once its bytes are in the
// result.
Bytes unbase64(const std::string& text) {
    std::string copy = text;
    int size = 0;
    std::unique_ptr<unsigned char[]> bytes(
        base64decode(reinterpret_cast<unsigned char*>(copy.data()), static_cast<int>(copy.size()), size));
    return Bytes(bytes.get(), bytes.get() + size);
}

// The payloads as strings (they may hold a zero byte); empty for null.
std::string payloadOf(char* payload, int size) {
    // Ownership is taken before the null check, so both paths release the buffer. The string is
    // built with an explicit length, as a zero separator would otherwise end it early.
    std::unique_ptr<char[]> owned(payload);
    return payload == nullptr ? std::string() : std::string(payload, static_cast<size_t>(size));
}

// Takes the song's payload as a string and optionally passes on the size the song reported, so
// that a test can check the two separately. The size starts at -1, a value no real payload has.
std::string dataPayload(const Song& song, bool separator, int* sizeOut = nullptr) {
    int size = -1;
    char* payload = song.getDataString(&size, separator);
    if (sizeOut != nullptr) *sizeOut = size;
    return payloadOf(payload, size);
}

std::string fingerprintPayload(const Song& song, bool separator, int* sizeOut = nullptr) {
    int size = -1;
    char* payload = song.getFPString(&size, separator);
    if (sizeOut != nullptr) *sizeOut = size;
    return payloadOf(payload, size);
}

// The decoded record of an analysis payload built without separator.
Bytes recordOf(const std::string& payload) {
    // A wrong owner text is recorded as a failure but does not stop the helper, since the ASSERT
    // macros need a function returning void. The 15 is the length of the owner text; a payload
    // shorter than that makes substr throw.
    EXPECT_EQ(payload.substr(0, 15), "Quillwater Data");
    return unbase64(payload.substr(15));
}

// Values are stored with the high byte first: FF FE is joined to 0xFFFE and becomes -2 through the
// signed cast.
int16_t shortAt(const Bytes& record, size_t offset) {
    return static_cast<int16_t>(static_cast<uint16_t>(record[offset] << 8 | record[offset + 1]));
}

// Value i is base + i, so a value read from the wrong position shows up as a difference. Only
// songHasData is set; the service id and the processed flag are left to the test.
std::unique_ptr<Song> analysedSong(int16_t base) {
    auto song = std::make_unique<Song>();
    song->flags = songHasData;
    for (int i = 0; i < analysisValueCount; ++i) song->values[i] = static_cast<int16_t>(base + i);
    return song;
}

// Builds a record without raw profile, which is 76 bytes: a version byte, a flag byte, four id
// bytes and 35 values of two bytes. The version is overwritten afterwards so that tests can make
// unsupported ones, and extraBytes lengthens the record with filler; 70 of them give the 146 bytes
// of a version 2 record.
Bytes record(uint8_t version, uint8_t flag, int32_t id, int16_t first, int extraBytes = 0) {
    std::vector<int16_t> values(analysisValueCount, 0);
    values[0] = first;
    values[34] = 34;
    std::vector<uint8_t> bytes = makeAnalysisRecord(flag != 0, id, values.data(), nullptr);
    bytes[0] = version;
    bytes.insert(bytes.end(), static_cast<size_t>(extraBytes), 0x11);
    return bytes;
}

// The 35 values alone, the form older writers stored.
Bytes bareValues(int16_t first) {
    // Dropping the 6 header bytes leaves 70 bytes, which carry no version, flag or id.
    Bytes full = record(1, 0, 0, first);
    return Bytes(full.begin() + 6, full.end());
}

// The steps differ for rows and columns, so swapping them changes the result: print[0][1] is 800
// while print[1][0] is -3000. The four pitch entries differ too, which reveals a changed order.
Fingerprint sampleFingerprint() {
    Fingerprint fp;
    for (int r = 0; r < Fingerprint::rows; ++r)
        for (int c = 0; c < Fingerprint::columns; ++c) fp.print[r][c] = static_cast<int16_t>(c * 800 - r * 3000);
    fp.pitch[0] = 40;
    fp.pitch[1] = 30;
    fp.pitch[2] = 20;
    fp.pitch[3] = 10;
    return fp;
}

// Fingerprints are compared in the tests through these bytes, so the buffer must have the full
// byteCount before getBytes fills it.
Bytes fingerprintBytes(const Fingerprint& fp) {
    Bytes bytes(Fingerprint::byteCount);
    fp.getBytes(bytes.data());
    return bytes;
}

// Songs of one artist spread over albums, linked as the engine links them.
struct Discography {
    // The name an artist starts with is released before its pointer is replaced; delete[] also
    // accepts null.
    Discography() {
        first.name = copyString(L"First");
        second.name = copyString(L"Second");
        delete[] artist.name;
        artist.name = copyString(L"Band");
    }
    // The body runs before any member is destroyed, so each song is detached from its album while
    // albums and artist still exist.
    ~Discography() {
        for (auto& song : songs) song->setAlbum(nullptr);
    }
    // Adds a song to one of the albums, with its artist set before the album link is made. A song
    // that is not analysed loses its flags but keeps its values, so an average that ignored
    // songHasData would visibly include them. The returned pointer stays good when the vector
    // grows, because the vector holds owning pointers and not the songs themselves.
    Song* add(Album& album, int16_t base, bool analysed = true) {
        songs.push_back(analysedSong(base));
        Song* song = songs.back().get();
        if (!analysed) song->flags = 0;
        song->artist = &artist;
        song->folder = L"/music";
        song->fileName = L"track.mp3";
        song->title = copyString(L"Track");
        song->track = static_cast<int16_t>(songs.size());
        song->setAlbum(&album);
        return song;
    }
    // Members are destroyed in reverse order: songs first, then the albums, then the artist they
    // point to.
    Artist artist;
    Album first, second;
    std::vector<std::unique_ptr<Song>> songs;
};

}  // namespace

// ---- building the analysis payload ----

TEST(AnalysisPayload, VersionOneRecordBytes) {
    // This song has no album or artist to take a raw profile from, so the short version 1 record
    // is expected.
    Song song;
    song.flags = songHasData | songProcessed;
    song.serviceId = 0x01020304;
    song.values[0] = -2;
    song.values[34] = 0x0102;
    int size = -1;
    std::string payload = dataPayload(song, false, &size);
    EXPECT_EQ(payload,
              "Quillwater Data"
              "AQEBAgME//4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABAg==");
    // 76 bytes make 26 base64 groups, the last one padded, and 26 * 4 is 104 characters after the
    // 15 of the owner text.
    EXPECT_EQ(size, 15 + 104);
    Bytes bytes = recordOf(payload);
    ASSERT_EQ(bytes.size(), 76u);
    // In order: version 1, processed flag 1, the service id with its high byte first, and -2 as
    // the first value.
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 8)), "01 01 01 02 03 04 FF FE");

    // Not processed: flag byte 0.
    song.flags = songHasData;
    EXPECT_EQ(recordOf(dataPayload(song, false, &size))[1], 0);
}

TEST(AnalysisPayload, SeparatorByteFollowsTheOwnerText) {
    Song song;
    song.flags = songHasData;
    int plainSize = 0;
    std::string plain = dataPayload(song, false, &plainSize);
    int size = 0;
    std::string separated = dataPayload(song, true, &size);
    EXPECT_EQ(size, plainSize + 1);
    // The zero is appended as a single character, because a string literal would end at it. The
    // base64 text itself must be the same with either convention.
    EXPECT_EQ(separated, std::string("Quillwater Data") + '\0' + plain.substr(15));
}

// The size is preset to 7 so that the expected 0 must have been written by the call, not left over
// from before.
TEST(AnalysisPayload, NothingWithoutDataOrFingerprint) {
    Song song;
    int size = 7;
    EXPECT_EQ(song.getDataString(&size, false), nullptr);
    EXPECT_EQ(size, 0);
    size = 7;
    EXPECT_EQ(song.getFPString(&size, true), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(getDataString(&song), "");
    // The cast gives the null pointer its type, which settles the overload; the result is an empty
    // text, as for a song without data.
    EXPECT_EQ(getDataString(static_cast<const MusicData*>(nullptr)), "");
}

TEST(AnalysisPayload, RawProfileOfTheArtistWhenTheAlbumHasFewerThanSixSongs) {
    // 5 songs on the album, 8 analysed songs of the artist in all.
    Discography d;
    Song* song = nullptr;
    for (int i = 0; i < 5; ++i) song = d.add(d.first, static_cast<int16_t>(100 * i));
    for (int i = 5; i < 8; ++i) d.add(d.second, static_cast<int16_t>(100 * i));
    int size = 0;
    // The song under test is the fifth one, with base 400. Its record has 6 header bytes, 70 bytes
    // of its own values and 70 of the profile, so the profile starts at offset 76.
    Bytes bytes = recordOf(dataPayload(*song, false, &size));
    ASSERT_EQ(bytes.size(), 146u);
    EXPECT_EQ(bytes[0], 2);
    // Mean of base 0, 100, ... 700 is 350; value i adds i.
    for (int i = 0; i < analysisValueCount; ++i) {
        EXPECT_EQ(shortAt(bytes, 6 + 2 * static_cast<size_t>(i)), 400 + i);  // the song's own values
        EXPECT_EQ(shortAt(bytes, 76 + 2 * static_cast<size_t>(i)), 350 + i);
    }
}

TEST(AnalysisPayload, RawProfileOfTheAlbumWhenItHasSixAnalysedSongs) {
    Discography d;
    Song* song = nullptr;
    for (int i = 0; i < 6; ++i) song = d.add(d.first, static_cast<int16_t>(-10 * i - 1));
    // These songs would pull a mean over the whole artist up to 1984, so the expected -26 proves
    // that only the album was averaged.
    for (int i = 0; i < 4; ++i) d.add(d.second, 5000);
    int size = 0;
    Bytes bytes = recordOf(dataPayload(*song, false, &size));
    ASSERT_EQ(bytes.size(), 146u);
    // Mean of -1, -11, ... -51 is -26, truncated toward zero.
    EXPECT_EQ(shortAt(bytes, 76), -26);
    EXPECT_EQ(shortAt(bytes, 76 + 2 * 34), 8);  // (-26 + 34)
}

TEST(AnalysisPayload, AlbumOfSixWithTooFewAnalysedSongsFallsBackToTheArtist) {
    // 6 songs on the album, 5 of them analysed; 2 more analysed songs elsewhere.
    Discography d;
    Song* song = nullptr;
    // The first song is the one without analysis data, so the song left in the variable is
    // analysed and can give a payload.
    for (int i = 0; i < 6; ++i) song = d.add(d.first, 1000, i != 0);
    d.add(d.second, 2000);
    d.add(d.second, 2000);
    int size = 0;
    Bytes bytes = recordOf(dataPayload(*song, false, &size));
    ASSERT_EQ(bytes.size(), 146u);
    // The artist's 8 songs hold 7 with data: (5 * 1000 + 2 * 2000) / 7.
    EXPECT_EQ(shortAt(bytes, 76), (5 * 1000 + 2 * 2000) / 7);
}

// With a single song there are too few for a computed mean, so the profile can only come from the
// service. Fractions are cut toward zero, values outside the 16-bit range stop at its limits, and
// NaN becomes 0.
TEST(AnalysisPayload, ServiceProfileIsTruncatedIntoSixteenBits) {
    Discography d;
    Song* song = d.add(d.first, 10);
    // The parentheses set all entries to zero, so the ones not assigned below have a defined
    // value. The artist holds the array from here on; the test does not free it.
    d.artist.serviceProfile = new double[Artist::serviceProfileSize]();
    d.artist.serviceProfile[0] = 1.9;
    d.artist.serviceProfile[1] = -1.9;
    d.artist.serviceProfile[2] = 40000.0;
    d.artist.serviceProfile[3] = -40000.0;
    d.artist.serviceProfile[4] = std::numeric_limits<double>::quiet_NaN();
    d.artist.serviceProfile[34] = -32768.0;
    d.artist.serviceProfile[35] = 12;  // sample count, not a value
    int size = 0;
    Bytes bytes = recordOf(dataPayload(*song, false, &size));
    ASSERT_EQ(bytes.size(), 146u);
    EXPECT_EQ(shortAt(bytes, 76), 1);
    EXPECT_EQ(shortAt(bytes, 78), -1);
    EXPECT_EQ(shortAt(bytes, 80), 32767);
    EXPECT_EQ(shortAt(bytes, 82), -32768);
    EXPECT_EQ(shortAt(bytes, 84), 0);
    // Offset 76 + 68 is the 35th and last profile value, ending exactly at byte 146. The sample
    // count at index 35 therefore has no place in the record.
    EXPECT_EQ(shortAt(bytes, 76 + 68), -32768);
}

// Five songs are one short of a computed profile for the album and for the artist alike, and no
// service profile is set. The record then ends after the song's own values.
TEST(AnalysisPayload, NoRawProfileGivesVersionOne) {
    Discography d;
    Song* song = nullptr;
    for (int i = 0; i < 5; ++i) song = d.add(d.first, 10);
    int size = 0;
    Bytes bytes = recordOf(dataPayload(*song, false, &size));
    ASSERT_EQ(bytes.size(), 76u);
    EXPECT_EQ(bytes[0], 1);
}

TEST(AnalysisPayload, FreeTextOfAnyMusicData) {
    VirtualData placeholder;
    placeholder.values[0] = -2;
    placeholder.values[34] = 0x0102;
    Bytes bytes = unbase64(getDataString(&placeholder));
    ASSERT_EQ(bytes.size(), 76u);
    // Such data has neither a processed flag nor a service id to offer, so the five bytes after
    // the version are zero.
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 8)), "01 00 00 00 00 00 FF FE");
    EXPECT_EQ(shortAt(bytes, 74), 0x0102);

    // A song gives its payload without owner text, raw profile included.
    Discography d;
    Song* song = nullptr;
    // Six analysed songs on the album are enough for a raw profile, which makes this the long
    // record.
    for (int i = 0; i < 6; ++i) song = d.add(d.first, 7);
    song->flags |= songProcessed;
    song->serviceId = 9;
    int size = 0;
    std::string payload = dataPayload(*song, false, &size);
    EXPECT_EQ(getDataString(song), payload.substr(15));
    EXPECT_EQ(unbase64(getDataString(song)).size(), 146u);
}

// ---- taking the analysis values from a tag ----

TEST(AnalysisPayload, SetAnalysisDataAcceptsOnlyWellFormedPayloads) {
    const std::string owner = "Quillwater Data";
    struct Case {
        const char* what;
        bool held;
        bool separator;
        std::string payload;
        bool accepted;
        int32_t serviceId;  // when accepted
        int16_t first;
    };
    // Accepted are 76 bytes of version 1, 146 bytes of version 2, and 70 bare values, which set
    // the service id to 0. The 75-byte case is filled with ones, so its version byte would pass
    // and only the length is wrong. In the case of owner text plus one byte, the separator uses up
    // that byte and no text remains.
    const Case cases[] = {
        {"version 1", true, false, owner + base64(record(1, 1, 77, -2)), true, 77, -2},
        {"version 2 record of 146 bytes", true, false, owner + base64(record(2, 0, 5, 8, 70)), true, 5, 8},
        {"bare 70 values", true, false, owner + base64(bareValues(3)), true, 0, 3},
        {"stored trailing zero", true, false, owner + base64(record(1, 0, 6, 4)) + '\0', true, 6, 4},
        {"with separator", true, true, owner + '\0' + base64(record(1, 0, 6, 5)), true, 6, 5},
        {"version 3", true, false, owner + base64(record(3, 0, 6, 4)), false, 0, 0},
        {"version 0", true, false, owner + base64(record(0, 0, 6, 4)), false, 0, 0},
        {"75 bytes", true, false, owner + base64(Bytes(75, 1)), false, 0, 0},
        {"77 bytes", true, false, owner + base64(record(1, 0, 6, 4, 1)), false, 0, 0},
        {"another owner", true, false, "Quillwater Date" + base64(record(1, 0, 6, 4)), false, 0, 0},
        {"owner text alone", true, false, owner, false, 0, 0},
        {"owner and one byte with a separator", true, true, owner + "A", false, 0, 0},
        {"short", true, false, "Quill", false, 0, 0},
        {"no payload", false, false, "", false, 0, 0},
    };
    for (const Case& c : cases) {
        FakeDecoder decoder;
        decoder.separator = c.separator;
        if (c.held) decoder.setAnalysisPayload(c.payload);
        Song song;
        // The id -1 and the value 99 are markers: they must be replaced on success and survive a
        // refusal. Both flags are set beforehand because each outcome clears a different one.
        song.flags = songDataFromTag | songCheckName;
        song.serviceId = -1;
        song.values[0] = 99;
        EXPECT_EQ(song.setAnalysisData(&decoder), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(song.serviceId, c.serviceId) << c.what;
            EXPECT_EQ(song.values[0], c.first) << c.what;
            // Acceptance sets songHasData and clears songCheckName. The first case stores flag
            // byte 1, yet songProcessed is not expected, so that byte is not carried over into the
            // flags.
            EXPECT_EQ(song.flags, songDataFromTag | songHasData) << c.what;
        } else {
            EXPECT_EQ(song.serviceId, -1) << c.what;
            EXPECT_EQ(song.values[0], 99) << c.what;
            // A refusal also changes the song: songDataFromTag is cleared, while songCheckName
            // stays so that the check remains pending.
            EXPECT_EQ(song.flags, songCheckName) << c.what;
        }
    }
}

TEST(AnalysisPayload, SeparatorReportedButMissingSkipsTheFirstTextByte) {
    // The reader says a separator follows the owner text: whatever byte
    // stands there is skipped.
    FakeDecoder decoder;
    decoder.separator = true;
    decoder.setAnalysisPayload("Quillwater Data" + std::string("A") + base64(record(1, 0, 3, 21)));
    Song song;
    EXPECT_TRUE(song.setAnalysisData(&decoder));
    EXPECT_EQ(song.values[0], 21);

    FakeDecoder shifted;
    shifted.separator = true;
    // Here the skipped byte is the first base64 character itself. Of 104 characters 103 remain,
    // all shifted by one, and they no longer give an acceptable record.
    shifted.setAnalysisPayload("Quillwater Data" + base64(record(1, 0, 3, 21)));
    Song other;
    EXPECT_FALSE(other.setAnalysisData(&shifted));
}

TEST(AnalysisPayload, FingerprintedSongKeepsItsValuesButTakesTheServiceId) {
    FakeDecoder decoder;
    decoder.setAnalysisPayload("Quillwater Data" + base64(record(1, 0, 1234, -9)));
    Song song;
    song.flags = songHasData | songHasFingerprint | songCheckName;
    song.fingerprint = new Fingerprint();
    song.values[0] = 5;
    // The result is false because the values were not taken, although the service id is and
    // songDataFromTag gets set. A caller can't read false as an unchanged song.
    EXPECT_FALSE(song.setAnalysisData(&decoder));
    EXPECT_EQ(song.values[0], 5);
    EXPECT_EQ(song.serviceId, 1234);
    EXPECT_EQ(song.flags, songHasData | songHasFingerprint | songCheckName | songDataFromTag);

    // A fingerprint without data does not protect anything.
    Song fresh;
    // songHasData is missing here, so the fingerprint alone does not block the values from the
    // tag.
    fresh.fingerprint = new Fingerprint();
    EXPECT_TRUE(fresh.setAnalysisData(&decoder));
    EXPECT_EQ(fresh.values[0], -9);
}

// ---- the fingerprint payload ----

TEST(FingerprintPayload, BuiltFromTheFingerprintBytes) {
    Song song;
    song.fingerprint = new Fingerprint(sampleFingerprint());
    int size = 0;
    std::string payload = fingerprintPayload(song, false, &size);
    ASSERT_EQ(payload.substr(0, 22), "Quillwater Fingerprint");
    // 565 is 188 * 3 + 1, which makes 189 groups of four characters.
    EXPECT_EQ(size, 22 + 756);  // 565 bytes in base64
    EXPECT_EQ(unbase64(payload.substr(22)), fingerprintBytes(sampleFingerprint()));

    std::string separated = fingerprintPayload(song, true, &size);
    EXPECT_EQ(size, 22 + 1 + 756);
    EXPECT_EQ(separated[22], '\0');
    EXPECT_EQ(separated.substr(23), payload.substr(22));
}

TEST(FingerprintPayload, SetFPDataReplacesTheFingerprintAndDropsTheDigests) {
    Fingerprint fp = sampleFingerprint();
    FakeDecoder decoder;
    decoder.separator = true;
    // The one-character strings put real zero bytes into the payload, first as the separator and
    // then as a stored trailing zero that reading has to tolerate.
    decoder.setFingerprintPayload("Quillwater Fingerprint" + std::string(1, '\0') + base64(fingerprintBytes(fp)) +
                                  std::string(1, '\0'));

    Song song;
    // songHasData is required, as setFPData refuses a song without it. The other two flags are
    // there to show that success clears them.
    song.flags = songHasData | songCheckName | songNeedsWork;
    song.fingerprint = new Fingerprint();
    song.setCustomField(SongCustomField::fileDigest, new uint8_t[Song::digestSize]());
    song.setCustomField(SongCustomField::audioDigest, new uint8_t[Song::digestSize]());
    song.setIntField(SongCustomField::rating, 2);
    ASSERT_TRUE(song.setFPData(&decoder));
    ASSERT_NE(song.fingerprint, nullptr);
    EXPECT_EQ(fingerprintBytes(*song.fingerprint), fingerprintBytes(fp));
    // Taking a fingerprint marks the song as processed as well, without any flag for this in the
    // payload.
    EXPECT_EQ(song.flags, songHasData | songHasFingerprint | songProcessed);
    EXPECT_EQ(song.getCustomField(SongCustomField::fileDigest), nullptr);
    EXPECT_EQ(song.getCustomField(SongCustomField::audioDigest), nullptr);
    // Only the digests are dropped; other custom fields such as the rating must survive.
    EXPECT_EQ(song.getIntField(SongCustomField::rating), 2);
}

TEST(FingerprintPayload, SetFPDataRefusesBadPayloadsAndSongsWithoutData) {
    Fingerprint fp = sampleFingerprint();
    Bytes good = fingerprintBytes(fp);
    // The version is the first byte of the fingerprint, so this copy differs from the good one in
    // nothing else.
    Bytes versionTwo = good;
    versionTwo[0] = 2;
    Bytes tooShort(good.begin(), good.end() - 1);
    const std::string owner = "Quillwater Fingerprint";
    struct Case {
        const char* what;
        bool hasData;
        std::string payload;
    };
    const Case cases[] = {
        {"no analysis data", false, owner + base64(good)},
        {"564 bytes", true, owner + base64(tooShort)},
        {"version 2", true, owner + base64(versionTwo)},
        {"another owner", true, "Quillwater Data" + base64(good)},
        {"owner alone", true, owner},
    };
    for (const Case& c : cases) {
        FakeDecoder decoder;
        decoder.setFingerprintPayload(c.payload);
        Song song;
        song.flags = c.hasData ? songHasData | songNeedsWork : songNeedsWork;
        // The old pointer is kept to check that the same object is still in place after a refusal,
        // and the marked entry shows that its content was not overwritten.
        auto* old = new Fingerprint();
        old->print[0][0] = 1;
        song.fingerprint = old;
        song.setCustomField(SongCustomField::fileDigest, new uint8_t[Song::digestSize]());
        uint32_t flags = song.flags;
        EXPECT_FALSE(song.setFPData(&decoder)) << c.what;
        EXPECT_EQ(song.fingerprint, old) << c.what;
        EXPECT_EQ(song.fingerprint->print[0][0], 1) << c.what;
        // Unlike setAnalysisData, which clears songDataFromTag when it refuses a payload, a
        // refused fingerprint leaves the flags exactly as they were.
        EXPECT_EQ(song.flags, flags) << c.what;
        EXPECT_NE(song.getCustomField(SongCustomField::fileDigest), nullptr) << c.what;
    }
    FakeDecoder empty;
    Song song;
    song.flags = songHasData;
    EXPECT_FALSE(song.setFPData(&empty));
    EXPECT_EQ(song.fingerprint, nullptr);
}

// ---- round trips ----

TEST(AnalysisPayload, RoundTripThroughATagReaderWithEitherConvention) {
    for (bool separator : {false, true}) {
        Discography d;
        Song* source = nullptr;
        // The source ends up as the sixth song with base -5000, so its payload is the long record
        // with the album's profile, and the values and the id are negative throughout.
        for (int i = 0; i < 6; ++i) source = d.add(d.first, static_cast<int16_t>(-20000 + 3000 * i));
        source->serviceId = -123456;
        source->flags |= songProcessed;
        source->fingerprint = new Fingerprint(sampleFingerprint());
        source->flags |= songHasFingerprint;

        FakeDecoder decoder;
        decoder.separator = separator;
        int size = 0;
        decoder.setAnalysisPayload(dataPayload(*source, separator, &size));
        decoder.setFingerprintPayload(fingerprintPayload(*source, separator, &size));

        Song target;
        // The analysis must be taken first: it sets songHasData, without which setFPData refuses.
        // In this order the target has no fingerprint yet that could protect its values.
        ASSERT_TRUE(target.setAnalysisData(&decoder)) << separator;
        ASSERT_TRUE(target.setFPData(&decoder)) << separator;
        EXPECT_EQ(target.serviceId, -123456);
        for (int i = 0; i < analysisValueCount; ++i) EXPECT_EQ(target.values[i], source->values[i]);
        EXPECT_EQ(fingerprintBytes(*target.fingerprint), fingerprintBytes(*source->fingerprint));
        EXPECT_EQ(target.flags, songHasData | songDataFromTag | songHasFingerprint | songProcessed);
    }
}

namespace {

// Writes half a second of mono tone as a WAV file and has an outside encoder turn it into the
// wanted format, so the encoder named in the command must be installed. Both paths are quoted for
// the shell. A failed encoder is recorded with its output, but the path is returned all the same.
std::string makeAudio(const qwtest::TempDir& dir, const std::string& name, const std::string& encode) {
    std::string wav = dir.file(name + ".wav");
    qwtest::Tone tone;
    tone.seconds = 0.5;
    tone.rate = 22050;
    tone.channels = 1;
    qwtest::makeTone(wav, tone);
    std::string path = dir.file(name);
    auto result = qwtest::run(encode + " -o " + qwtest::shellQuoted(path) + " " + qwtest::shellQuoted(wav));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return path;
}

// Makes a new[] array of exactly the payload's length, without a terminating zero, so the length
// has to be passed along with it. The tests hand it to the writer and do not free it.
unsigned char* ownedCopy(const std::string& payload) {
    auto* copy = new unsigned char[payload.size()];
    std::memcpy(copy, payload.data(), payload.size());
    return copy;
}

// Writes both payloads with the format's own writer, then reads them into a
// fresh song through a new reader; returns what an outside tool listed.
template <typename Open>
std::string storeAndTakeBack(const std::string& path, Open open, const std::string& listCommand) {
    Discography d;
    Song* source = nullptr;
    for (int i = 0; i < 6; ++i) source = d.add(d.first, static_cast<int16_t>(1111 * i - 3000));
    source->serviceId = 31337;
    source->fingerprint = new Fingerprint(sampleFingerprint());
    source->flags |= songHasFingerprint;
    {
        // The inner block destroys the writer before the file is opened again, so the reader below
        // depends on what was saved and not on the writer's state.
        std::unique_ptr<TagWriter> writer(open(qwtest::widen(path)));
        // Presetting the flag as the file writer does: the reader states its convention.
        unsigned char* data = nullptr;
        int length = 0;
        bool separator = true;
        // The result is ignored because only the separator matters here: it decides the form in
        // which both payloads are built. If the reader does not set it, the preset true stays.
        writer->getAnalysis(data, length, separator);
        int size = 0;
        std::string analysis = dataPayload(*source, separator, &size);
        std::string fingerprint = fingerprintPayload(*source, separator, &size);
        EXPECT_TRUE(writer->setAnalysis(ownedCopy(analysis), static_cast<int>(analysis.size())));
        EXPECT_TRUE(writer->setFingerprint(ownedCopy(fingerprint), static_cast<int>(fingerprint.size())));
        // Nothing has to be in the file before this call; 0 means that the pending changes were
        // saved.
        EXPECT_EQ(writer->savePendingChanges(false), 0);
    }
    std::unique_ptr<TagWriter> reader(open(qwtest::widen(path)));
    Song target;
    EXPECT_TRUE(target.setAnalysisData(reader.get()));
    EXPECT_TRUE(target.setFPData(reader.get()));
    EXPECT_EQ(target.serviceId, 31337);
    for (int i = 0; i < analysisValueCount; ++i) EXPECT_EQ(target.values[i], source->values[i]);
    EXPECT_NE(target.fingerprint, nullptr);
    // EXPECT_NE does not stop the function, so this check keeps a missing fingerprint from being
    // dereferenced.
    if (target.fingerprint != nullptr) {
        EXPECT_EQ(fingerprintBytes(*target.fingerprint), fingerprintBytes(*source->fingerprint));
    }

    auto listed = qwtest::run(listCommand + " " + qwtest::shellQuoted(path));
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    // The outside tool sees the payload without separator, version 2 inside.
    int size = 0;
    std::string analysis = dataPayload(*source, false, &size);
    // Searches for the complete payload, so a shortened or altered comment in the file would fail
    // even if this library could read it back.
    EXPECT_NE(listed.output.find("ANALYSIS=" + analysis), std::string::npos) << listed.output;
    // Six analysed songs on the album give a raw profile, hence version 2.
    EXPECT_EQ(unbase64(analysis.substr(15))[0], 2);
    return listed.output;
}

}  // namespace

TEST(AnalysisPayload, RealOggVorbisFileCarriesBothPayloads) {
    qwtest::TempDir dir;
    std::string path = makeAudio(dir, "tone.ogg", "oggenc -Q");
    // The lambda names TagWriter* as its result so that the shared helper can own readers of
    // either format through the same pointer type.
    std::string listed = storeAndTakeBack(
        path, [](std::wstring file) -> TagWriter* { return getOggDecoder(file); }, "vorbiscomment -l");
    EXPECT_NE(listed.find("FINGERPRINT=Quillwater Fingerprint"), std::string::npos);
}

TEST(AnalysisPayload, RealFlacFileCarriesBothPayloads) {
    qwtest::TempDir dir;
    std::string path = makeAudio(dir, "tone.flac", "flac -s -f");
    std::string listed = storeAndTakeBack(
        path, [](std::wstring file) -> TagWriter* { return getFLACDecoder(file); },
        "metaflac --export-tags-to=-");
    // Looking for the owner text is enough here, because the helper has already compared the
    // fingerprint's bytes after reading them back.
    EXPECT_NE(listed.find("FINGERPRINT=Quillwater Fingerprint"), std::string::npos);
}
