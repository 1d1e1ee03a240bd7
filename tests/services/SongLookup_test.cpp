/*
 * Checks how a song library asks a lookup service about its songs and what it does with the
 * answers. A typical test adds songs to a small engine, queues scripted replies on a fake service,
 * runs one of the lookup calls, then reads the recorded request back and checks the flags and
 * fields of the songs. Replies are used in the order they were queued, so a reply has to be queued
 * before the call that consumes it. The helpers at the top form two halves that must agree with
 * the wire format: readers that take requests apart, and writers that build replies. The last
 * tests leave the service out and run single records through in-memory buffers.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeLookupService.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/model/Genre.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "services/LookupBatches.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "services/SongDescription.h"
#include "services/SongLookup.h"
#include "support/LibraryBuilder.h"
#include "support/TestSupport.h"
#include "services/WorkerTestSupport.h"

using namespace Quillwater;
using qwtest::FakeLookupService;
using qwtest::FakeReply;
using qwtest::MessageBytes;
using qwtest::readMessageText;

namespace {

// A message opens with one of these class names as text, followed by a version byte. The names are
// compared literally, so a changed letter makes the request tests fail.
const std::string nameRequest = "music.cpp.server.NameLookupRequest";
const std::string fpRequest = "music.cpp.server.FPLookupRequest";
const std::string shaRequest = "music.cpp.server.SHALookupRequest";
const std::string submitRequest = "music.cpp.server.SubmitAnalysisRequest";
const std::string puidRequest = "music.cpp.server.PUIDLookupRequest";
const std::string cdRequest = "music.cpp.server.CDRequest";
const std::string songResponse = "music.cpp.server.SongResponse";
const std::string cdResponse = "music.cpp.server.CDResponse";

// The loop does not look at in.failed, so the result has count elements even when the input ran
// out. Callers judge a short message by the flag on the input, not by the size of this vector.
std::vector<uint8_t> readBytes(DataInput& in, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(in.readUnsignedByte()));
    return bytes;
}

// A song description as a request carries it, read the way the service would.
struct SentSong {
    // The -1 defaults cannot come out of an unsigned byte, so a song that was never read cannot
    // pass for one with a real version.
    int version = -1;
    int year = 0;
    int presence = 0;
    std::wstring composer, conductor, lyricist, orchestra, extension;
    std::vector<uint8_t> fileDigest, audioDigest, puid;
    int track = 0;
    std::wstring title, artist, album, genre;
    int32_t seconds = 0;
    bool hasFingerprint = false;
    int fingerprintVersion = -1;
    int firstPrintValue = 0;
    bool processed = false;
    std::vector<int> values;
};

// The optional fields come in the order of their presence bits, lowest first, and carry no tag of
// their own. With presence 0x26, for example, the conductor, the lyricist and the audio digest
// follow, and then the track. Reading them in another order would misread the rest of the message.
SentSong readSentSong(DataInput& in) {
    SentSong song;
    song.version = in.readUnsignedByte();
    song.year = in.readShort();
    song.presence = in.readUnsignedByte();
    if (song.presence & 0x01) song.composer = readMessageText(in);
    if (song.presence & 0x02) song.conductor = readMessageText(in);
    if (song.presence & 0x04) song.lyricist = readMessageText(in);
    if (song.presence & 0x08) song.orchestra = readMessageText(in);
    if (song.presence & 0x10) song.fileDigest = readBytes(in, 20);
    if (song.presence & 0x20) song.audioDigest = readBytes(in, 20);
    if (song.presence & 0x40) song.extension = readMessageText(in);
    if (song.presence & 0x80) song.puid = readBytes(in, 16);
    song.track = in.readShort();
    song.title = readMessageText(in);
    song.artist = readMessageText(in);
    song.album = readMessageText(in);
    song.genre = readMessageText(in);
    song.seconds = in.readInt();
    song.hasFingerprint = in.readBoolean();
    if (song.hasFingerprint) {
        // The version byte of the fingerprint is not counted in Fingerprint::recordSize; the
        // record proper starts with the short read next.
        song.fingerprintVersion = in.readUnsignedByte();
        song.firstPrintValue = in.readShort();
        // The short above was the first two bytes of the record, so recordSize - 2 remain. They
        // are not kept, but they have to be consumed or the processed flag would be read from the
        // middle of the fingerprint.
        readBytes(in, Fingerprint::recordSize - 2);
    }
    // This flag alone tells whether analysis values follow; a request without them ends the song
    // right here.
    song.processed = in.readBoolean();
    if (song.processed)
        for (int i = 0; i < analysisValueCount; ++i) song.values.push_back(in.readShort());
    return song;
}

struct SentRequest {
    std::string className;
    int version = -1;
    int32_t count = -1;
    std::vector<SentSong> songs;
    bool complete = false;  // every byte of the message was read
};

// Takes a recorded message apart down to its last byte. The class name is narrowed character by
// character, which suffices because the names are plain ASCII. A message that is too short sets
// in.failed and one that is too long leaves bytes over; either way complete stays false, so tests
// check that field before they rely on the songs.
SentRequest parseSongRequest(const MessageBytes& message) {
    BufferDataInput in(message.data(), static_cast<int>(message.size()));
    SentRequest request;
    std::wstring name = readMessageText(in);
    request.className.assign(name.begin(), name.end());
    request.version = in.readUnsignedByte();
    request.count = in.readInt();
    // The count comes from the message itself, so the failed flag also ends the loop; otherwise a
    // wrong large count would go on adding songs after the input ran out.
    for (int32_t i = 0; i < request.count && !in.failed; ++i) request.songs.push_back(readSentSong(in));
    request.complete = !in.failed && in.remaining() == 0;
    return request;
}

// One song data record of a reply.
struct Record {
    // A record with these defaults is well formed but gives a song nothing: no service number, no
    // values, no identifier, no fingerprint. Tests use Record{} as the answer for an unknown song.
    int version = 3;
    int32_t serviceId = 0;
    int32_t flags = 0;
    int16_t firstValue = 0;  // the values are firstValue, firstValue + 1, ...
    bool withPUID = false;
    uint8_t puidByte = 0;  // all 16 bytes
    bool withFingerprint = false;
    int16_t printValue = 0;
};

// The layout grows with the version: the service number comes in with 2, the identifier and
// fingerprint bytes with 3. The flag bits 0x4 and 0x8 are set whatever the version is, so a
// version 1 record can announce an identifier that it does not carry.
void writeRecord(DataOutput& out, const Record& record) {
    out.writeUnsignedByte(static_cast<unsigned char>(record.version));
    if (record.version >= 2) out.writeInt(record.serviceId);
    int32_t flags = record.flags;
    if (record.withPUID) flags |= 0x4;
    if (record.withFingerprint) flags |= 0x8;
    out.writeInt(flags);
    // The test is on the combined flags and not on a separate field, so a caller asks for values
    // by putting 0x2 in record.flags. With firstValue 10 the record carries 10, 11 and so on up to
    // 44 for the 35 values.
    if (flags & 0x2)
        for (int i = 0; i < analysisValueCount; ++i) out.writeShort(static_cast<int16_t>(record.firstValue + i));
    if (record.version >= 3 && record.withPUID)
        for (int i = 0; i < 16; ++i) out.writeUnsignedByte(record.puidByte);
    if (record.version >= 3 && record.withFingerprint) {
        Fingerprint print;
        // Three recognisable numbers are enough for the tests to tell this fingerprint from one
        // that a song already had.
        print.print[0][0] = record.printValue;
        print.pitch[0] = 9;
        print.pitch[1] = 7;
        print.writeExternal(out);
    }
}

// The head of a song response; the 64-bit spare value when withLong.
void writeHead(DataOutput& out, int version, int32_t batchSize, bool withLong) {
    // Version 6 with the long writes -5, the batch size, -6 and the long, 20 bytes in all, while
    // version 3 writes just the long. The batch size thus exists from version 4 on, and an
    // argument given for an older version is dropped. No test looks at the -5 and -6 again.
    if (version >= 5) out.writeInt(-5);
    if (version >= 4) {
        out.writeInt(batchSize);
        out.writeInt(-6);
    }
    if (withLong) out.writeLong(0x1122334455667788LL);
}

void replySongs(FakeLookupService& fake, const std::vector<Record>& records, int version = 6, int32_t batchSize = 0,
                bool withLong = true) {
    // The lambda copies its captures, records included, so it stays valid after this function
    // returns, whenever the fake runs it. The version goes both into the message header and into
    // the layout of the head, which keeps the two in step.
    fake.replyMessage(songResponse, version, [=](DataOutput& out) {
        writeHead(out, version, batchSize, withLong);
        out.writeInt(static_cast<int32_t>(records.size()));
        for (const Record& record : records) writeRecord(out, record);
    });
}

// Bit 0x1 marks the record as final and 0x2 says that values follow. Both are needed to make a
// song processed: the bit 0x1 alone brings no values to take.
Record finalValues(int16_t first) {
    Record record;
    record.flags = 0x1 | 0x2;
    record.firstValue = first;
    return record;
}

// Without bit 0x1 the values fill a song that has none, but they leave it unprocessed and never
// replace values it already holds.
Record tentativeValues(int16_t first) {
    Record record;
    record.flags = 0x2;
    record.firstValue = first;
    return record;
}

// A library with songs made by hand; the engine owns what it lists.
class Library {
public:
    Library() : engine(nullptr, false, false) {}

    // The pointer returned is borrowed, since the engine's list takes the song over; tests must
    // not delete it. The default of 200 seconds is long enough for a processed song to be
    // submitted, which the 9 seconds of ShortProcessedSongIsNeverSubmitted are not.
    Song* addSong(const wchar_t* fileName, const wchar_t* title, int16_t seconds = 200) {
        auto* song = new Song();
        song->folder = L"/music";
        song->fileName = fileName;
        song->title = copyString(title);
        song->seconds = seconds;
        engine.songs.push_back(song);
        return song;
    }
    Artist* addArtist(const wchar_t* name) {
        Artist* artist = qwtest::newArtist(name);
        engine.artists.push_back(artist);
        return artist;
    }
    Genre* addGenre(const wchar_t* name) { return qwtest::addGenre(engine, name); }
    Album* addAlbum(const wchar_t* name) {
        Album* album = qwtest::newAlbum(name);
        engine.albums.push_back(album);
        return album;
    }

    Engine engine;
};

// Sets songHasData but not songProcessed, so the song counts as having tentative values until a
// test adds the other flag. The values run upwards from first, which lets one number stand for the
// whole row: setValues(song, 100) leaves 134 in values[34].
void setValues(Song* song, int16_t first) {
    for (int i = 0; i < analysisValueCount; ++i) song->values[i] = static_cast<int16_t>(first + i);
    song->flags |= songHasData;
}

// Each digest is one byte repeated, with a different byte for the file and the audio, so a mix-up
// of the two fields or a wrong length shows at once in a comparison.
void giveDigests(Song* song, uint8_t fileByte, uint8_t audioByte) {
    auto* file = new uint8_t[Song::digestSize];
    auto* audio = new uint8_t[Song::digestSize];
    std::memset(file, fileByte, Song::digestSize);
    std::memset(audio, audioByte, Song::digestSize);
    song->setCustomField(SongCustomField::fileDigest, file);
    song->setCustomField(SongCustomField::audioDigest, audio);
}

// The pointer and the flag are set together because the lookup code and the tests use both. The
// song must not have a fingerprint yet: an older one would be overwritten here without being
// deleted.
void giveFingerprint(Song* song, int16_t first) {
    song->fingerprint = new Fingerprint();
    song->fingerprint->print[0][0] = first;
    song->flags |= songHasFingerprint;
}

// One remaining digest is enough for true. EXPECT_FALSE on this therefore proves that both are
// gone, while EXPECT_TRUE only proves that at least one is left.
bool hasDigests(const Song* song) {
    return song->getCustomField(SongCustomField::fileDigest) != nullptr ||
           song->getCustomField(SongCustomField::audioDigest) != nullptr;
}

// The batch limits are global and some answers change them, so they are set to 10 both before and
// after a test; otherwise the limit learned in one test would carry over into the next. The
// transport is pointed at the fake again for the same reason, as one test sets a proxy.
class SongLookup : public ::testing::Test {
protected:
    void SetUp() override {
        fake.pointTransportHere();
        // The fake reads each request as the service would, so a request
        // of the wrong shape leaves it waiting and the lookup failing.
        for (const std::string& name : {nameRequest, fpRequest, shaRequest, submitRequest})
            fake.setPayloadReader(name, [](DataInput& in) {
                // The reader starts at the song count because the class name and the version byte
                // stand before the payload. It throws the songs away; its purpose is to consume as
                // many bytes as a well-formed request has.
                int32_t count = in.readInt();
                for (int32_t i = 0; i < count && !in.failed; ++i) readSentSong(in);
            });
        fake.setPayloadReader(puidRequest, [](DataInput& in) {
            int32_t count = in.readInt();
            // An identifier lookup sends bare 16-byte identifiers with no presence flags or
            // lengths between them.
            for (int32_t i = 0; i < count && !in.failed; ++i) readBytes(in, 16);
        });
        fake.setPayloadReader(cdRequest, [](DataInput& in) { readMessageText(in); });
        MaxNameLookups = 10;
        MaxFPLookups = 10;
    }
    void TearDown() override {
        fake.pointTransportHere();
        MaxNameLookups = 10;
        MaxFPLookups = 10;
    }

    // For tests that make a single exchange. EXPECT is used because the ASSERT macros return
    // without a value and cannot stand in a function that returns one. The check for an empty list
    // is therefore needed before requests[0]; the default result has count -1 and no songs.
    SentRequest onlyRequest() {
        auto requests = fake.requests();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.empty()) return {};
        SentRequest request = parseSongRequest(requests[0].message);
        EXPECT_TRUE(request.complete);
        return request;
    }

    // Collects the requests of the whole test, so after several lookups requests()[i] is the
    // message of the exchange number i, counted from 0.
    FakeLookupService fake;
    Library library;
};

// ---- the song description of a request ----

TEST_F(SongLookup, BareSongGoesStraightFromPresenceFlagsToTrack) {
    Song* song = library.addSong(L"noextension", L"Title");
    song->year = 1999;
    song->track = 7;
    song->seconds = 321;
    // An answer with no records is a valid one: the lookup succeeds and leaves the song as it was,
    // which is what a test wants when it only looks at the request.
    replySongs(fake, {});
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, nameLookup, nullptr));

    // The message is built by hand and not with the readers above, so an error shared by
    // readSentSong and the real writer could not hide here. The 10 is the version of the request
    // and the 4 that of the song description inside it.
    BufferDataOutput expected;
    expected.writeUTF(nameRequest.c_str());
    expected.writeUnsignedByte(10);
    expected.writeInt(1);
    expected.writeUnsignedByte(4);
    expected.writeShort(1999);
    expected.writeUnsignedByte(0);  // nothing optional
    expected.writeShort(7);
    expected.writeUTF(L"Title");
    expected.writeUTF(L"");  // no artist, album or genre
    expected.writeUTF(L"");
    expected.writeUTF(L"");
    expected.writeInt(321);
    // The two last flags say that neither a fingerprint nor values follow, so the message ends
    // after them.
    expected.writeBoolean(false);
    expected.writeBoolean(false);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(qwtest::hex(requests[0].message), qwtest::hex(expected.getBytes()));
}

TEST_F(SongLookup, FullSongSendsEveryOptionalFieldInOrder) {
    // The name has two dots on purpose, so that taking the text after the first one would give
    // b.mp3 and fail.
    Song* song = library.addSong(L"a.b.mp3", L"Song");
    song->artist = library.addArtist(L"Main");
    song->album = library.addAlbum(L"Record");
    song->genre = library.addGenre(L"Jazz");
    song->setCustomField(SongCustomField::composer, library.addArtist(L"Composer"));
    song->setCustomField(SongCustomField::conductor, library.addArtist(L"Conductor"));
    song->setCustomField(SongCustomField::lyricist, library.addArtist(L"Lyricist"));
    song->setCustomField(SongCustomField::orchestra, library.addArtist(L"Orchestra"));
    giveDigests(song, 0xAA, 0xBB);
    song->flags |= songHasPUID;
    std::memset(song->puid, 0xCC, sizeof song->puid);
    giveFingerprint(song, 1234);
    setValues(song, 100);
    // The song now has everything a description can carry. That the fingerprint and the values are
    // still missing from the request shows that the kind of lookup decides about them, not the
    // state of the song.
    song->flags |= songProcessed;

    replySongs(fake, {});
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, digestLookup, nullptr));
    SentRequest request = onlyRequest();
    EXPECT_EQ(request.className, shaRequest);
    EXPECT_EQ(request.version, 10);
    ASSERT_EQ(request.songs.size(), 1u);
    const SentSong& sent = request.songs[0];
    // All eight presence bits: the four people and groups, the two digests, the extension and the
    // identifier.
    EXPECT_EQ(sent.presence, 0xFF);
    EXPECT_EQ(sent.composer, L"Composer");
    EXPECT_EQ(sent.conductor, L"Conductor");
    EXPECT_EQ(sent.lyricist, L"Lyricist");
    EXPECT_EQ(sent.orchestra, L"Orchestra");
    EXPECT_EQ(sent.fileDigest, std::vector<uint8_t>(20, 0xAA));
    EXPECT_EQ(sent.audioDigest, std::vector<uint8_t>(20, 0xBB));
    EXPECT_EQ(sent.extension, L"mp3");  // after the last dot
    EXPECT_EQ(sent.puid, std::vector<uint8_t>(16, 0xCC));
    EXPECT_EQ(sent.artist, L"Main");
    EXPECT_EQ(sent.album, L"Record");
    EXPECT_EQ(sent.genre, L"Jazz");
    // A digest lookup sends neither the fingerprint nor the values.
    EXPECT_FALSE(sent.hasFingerprint);
    EXPECT_FALSE(sent.processed);
}

TEST_F(SongLookup, BatchesSendFingerprintsOnlyForFingerprintLookups) {
    Song* song = library.addSong(L"x.ogg", L"X");
    giveFingerprint(song, 4321);
    setValues(song, 5);
    song->flags |= songProcessed;

    // Empty answers leave the song unchanged, so the three lookups start from the same state and
    // differ only in their kind.
    for (int i = 0; i < 3; ++i) replySongs(fake, {});
    for (int kind : {nameLookup, fingerprintLookup, digestLookup})
        ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, kind, nullptr)) << kind;

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string classes[] = {nameRequest, fpRequest, shaRequest};
    for (size_t i = 0; i < 3; ++i) {
        SentRequest request = parseSongRequest(requests[i].message);
        EXPECT_TRUE(request.complete);
        EXPECT_EQ(request.className, classes[i]);
        ASSERT_EQ(request.songs.size(), 1u);
        EXPECT_EQ(request.songs[0].hasFingerprint, i == 1);
        if (i == 1) {
            EXPECT_EQ(request.songs[0].fingerprintVersion, 1);
            EXPECT_EQ(request.songs[0].firstPrintValue, 4321);
        }
        EXPECT_FALSE(request.songs[0].processed);
    }
}

TEST_F(SongLookup, OtherKindsSendNothing) {
    Song* song = library.addSong(L"x.mp3", L"X");
    // No reply is queued for these calls: an unknown kind has to be turned down before anything is
    // sent, as the empty request list confirms.
    for (int kind : {0, 4, -1}) EXPECT_FALSE(doMultipleLookups(&library.engine, {song}, kind, nullptr));
    EXPECT_TRUE(fake.requests().empty());
}

// ---- applying the answer ----

TEST_F(SongLookup, NameLookupTakesValuesButNotIdentifiers) {
    // Guards the rule that a match by name is too weak to identify a song. The answer offers
    // number 555 and an identifier, yet the song keeps 77 and gets no identifier, while the values
    // are taken and the pending name check is cleared.
    Song* first = library.addSong(L"1.mp3", L"One");
    Song* second = library.addSong(L"2.mp3", L"Two");
    first->flags |= songCheckName;
    first->serviceId = 77;
    Record answer = finalValues(10);
    answer.serviceId = 555;
    answer.withPUID = true;
    answer.puidByte = 0x42;
    replySongs(fake, {answer, tentativeValues(300)});

    ASSERT_TRUE(doMultipleLookups(&library.engine, {first, second}, nameLookup, nullptr));
    EXPECT_EQ(first->serviceId, 77);
    EXPECT_EQ(first->flags & songHasPUID, 0u);
    EXPECT_EQ(first->puid[0], 0);
    EXPECT_EQ(first->flags & songCheckName, 0u);
    EXPECT_EQ(first->values[0], 10);
    // The first value is 10, so the last of the 35 is 10 + 34 = 44; a row shifted by one place
    // would show here.
    EXPECT_EQ(first->values[34], 44);
    EXPECT_EQ(first->flags & (songProcessed | songHasData | songWriteTags),
              uint32_t{songProcessed | songHasData | songWriteTags});
    // The second record to the second song: tentative values.
    EXPECT_EQ(second->values[0], 300);
    EXPECT_EQ(second->flags & (songProcessed | songHasData | songWriteTags), uint32_t{songHasData | songWriteTags});
    EXPECT_TRUE(library.engine.dirty);
    EXPECT_NE(library.engine.contentId, 0);
}

// Runs one step of the scheduler against a reply that is held back, to show two things: the engine
// lock is free while the request is under way, and the answer is not applied to a song that was
// removed in the meantime.
TEST_F(SongLookup, ASchedulingStepWaitsForItsLookupWithoutTheEngineLock) {
    workertest::FreshScheduler state;
    useServer = true;  // a fresh scheduler's settings leave the service off
    Song* kept = library.addSong(L"1.mp3", L"One");
    Song* removed = library.addSong(L"2.mp3", L"Two");
    state.nameLookups = {removed, kept};  // taken from the back: kept is asked first
    // Puts housekeeping well into the future so that it does not come due during the step.
    state.nextHousekeeping = Quillwater::currentTime() + 3600;
    replySongs(fake, {finalValues(10), finalValues(20)});
    // The hold has to be in place before the stepping thread starts, or the answer could arrive
    // before the test has removed the song.
    fake.hold();
    WorkerThread worker(1, &library.engine, 0, nullptr);
    // getJob blocks until the reply is released, so it needs a thread of its own. The unique_ptr
    // deletes whatever job comes back.
    std::thread stepping([&] { std::unique_ptr<Job> job(getJob(worker, nullptr, &library.engine)); });
    // From here on the request is known to be out, so the lock attempt below falls inside the
    // exchange and not before it.
    fake.waitForRequests(1);

    // While the request waits, another thread takes the lock and a song leaves the library.
    bool taken = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Tries with a time limit instead of waiting for the lock. If the step held it across the
    // exchange, a plain lock would never return, because the release that ends the exchange comes
    // only afterwards.
    while (!(taken = innerLock.tryLock()) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // This is an EXPECT because a return at this point would destroy a thread that has not been
    // joined, which ends the whole program. The release and the join below have to be reached in
    // either case.
    EXPECT_TRUE(taken) << "the engine lock was held across the exchange";
    if (taken) {
        // The removal happens under the lock. The test reads the song again afterwards, so it
        // relies on the removal not deleting the object.
        jobRemoveSong(removed);
        innerLock.unlock();
    }
    fake.release();
    stepping.join();
    // Reading the songs is safe from here, after the join. The first record belongs to kept, which
    // was asked first; the second, with 20, had the removed song as its target and must be
    // dropped.
    EXPECT_EQ(kept->values[0], 10);
    EXPECT_EQ(removed->values[0], 0) << "the reply reached a song that left the library";
}

struct ApplyCase {
    const char* name;
    int kind;
    bool tentative;  // the song has values, not processed
    Record record;
    bool valuesTaken;
    // Every bit in flagsSet must be on and every bit in flagsClear off after the lookup. Zero
    // demands nothing, and a flag in neither mask is not checked.
    uint32_t flagsSet;
    uint32_t flagsClear;
};

class ApplyRecord : public SongLookup, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyRecord, ToSong) {
    const ApplyCase& c = GetParam();
    Song* song = library.addSong(L"s.mp3", L"S");
    if (c.tentative) setValues(song, 1000);
    replySongs(fake, {c.record});
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, c.kind, nullptr));
    // Three outcomes are possible: the first value of the record when it was taken, 1000 when the
    // song kept its own values, and 0 when it had none and got none.
    EXPECT_EQ(song->values[0], c.valuesTaken ? c.record.firstValue : (c.tentative ? 1000 : 0));
    EXPECT_EQ(song->flags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(song->flags & c.flagsClear, 0u);
}

Record finalFlagWithoutValues() {
    Record record;
    record.flags = 0x1;
    return record;
}

// The cases cross what the song has with what the record offers, using different kinds of lookup
// along the way. In those where nothing is taken, songWriteTags must stay off too, so that no file
// is rewritten without new values. The names become part of the test names, so they must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    SongLookup, ApplyRecord,
    ::testing::Values(
        // Tentative values give way only to final ones, which make the song processed.
        ApplyCase{"TentativeTakesFinal", nameLookup, true, finalValues(7), true,
                  songProcessed | songHasData | songWriteTags, 0},
        ApplyCase{"TentativeKeepsOwnOverTentative", nameLookup, true, tentativeValues(7), false, songHasData,
                  songProcessed | songWriteTags},
        // A final record without values has nothing to give.
        ApplyCase{"TentativeKeepsOwnOverFinalWithoutValues", digestLookup, true, finalFlagWithoutValues(), false,
                  songHasData, songProcessed | songWriteTags},
        ApplyCase{"EmptyTakesTentative", fingerprintLookup, false, tentativeValues(7), true,
                  songHasData | songWriteTags, songProcessed},
        ApplyCase{"EmptyTakesFinal", digestLookup, false, finalValues(7), true,
                  songProcessed | songHasData | songWriteTags, 0},
        ApplyCase{"EmptyIgnoresRecordWithoutValues", nameLookup, false, finalFlagWithoutValues(), false, 0,
                  songProcessed | songHasData | songWriteTags}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

// Both songs get the same record, so the difference comes from the kind of lookup alone: a digest
// match hands over the fingerprint, a fingerprint match only the values.
TEST_F(SongLookup, DigestLookupGivesTheFingerprintFingerprintLookupDoesNot) {
    Song* byDigest = library.addSong(L"d.mp3", L"D");
    Song* byPrint = library.addSong(L"f.mp3", L"F");
    byDigest->flags |= songCheckName;
    Record record = tentativeValues(3);
    record.withFingerprint = true;
    record.printValue = 2024;
    replySongs(fake, {record});
    replySongs(fake, {record});

    ASSERT_TRUE(doMultipleLookups(&library.engine, {byDigest}, digestLookup, nullptr));
    ASSERT_TRUE(doMultipleLookups(&library.engine, {byPrint}, fingerprintLookup, nullptr));
    ASSERT_NE(byDigest->fingerprint, nullptr);
    EXPECT_EQ(byDigest->fingerprint->print[0][0], 2024);
    EXPECT_EQ(byDigest->fingerprint->pitch[0], 9);
    EXPECT_NE(byDigest->flags & songHasFingerprint, 0u);
    EXPECT_EQ(byDigest->flags & songCheckName, 0u);
    EXPECT_EQ(byPrint->fingerprint, nullptr);
    EXPECT_EQ(byPrint->flags & songHasFingerprint, 0u);
    EXPECT_EQ(byPrint->values[0], 3);
}

// The song's own fingerprint starts with 11 and the offered one with 2024, so the first number
// tells which of them survived.
TEST_F(SongLookup, DigestLookupKeepsAFingerprintTheSongHas) {
    Song* song = library.addSong(L"d.mp3", L"D");
    giveFingerprint(song, 11);
    Record record = tentativeValues(3);
    record.withFingerprint = true;
    record.printValue = 2024;
    replySongs(fake, {record});
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, digestLookup, nullptr));
    EXPECT_EQ(song->fingerprint->print[0][0], 11);
}

TEST_F(SongLookup, IdentifiedSongForgetsItsDigests) {
    Song* known = library.addSong(L"k.mp3", L"K");
    Song* unknown = library.addSong(L"u.mp3", L"U");
    giveDigests(known, 1, 2);
    giveDigests(unknown, 3, 4);
    // This record has an identity but no values, which shows that identification does not depend
    // on values being sent. The digests have then done their work and are dropped.
    Record identified;
    identified.serviceId = 9001;
    identified.withPUID = true;
    identified.puidByte = 0x5A;
    replySongs(fake, {identified, Record{}});

    ASSERT_TRUE(doMultipleLookups(&library.engine, {known, unknown}, digestLookup, nullptr));
    EXPECT_EQ(known->serviceId, 9001);
    EXPECT_NE(known->flags & songHasPUID, 0u);
    EXPECT_EQ(known->puid[15], 0x5A);
    EXPECT_NE(known->flags & songIdentifiedByDigest, 0u);
    EXPECT_FALSE(hasDigests(known));
    EXPECT_TRUE(library.engine.dirty);
    // Not identified: the digests wait for the analysis.
    EXPECT_EQ(unknown->serviceId, 0);
    EXPECT_EQ(unknown->flags & songIdentifiedByDigest, 0u);
    EXPECT_TRUE(hasDigests(unknown));
}

// The answer offers final values starting at 900, but a processed song keeps its 50. What changes
// is the bookkeeping alone, and the library still counts as changed because the song lost a flag
// and its digests.
TEST_F(SongLookup, ProcessedSongOnlyLosesNeedsWorkAndDigests) {
    Song* song = library.addSong(L"p.mp3", L"P");
    setValues(song, 50);
    song->flags |= songProcessed | songNeedsWork;
    giveDigests(song, 1, 2);
    replySongs(fake, {finalValues(900)});
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, nameLookup, nullptr));
    EXPECT_EQ(song->values[0], 50);
    EXPECT_EQ(song->flags & songNeedsWork, 0u);
    EXPECT_FALSE(hasDigests(song));
    EXPECT_EQ(song->flags & songWriteTags, 0u);
    EXPECT_TRUE(library.engine.dirty);
}

// The reader reports 0 for a number that the record lacks, and a fingerprint lookup copies it over
// the song's 12. A name lookup would have left the 12 alone, as it takes no identifiers.
TEST_F(SongLookup, VersionOneRecordHasNoServiceNumber) {
    Song* song = library.addSong(L"v.mp3", L"V");
    song->serviceId = 12;
    Record old = tentativeValues(1);
    old.version = 1;
    replySongs(fake, {old}, 1);
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, fingerprintLookup, nullptr));
    EXPECT_EQ(song->serviceId, 0);
    EXPECT_EQ(song->values[0], 1);
}

// ---- the head of the answer ----

TEST_F(SongLookup, BatchSizeOfTheAnswerSetsTheLookupSetting) {
    // A positive size in the answer becomes the limit for the kind of lookup that was made, and
    // the other limit stays put. Zero and negative sizes are ignored, so 25 and 33 survive the
    // answers with 0 and -4. Version 4 is the oldest one that carries a size.
    Song* song = library.addSong(L"b.mp3", L"B");
    replySongs(fake, {}, 4, 25);
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, fingerprintLookup, nullptr));
    EXPECT_EQ(MaxFPLookups.load(), 25);
    EXPECT_EQ(MaxNameLookups.load(), 10);

    replySongs(fake, {}, 4, 0);
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, fingerprintLookup, nullptr));
    EXPECT_EQ(MaxFPLookups.load(), 25);

    replySongs(fake, {}, 6, 33);
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, nameLookup, nullptr));
    EXPECT_EQ(MaxNameLookups.load(), 33);
    EXPECT_EQ(MaxFPLookups.load(), 25);

    replySongs(fake, {}, 5, -4);
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, nameLookup, nullptr));
    EXPECT_EQ(MaxNameLookups.load(), 33);
}

// The eight bytes of the long come before the record count. A reader that expects them wrongly, or
// overlooks them, takes the count from the wrong place, so the values 21, 22 and 23 arrive only if
// the rule for version and kind of exchange is right.
TEST_F(SongLookup, VersionOneAnswersCarryTheLongValueOnlyInBatches) {
    Song* batched = library.addSong(L"b.mp3", L"B");
    Song* single = library.addSong(L"s.mp3", L"S");
    replySongs(fake, {tentativeValues(21)}, 1, 0, true);
    replySongs(fake, {tentativeValues(22)}, 1, 0, false);
    ASSERT_TRUE(doMultipleLookups(&library.engine, {batched}, nameLookup, nullptr));
    talkToServer(&library.engine, single, nullptr);
    EXPECT_EQ(batched->values[0], 21);
    EXPECT_EQ(single->values[0], 22);

    // From version 2 on the single-song answer has it too.
    Song* later = library.addSong(L"l.mp3", L"L");
    replySongs(fake, {tentativeValues(23)}, 2, 0, true);
    talkToServer(&library.engine, later, nullptr);
    EXPECT_EQ(later->values[0], 23);
}

// ---- the single-song exchange ----

TEST_F(SongLookup, SingleSongMessageFollowsWhatTheSongHas) {
    // The cases stand in order of precedence, and the first two also have what a later one looks
    // for: the processed song has a fingerprint, and the song with a fingerprint has digests. The
    // test thus covers which one wins and not just what is sent for a song with a single feature.
    struct Case {
        const char* name;
        void (*prepare)(Song*);
        std::string className;
    };
    const Case cases[] = {
        {"processed", [](Song* s) { setValues(s, 1); s->flags |= songProcessed; giveFingerprint(s, 5); }, submitRequest},
        {"fingerprint", [](Song* s) { giveFingerprint(s, 5); giveDigests(s, 1, 2); }, fpRequest},
        {"digest", [](Song* s) { giveDigests(s, 1, 2); }, shaRequest},
        {"nothing", [](Song*) {}, nameRequest},
    };
    for (const Case& c : cases) {
        Song* song = library.addSong(L"t.mp3", L"T");
        c.prepare(song);
        replySongs(fake, {}, 6);
    }
    // Songs, replies and requests are matched by index alone. This works because the engine starts
    // without songs and the loop above added one song and one reply for each case.
    for (size_t i = 0; i < std::size(cases); ++i) talkToServer(&library.engine, library.engine.songs[i], nullptr);
    EXPECT_EQ(lockState.load(), 10);

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        SentRequest request = parseSongRequest(requests[i].message);
        EXPECT_TRUE(request.complete);
        EXPECT_EQ(request.className, cases[i].className);
        EXPECT_EQ(request.version, 10);
        EXPECT_EQ(request.count, 1);
    }
    // The submission carries the whole analysis: fingerprint and values.
    SentSong submitted = parseSongRequest(requests[0].message).songs.at(0);
    EXPECT_TRUE(submitted.hasFingerprint);
    ASSERT_TRUE(submitted.processed);
    EXPECT_EQ(submitted.values.at(0), 1);
    EXPECT_EQ(submitted.values.at(34), 35);
}

// The song lasts 9 seconds. It is passed over without a request, and songNeedsWork stays set
// because no answer came that could clear it.
TEST_F(SongLookup, ShortProcessedSongIsNeverSubmitted) {
    Song* song = library.addSong(L"short.mp3", L"Short", 9);
    setValues(song, 1);
    song->flags |= songProcessed | songNeedsWork;
    talkToServer(&library.engine, song, nullptr);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_NE(song->flags & songNeedsWork, 0u);
}

TEST_F(SongLookup, SingleSongIdentifiedMarksTheLibraryChanged) {
    Song* song = library.addSong(L"i.mp3", L"I");
    giveFingerprint(song, 3);
    // A service number without values is enough to mark the library as changed. In version 3 the
    // head is just the long, so this answer has no batch size.
    Record record;
    record.serviceId = 31337;
    replySongs(fake, {record}, 3);
    talkToServer(&library.engine, song, nullptr);
    EXPECT_EQ(song->serviceId, 31337);
    EXPECT_TRUE(library.engine.dirty);
}

// The song is already processed, so this exchange is a submission. Its answer identifies the song
// much as a digest lookup does, and ends the pending work as well.
TEST_F(SongLookup, SubmissionAnswerClearsNeedsWork) {
    Song* song = library.addSong(L"sub.mp3", L"Sub");
    setValues(song, 1);
    song->flags |= songProcessed | songNeedsWork;
    giveDigests(song, 1, 2);
    Record record;
    record.serviceId = 5;
    replySongs(fake, {record}, 6);
    talkToServer(&library.engine, song, nullptr);
    EXPECT_EQ(song->serviceId, 5);
    EXPECT_NE(song->flags & songIdentifiedByDigest, 0u);
    EXPECT_EQ(song->flags & songNeedsWork, 0u);
    EXPECT_FALSE(hasDigests(song));
}

// The answer holds two records for one song. The second is final and would set songProcessed and
// replace 40 by 80, so both checks fail if it is applied.
TEST_F(SongLookup, SingleSongTakesOnlyOneRecord) {
    Song* song = library.addSong(L"one.mp3", L"One");
    replySongs(fake, {tentativeValues(40), finalValues(80)}, 6);
    talkToServer(&library.engine, song, nullptr);
    EXPECT_EQ(song->values[0], 40);
    EXPECT_EQ(song->flags & songProcessed, 0u);
}

TEST_F(SongLookup, LookupsWorkThroughTheWebGatewayToo) {
    // Must come before the lookup, since it decides how the request travels. The message inside is
    // the same as on a direct connection, so parseSongRequest reads it unchanged.
    setProxy(L"127.0.0.1", fake.gatewayPort());
    Song* song = library.addSong(L"g.mp3", L"G");
    replySongs(fake, {finalValues(61)});
    ASSERT_TRUE(doMultipleLookups(&library.engine, {song}, nameLookup, nullptr));
    EXPECT_EQ(song->values[0], 61);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, qwtest::FakeMode::gateway);
    EXPECT_TRUE(parseSongRequest(requests[0].message).complete);
}

// ---- failures ----

class SongLookupFailure : public SongLookup {
protected:
    // Two songs; the answer's first record, when applied, gives the first
    // song the values 500...
    void SetUp() override {
        // The base version has to run first: it connects the transport to the fake and resets the
        // batch limits.
        SongLookup::SetUp();
        first = library.addSong(L"1.mp3", L"One");
        second = library.addSong(L"2.mp3", L"Two");
    }
    // The batch has two songs, so the first two records of an answer have a target and a third has
    // none.
    bool lookup() { return doMultipleLookups(&library.engine, {first, second}, nameLookup, nullptr); }

    Song* first = nullptr;
    Song* second = nullptr;
};

TEST_F(SongLookupFailure, NoAnswerChangesNothing) {
    fake.reply(FakeReply::closeConnection());
    fake.reply(FakeReply::closeConnection());  // the gateway's turn after the roll-over
    EXPECT_FALSE(lookup());
    EXPECT_FALSE(first->hasData());
    EXPECT_FALSE(library.engine.dirty);
}

// Three ways to get a readable message that is no song response: an error, the response class of
// another request, and an error in a version that is not known.
TEST_F(SongLookupFailure, ErrorReplyAndStrangeClassesFail) {
    fake.replyError(3, "Service down for maintenance", 0);
    EXPECT_FALSE(lookup());
    fake.replyMessage("music.cpp.server.ArtistResponse", 4, [](DataOutput& out) { out.writeInt(0); });
    EXPECT_FALSE(lookup());
    // An error reply of an unknown version.
    fake.reply(FakeReply::message(FakeLookupService::message("music.cpp.server.ErrorResponse", 2)));
    EXPECT_FALSE(lookup());
    EXPECT_FALSE(first->hasData());
    EXPECT_FALSE(library.engine.dirty);
    // One request for each lookup: a reply that was received but refused is not asked for again,
    // unlike a connection that closed without an answer.
    EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(SongLookupFailure, UnknownResponseVersionsFail) {
    // The two versions lie just outside the accepted range of 1 to 6. The payload is a valid one
    // for version 6, so nothing but the version number can make the lookup fail.
    for (int version : {0, 7}) {
        fake.replyMessage(songResponse, version, [](DataOutput& out) {
            writeHead(out, 6, 0, true);
            out.writeInt(1);
            writeRecord(out, finalValues(500));
        });
        EXPECT_FALSE(lookup()) << version;
    }
    EXPECT_FALSE(first->hasData());
}

// Records are applied one at a time as they are read. The second has an unknown version, which
// makes the lookup fail, but the first is already in its song and is not taken back, so the
// library has to be marked as changed.
TEST_F(SongLookupFailure, BadRecordKeepsEarlierOnes) {
    Record bad = finalValues(700);
    bad.version = 4;
    replySongs(fake, {finalValues(500), bad});
    EXPECT_FALSE(lookup());
    EXPECT_EQ(first->values[0], 500);
    EXPECT_FALSE(second->hasData());
    EXPECT_TRUE(library.engine.dirty);
}

// The records that have a song are applied before the surplus one is noticed, so both songs have
// new values although the lookup reports failure.
TEST_F(SongLookupFailure, MoreRecordsThanSongsStopAtTheBatch) {
    replySongs(fake, {finalValues(500), finalValues(600), finalValues(700)});
    EXPECT_FALSE(lookup());
    EXPECT_EQ(first->values[0], 500);
    EXPECT_EQ(second->values[0], 600);
}

TEST_F(SongLookupFailure, TruncatedAndHostileAnswersFailCleanly) {
    // Each payload follows a valid class name and version, so the fault lies in the content alone.
    // The same songs serve for all cases, and since none of these answers may change them, one
    // check after the loop covers the whole table.
    struct Case {
        const char* name;
        std::function<void(DataOutput&)> payload;
    };
    const Case cases[] = {
        {"empty", [](DataOutput&) {}},
        {"cut in the head", [](DataOutput& out) { out.writeInt(0); out.writeInt(0); }},
        {"negative count", [](DataOutput& out) { writeHead(out, 6, 0, true); out.writeInt(-1); }},
        {"huge count", [](DataOutput& out) { writeHead(out, 6, 0, true); out.writeInt(0x7FFFFFFF); }},
        {"count beyond the bytes", [](DataOutput& out) {
             writeHead(out, 6, 0, true);
             out.writeInt(2);
             writeRecord(out, Record{});  // 5 bytes: too few for two records
         }},
        {"record cut short", [](DataOutput& out) {
             writeHead(out, 6, 0, true);
             out.writeInt(1);
             out.writeUnsignedByte(3);
             out.writeInt(0);
             out.writeInt(0x2);
             // A record must be complete before it reaches the song: the one value that did arrive
             // must not show up, which is why hasData is expected to stay false.
             out.writeShort(1);  // 1 of 35 values
         }},
        {"fingerprint cut short", [](DataOutput& out) {
             writeHead(out, 6, 0, true);
             out.writeInt(1);
             out.writeUnsignedByte(3);
             out.writeInt(0);
             out.writeInt(0x8);
             // The announced fingerprint breaks off after 200 bytes, and the song must not be left
             // with a half-filled one.
             for (int i = 0; i < 100; ++i) out.writeShort(1);
         }},
    };
    for (const Case& c : cases) {
        fake.replyMessage(songResponse, 6, c.payload);
        EXPECT_FALSE(lookup()) << c.name;
    }
    EXPECT_FALSE(first->hasData());
    EXPECT_EQ(first->fingerprint, nullptr);
    EXPECT_FALSE(library.engine.dirty);
}

// talkToServer gives no result to check, so the test looks at what it leaves behind: no values in
// the song, and lockState at 10 as after a successful exchange.
TEST_F(SongLookupFailure, SingleSongExchangeSurvivesHostileAnswers) {
    fake.replyMessage(songResponse, 6, [](DataOutput& out) { writeHead(out, 6, 0, true); out.writeInt(-7); });
    fake.replyError(1, "No", 0);
    talkToServer(&library.engine, first, nullptr);
    talkToServer(&library.engine, first, nullptr);
    EXPECT_FALSE(first->hasData());
    EXPECT_EQ(lockState.load(), 10);
}

// ---- acoustic-identifier and CD lookups ----

TEST_F(SongLookup, IdentifierLookupAnswersPlaceholders) {
    std::vector<std::array<uint8_t, 16>> identifiers(2);
    identifiers[0].fill(0x11);
    identifiers[1].fill(0x22);
    replySongs(fake, {finalValues(70), Record{}});

    std::vector<std::unique_ptr<MusicData>> results;
    ASSERT_TRUE(doPUIDLookups(identifiers, results, nullptr));
    ASSERT_EQ(results.size(), 2u);
    ASSERT_NE(results[0], nullptr);
    EXPECT_EQ(results[0]->getMusicDataType(), MusicData::placeholderData);
    EXPECT_EQ(results[0]->values[0], 70);
    EXPECT_EQ(results[0]->values[34], 104);
    EXPECT_EQ(results[1], nullptr);

    BufferDataOutput expected;
    expected.writeUTF(puidRequest.c_str());
    expected.writeUnsignedByte(1);
    expected.writeInt(2);
    for (int i = 0; i < 16; ++i) expected.writeUnsignedByte(0x11);
    for (int i = 0; i < 16; ++i) expected.writeUnsignedByte(0x22);
    EXPECT_EQ(qwtest::hex(fake.requests().at(0).message), qwtest::hex(expected.getBytes()));
}

// An error reply adds no results. An answer with two records for one identifier fails as well, but
// the result for the first record stays in the list.
TEST_F(SongLookup, IdentifierLookupFailuresKeepWhatCame) {
    std::vector<std::array<uint8_t, 16>> identifiers(1);
    std::vector<std::unique_ptr<MusicData>> results;

    fake.replyError(2, "Unknown", 0);
    EXPECT_FALSE(doPUIDLookups(identifiers, results, nullptr));
    EXPECT_TRUE(results.empty());

    replySongs(fake, {finalValues(1), finalValues(2)});
    EXPECT_FALSE(doPUIDLookups(identifiers, results, nullptr));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->values[0], 1);
}

// Writes a description as the service would, in any of its versions: 1 starts with the title, 2
// puts the track before it, and 3 and later put the year and the optional fields before the track.
// The chosen presence bits leave out the conductor, the lyricist and the audio digest, so a reader
// also has to skip absent fields.
void writeDescription(DataOutput& out, int version, const std::wstring& title) {
    out.writeUnsignedByte(static_cast<unsigned char>(version));
    if (version >= 3) {
        out.writeShort(1987);
        out.writeUnsignedByte(0x01 | 0x08 | 0x10 | 0x40 | 0x80);
        out.writeUTF(L"Comp");
        out.writeUTF(L"Orch");
        for (int i = 0; i < 20; ++i) out.writeUnsignedByte(0xD1);
        out.writeUTF(L"flac");
        for (int i = 0; i < 16; ++i) out.writeUnsignedByte(0xE2);
    }
    if (version >= 2) out.writeShort(12);
    out.writeUTF(title.c_str());
    out.writeUTF(L"Artist");
    out.writeUTF(L"Album");
    out.writeUTF(L"Genre");
    out.writeInt(245);
    out.writeBoolean(true);  // a fingerprint, read and dropped
    Fingerprint().writeExternal(out);
    out.writeBoolean(true);  // values, read and dropped
    for (int i = 0; i < analysisValueCount; ++i) out.writeShort(1);
}

TEST_F(SongLookup, CDLookupReadsTheDescriptions) {
    // Each description has its own version byte, so a single answer can mix versions 4 and 1. The
    // fingerprint and the values at the end of the first must be consumed in full, or the second
    // would not be found.
    fake.replyMessage(cdResponse, 1, [](DataOutput& out) {
        out.writeInt(2);
        writeDescription(out, 4, L"First");
        writeDescription(out, 1, L"Second");
    });
    std::vector<std::unique_ptr<SongDescription>> descriptions;
    getCDInfo("ABCD1234", descriptions, nullptr);

    ASSERT_EQ(descriptions.size(), 2u);
    const SongDescription& first = *descriptions[0];
    EXPECT_EQ(first.title, L"First");
    EXPECT_EQ(first.year, 1987);
    EXPECT_EQ(first.track, 12);
    EXPECT_EQ(first.composer, L"Comp");
    EXPECT_EQ(first.orchestra, L"Orch");
    EXPECT_TRUE(first.conductor.empty());
    EXPECT_TRUE(first.hasFileDigestValue);
    EXPECT_EQ(first.fileDigest[19], 0xD1);
    EXPECT_FALSE(first.hasAudioDigestValue);
    EXPECT_TRUE(first.hasPUIDValue);
    EXPECT_EQ(first.puid[0], 0xE2);
    EXPECT_EQ(first.seconds, 245);
    const SongDescription& second = *descriptions[1];
    EXPECT_EQ(second.title, L"Second");
    // Version 1 carries neither a track nor a year, so both must stay 0 and not take over 12 and
    // 1987 from the description before.
    EXPECT_EQ(second.track, 0);
    EXPECT_EQ(second.year, 0);
    EXPECT_EQ(second.artist, L"Artist");
    EXPECT_EQ(second.genre, L"Genre");

    BufferDataOutput expected;
    expected.writeUTF(cdRequest.c_str());
    expected.writeUnsignedByte(1);
    expected.writeUTF("ABCD1234");
    EXPECT_EQ(fake.requests().at(0).message, MessageBytes(expected.getBytes()));
}

TEST_F(SongLookup, CDLookupFailuresKeepEarlierDescriptions) {
    std::vector<std::unique_ptr<SongDescription>> descriptions;
    fake.replyMessage(cdResponse, 2, [](DataOutput& out) { out.writeInt(0); });
    getCDInfo("X", descriptions, nullptr);
    EXPECT_TRUE(descriptions.empty());

    // The count promises a million descriptions, but no byte follows.
    fake.replyMessage(cdResponse, 1, [](DataOutput& out) { out.writeInt(1000000); });
    getCDInfo("X", descriptions, nullptr);
    EXPECT_TRUE(descriptions.empty());

    fake.replyMessage(cdResponse, 1, [](DataOutput& out) {
        // The second description has an unknown version, so its length cannot be known and there
        // is no way to find the start of the third. Reading has to stop there, though the third is
        // well formed, and the first one is kept.
        out.writeInt(3);
        writeDescription(out, 2, L"Kept");
        writeDescription(out, 5, L"Unknown version");
        writeDescription(out, 2, L"Never read");
    });
    getCDInfo("X", descriptions, nullptr);
    ASSERT_EQ(descriptions.size(), 1u);
    EXPECT_EQ(descriptions[0]->title, L"Kept");
}

// ---- the records on their own ----

TEST(SongRecords, DescriptionWritesItselfAndReadsBack) {
    SongDescription description;
    // The accented letter checks that the text encoding works both ways, not just for ASCII.
    description.title = L"T\u00e9tel";
    description.artist = L"A";
    description.album = L"B";
    description.genre = L"C";
    description.conductor = L"Cond";
    description.lyricist = L"Lyr";
    description.track = 4;
    description.year = 2001;
    // Too large for 16 bits, so a reader or writer that used a short for the length would not
    // bring 70000 back.
    description.seconds = 70000;
    description.hasAudioDigestValue = true;
    description.audioDigest.fill(0x77);

    BufferDataOutput out;
    description.writeOn(out);
    const std::vector<uint8_t>& bytes = out.getBytes();
    // The version is in byte 0 and the year in bytes 1 and 2, which puts the presence flags in
    // byte 3. Conductor, lyricist and audio digest give 0x02 | 0x04 | 0x20 = 0x26.
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[3], 0x02 | 0x04 | 0x20);  // no extension
    EXPECT_EQ(bytes[bytes.size() - 2], 0);  // no fingerprint, no values
    EXPECT_EQ(bytes[bytes.size() - 1], 0);

    BufferDataInput in(out.getStart(), out.getLength());
    std::unique_ptr<SongDescription> back = SongDescription::readFrom(in);
    // The reader must use up exactly what the writer produced; a field missing on either side
    // would leave bytes over or run short.
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_EQ(back->title, description.title);
    EXPECT_EQ(back->conductor, L"Cond");
    EXPECT_EQ(back->lyricist, L"Lyr");
    EXPECT_TRUE(back->composer.empty());
    EXPECT_EQ(back->track, 4);
    EXPECT_EQ(back->year, 2001);
    EXPECT_EQ(back->seconds, 70000);
    EXPECT_TRUE(back->hasAudioDigestValue);
    EXPECT_EQ(back->audioDigest, description.audioDigest);
    EXPECT_FALSE(back->hasFileDigestValue);
}

// Version 2 starts with an album number that version 1 lacks, so it reads as 0 there. The last
// byte is a lone version 3, which is refused by throwing a string literal; a handler has to catch
// const char* and not an exception class.
TEST(SongRecords, AlbumDescriptionVersions) {
    BufferDataOutput out;
    out.writeUnsignedByte(2);
    out.writeInt(4711);
    out.writeUTF(L"Two");
    out.writeShort(3);
    out.writeShort(1994);
    out.writeUnsignedByte(1);
    out.writeUTF(L"One");
    out.writeShort(-1);
    out.writeShort(0);
    out.writeUnsignedByte(3);

    BufferDataInput in(out.getStart(), out.getLength());
    auto two = AlbumDescription::readFrom(in);
    auto one = AlbumDescription::readFrom(in);
    EXPECT_EQ(two->albumNumber, 4711);
    EXPECT_EQ(two->name, L"Two");
    EXPECT_EQ(two->track, 3);
    EXPECT_EQ(two->year, 1994);
    EXPECT_EQ(one->albumNumber, 0);
    EXPECT_EQ(one->name, L"One");
    EXPECT_EQ(one->track, -1);
    EXPECT_THROW(AlbumDescription::readFrom(in), const char*);
}

// The three records lie back to back in one buffer with nothing between them. If the reader took a
// byte too many or too few from one, the next would start in the wrong place, so the checks on the
// later records also test the lengths of the earlier ones.
TEST(SongRecords, SongDataOfEachVersion) {
    BufferDataOutput out;
    Record v1 = finalValues(1);
    v1.version = 1;
    v1.withPUID = true;  // announced, but version 1 carries none
    Record v2 = tentativeValues(2);
    v2.version = 2;
    v2.serviceId = 22;
    Record v3 = Record{};
    v3.serviceId = 33;
    v3.withPUID = true;
    v3.puidByte = 3;
    v3.withFingerprint = true;
    v3.printValue = -3;
    for (const Record& record : {v1, v2, v3}) writeRecord(out, record);

    BufferDataInput in(out.getStart(), out.getLength());
    auto one = SongData::readFrom(in);
    auto two = SongData::readFrom(in);
    auto three = SongData::readFrom(in);
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_EQ(one->serviceId, 0);
    EXPECT_TRUE(one->isFinal());
    EXPECT_EQ(one->values[34], 35);
    // The flag bit for an identifier was set in the record, but hasPUID has to tell whether the
    // bytes were there, or a caller would use an identifier that never came.
    EXPECT_FALSE(one->hasPUID);
    EXPECT_EQ(two->serviceId, 22);
    EXPECT_FALSE(two->isFinal());
    EXPECT_TRUE(two->hasValues());
    EXPECT_EQ(three->serviceId, 33);
    EXPECT_FALSE(three->hasValues());
    EXPECT_TRUE(three->hasPUID);
    EXPECT_EQ(three->puid[7], 3);
    ASSERT_NE(three->fingerprint, nullptr);
    // The negative number shows that print values are read back as signed shorts.
    EXPECT_EQ(three->fingerprint->print[0][0], -3);
}

}  // namespace
