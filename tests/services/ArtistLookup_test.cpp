/*
 * Runs artist and genre lookups against a fake service and checks both the requests sent and what
 * the answers change in the library; the last tests walk the graph of related artists without any
 * service. A test first queues replies, or sets a responder, then calls the lookup and can read
 * the recorded artist requests back with parseArtistRequest. writeArtistAnswer lays out a reply
 * for the protocol version it is given. The batch limits and artistIdLookups are global, so the
 * ArtistLookup fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeLookupService.h"
#include "foundation/DataStream.h"
#include "foundation/WideText.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "services/ArtistLookup.h"
#include "services/LookupBatches.h"
#include "services/NetService.h"
#include "services/RelatedArtists.h"
#include "support/LibraryBuilder.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using qwtest::FakeLookupService;
using qwtest::FakeReply;
using qwtest::MessageBytes;
using qwtest::readMessageText;

namespace {

const std::string artistRequest = "music.cpp.server.ArtistRequest";
const std::string artistIdRequest = "music.cpp.server.ArtistIDRequest";
const std::string genreRequest = "music.cpp.server.GenreRequest";
const std::string artistResponse = "music.cpp.server.ArtistResponse";
const std::string genreResponse = "music.cpp.server.GenreResponse";

// An artist request as the service reads it.
struct SentArtists {
    std::string className;
    int version = -1;
    bool byNumber = false;
    std::vector<std::wstring> names;
    std::vector<int32_t> numbers;
    bool complete = false;
};

// Reads a flag, a count and then that many numbers or names. With sent null it consumes the same
// bytes and stores nothing, which is how the fake's payload readers use it. The loop ends at the
// first failed read, so an overlarge count cannot keep it going, and a negative count reads no
// entry.
void readArtistPayload(DataInput& in, SentArtists* sent) {
    bool byNumber = in.readBoolean();
    int32_t count = in.readInt();
    if (sent != nullptr) sent->byNumber = byNumber;
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        if (byNumber) {
            int32_t number = in.readInt();
            if (sent != nullptr) sent->numbers.push_back(number);
        } else {
            std::wstring name = readMessageText(in);
            if (sent != nullptr) sent->names.push_back(name);
        }
    }
}

// A message is the class name, one byte of version and the payload. complete needs both no failed
// read and no byte left over, so it catches a request that is too short as well as one that is too
// long.
SentArtists parseArtistRequest(const MessageBytes& message) {
    BufferDataInput in(message.data(), static_cast<int>(message.size()));
    SentArtists sent;
    std::wstring name = readMessageText(in);
    sent.className.assign(name.begin(), name.end());
    sent.version = in.readUnsignedByte();
    readArtistPayload(in, &sent);
    sent.complete = !in.failed && in.remaining() == 0;
    return sent;
}

// One entry of an artist response.
struct Entry {
    int32_t number = 0;
    int32_t type = 0;
    bool withProfile = false;
    double profileBase = 0;  // values profileBase, profileBase + 1, ...; 42 samples
    std::vector<int32_t> related;
    int32_t coreGenre = 0;
    std::wstring name;
    bool withPUID = false;
    uint8_t puidByte = 0;
};

struct ArtistAnswer {
    int version = 4;
    int32_t coreGenreVersion = 0;
    int32_t batchSize = 0;
    std::vector<Entry> entries;
    int32_t count = -1;  // entries.size() when negative
};

// The layout grows with the version: 2 adds the batch size and one more number, 3 puts the core
// genre version in front and adds relations, core genre and two texts to each entry, 4 adds the
// identifier. A version 4 answer therefore starts with three numbers before the entry count, the
// three zeros that the hand-written artist payloads below begin with.
void writeArtistAnswer(DataOutput& out, const ArtistAnswer& answer) {
    const int version = answer.version;
    if (version >= 3) out.writeInt(answer.coreGenreVersion);
    if (version >= 2) {
        out.writeInt(answer.batchSize);
        out.writeInt(-1);
    }
    out.writeInt(answer.count >= 0 ? answer.count : static_cast<int32_t>(answer.entries.size()));
    for (const Entry& entry : answer.entries) {
        out.writeInt(entry.number);
        out.writeInt(entry.type);
        out.writeBoolean(entry.withProfile);
        if (entry.withProfile) {
            // 35 values and then the sample count: with a base of 0.5 the values run from 0.5 to
            // 34.5, followed by 42.
            for (int i = 0; i < 35; ++i) out.writeDouble(entry.profileBase + i);
            out.writeInt(42);
        }
        if (version >= 3) {
            out.writeInt(static_cast<int32_t>(entry.related.size()));
            for (int32_t number : entry.related) out.writeInt(number);
            out.writeInt(entry.coreGenre);
            out.writeUTF(entry.name.c_str());
            out.writeUTF(L"spare");
        }
        if (version >= 4) {
            out.writeBoolean(entry.withPUID);
            if (entry.withPUID)
                for (int i = 0; i < 16; ++i) out.writeUnsignedByte(entry.puidByte);
        }
    }
}

void replyArtists(FakeLookupService& fake, const ArtistAnswer& answer) {
    // Captures answer by value, so a queued reply keeps its contents when the test changes the
    // answer afterwards, as NameFromServer does.
    fake.replyMessage(artistResponse, answer.version, [=](DataOutput& out) { writeArtistAnswer(out, answer); });
}

class Library {
public:
    Library() : engine(nullptr, false, false) {}
    ~Library() {
        // Freed here whatever the engine does with its service artists.
        for (Artist* artist : engine.serviceArtists) delete artist;
        // Emptied because the engine is destroyed after this body and must not find the deleted
        // pointers.
        engine.serviceArtists.clear();
    }

    Artist* addArtist(const wchar_t* name, int32_t serviceId = 0, std::vector<int32_t> related = {}) {
        Artist* artist = makeArtist(name, serviceId, std::move(related));
        engine.artists.push_back(artist);
        return artist;
    }
    Artist* addServiceArtist(const wchar_t* name, int32_t serviceId, std::vector<int32_t> related = {}) {
        Artist* artist = makeArtist(name, serviceId, std::move(related));
        // The flag and the separate list go together: the artist is not added to engine.artists,
        // so it can be found by number without being one of the library's own.
        artist->flags |= artistServiceOnly;
        engine.serviceArtists.push_back(artist);
        return artist;
    }
    Genre* addGenre(const wchar_t* name) { return qwtest::addGenre(engine, name); }

    Engine engine;

private:
    static Artist* makeArtist(const wchar_t* name, int32_t serviceId, std::vector<int32_t> related) {
        Artist* artist = qwtest::newArtist(name);
        artist->serviceId = serviceId;
        if (!related.empty()) {
            auto* ids = new RelatedArtistIds();
            ids->ids = std::move(related);
            artist->setCustomField(Artist::relatedArtistsField, ids);
        }
        return artist;
    }
};

std::vector<std::wstring> namesOf(const std::vector<Artist*>& artists) {
    std::vector<std::wstring> names;
    for (const Artist* artist : artists) names.emplace_back(artist->name);
    return names;
}

class ArtistLookup : public ::testing::Test {
protected:
    void SetUp() override {
        fake.pointTransportHere();
        fake.setPayloadReader(artistRequest, [](DataInput& in) { readArtistPayload(in, nullptr); });
        fake.setPayloadReader(artistIdRequest, [](DataInput& in) { readArtistPayload(in, nullptr); });
        fake.setPayloadReader(genreRequest, [](DataInput& in) {
            int32_t count = in.readInt();
            for (int32_t i = 0; i < count && !in.failed; ++i) readMessageText(in);
        });
        // Tests look for this 10 to tell that an answer left the batch size alone.
        MaxArtistLookups = 10;
        MaxGenreLookups = 10;
        artistIdLookups.clear();
    }
    void TearDown() override {
        fake.pointTransportHere();
        MaxArtistLookups = 10;
        MaxGenreLookups = 10;
        artistIdLookups.clear();
    }

    FakeLookupService fake;
    Library library;
};

// ---- artists of the library ----

TEST_F(ArtistLookup, ArtistAnswerFillsTheBatch) {
    Artist* first = library.addArtist(L"First");
    Artist* second = library.addArtist(L"Second");
    ArtistAnswer answer;
    answer.batchSize = 17;
    Entry one;
    one.number = 100;
    one.type = 2;
    one.withProfile = true;
    one.profileBase = 0.5;
    one.related = {200, 300};
    one.coreGenre = 6;
    one.name = L"Ignored";
    one.withPUID = true;
    one.puidByte = 0x3C;
    Entry two;
    two.number = 101;
    answer.entries = {one, two};
    replyArtists(fake, answer);

    const int64_t before = currentTime();
    // Entries belong to the artists by position: the first entry fills First, the second fills
    // Second, although neither entry repeats the name asked for.
    talkToServerArtists(&library.engine, {first, second}, nullptr);

    SentArtists sent = parseArtistRequest(fake.requests().at(0).message);
    EXPECT_TRUE(sent.complete);
    EXPECT_EQ(sent.className, artistRequest);
    EXPECT_EQ(sent.version, 4);
    EXPECT_FALSE(sent.byNumber);
    EXPECT_EQ(sent.names, (std::vector<std::wstring>{L"First", L"Second"}));

    EXPECT_EQ(first->serviceId, 100);
    EXPECT_EQ(first->type, 2);
    ASSERT_NE(first->serviceProfile, nullptr);
    EXPECT_EQ(first->serviceProfile[0], 0.5);
    EXPECT_EQ(first->serviceProfile[34], 34.5);
    EXPECT_EQ(first->serviceProfile[35], 42.0);  // the sample count
    EXPECT_EQ(relatedNumbersOf(first), (std::vector<int32_t>{200, 300}));
    EXPECT_EQ(first->coreGenre, 6);
    EXPECT_STREQ(first->name, L"First");
    EXPECT_TRUE(first->hasPUID());
    EXPECT_EQ(first->puid[0], 0x3C);
    EXPECT_GE(first->lookupTime, before);
    EXPECT_EQ(second->serviceId, 101);
    EXPECT_EQ(second->serviceProfile, nullptr);
    EXPECT_FALSE(second->hasPUID());
    EXPECT_EQ(second->lookupTime, first->lookupTime);
    EXPECT_EQ(MaxArtistLookups.load(), 17);
    EXPECT_TRUE(library.engine.dirty);
}

TEST_F(ArtistLookup, VersionOneAnswerLeavesRelationsAndIdentifier) {
    // Relations, identifier and core genre are set first because a version 1 answer has no fields
    // for them, so they must survive. Number and type are in every version and get replaced; the
    // batch size is missing too, so the limit stays 10.
    Artist* artist = library.addArtist(L"Old", 5, {7, 8});
    artist->setHasPUID(true);
    artist->puid[0] = 0x99;
    artist->coreGenre = 3;
    ArtistAnswer answer;
    answer.version = 1;
    Entry entry;
    entry.number = 55;
    entry.type = 1;
    answer.entries = {entry};
    replyArtists(fake, answer);

    talkToServerArtists(&library.engine, {artist}, nullptr);
    EXPECT_EQ(artist->serviceId, 55);
    EXPECT_EQ(artist->type, 1);
    EXPECT_EQ(relatedNumbersOf(artist), (std::vector<int32_t>{7, 8}));
    EXPECT_TRUE(artist->hasPUID());
    EXPECT_EQ(artist->puid[0], 0x99);
    EXPECT_EQ(artist->coreGenre, 3);
    EXPECT_EQ(MaxArtistLookups.load(), 10);
}

TEST_F(ArtistLookup, EmptyEntryRemovesProfileAndRelations) {
    Artist* artist = library.addArtist(L"Fading", 5, {7, 8});
    artist->serviceProfile = new double[Artist::serviceProfileSize]();
    ArtistAnswer answer;
    // Version 3 does carry relations, so an empty list here says that there are none and removes
    // the old ones, unlike a version 1 answer, which says nothing about them.
    answer.version = 3;
    Entry entry;
    entry.number = 5;
    answer.entries = {entry};
    replyArtists(fake, answer);

    talkToServerArtists(&library.engine, {artist}, nullptr);
    EXPECT_EQ(artist->serviceProfile, nullptr);
    EXPECT_EQ(artist->getCustomField(Artist::relatedArtistsField), nullptr);
}

TEST_F(ArtistLookup, NewCoreGenreVersionResetsBeforeTheEntries) {
    Artist* asked = library.addArtist(L"Asked");
    Artist* other = library.addArtist(L"Other");
    Genre* genre = library.addGenre(L"Rock");
    other->coreGenre = 4;
    genre->coreGenre = 4;
    // The answer brings version 2 to a library at 1, so all old core genres are void. They must be
    // cleared before the entries are stored: afterwards, the 9 just received for Asked would be
    // lost too.
    library.engine.coreGenreVersion = 1;
    ArtistAnswer answer;
    answer.coreGenreVersion = 2;
    Entry entry;
    entry.number = 1;
    entry.coreGenre = 9;
    answer.entries = {entry};
    replyArtists(fake, answer);

    talkToServerArtists(&library.engine, {asked}, nullptr);
    EXPECT_EQ(library.engine.coreGenreVersion, 2);
    EXPECT_EQ(asked->coreGenre, 9);
    EXPECT_EQ(other->coreGenre, 0);
    EXPECT_EQ(genre->coreGenre, 0);
}

TEST_F(ArtistLookup, FailedArtistAnswersChangeNothing) {
    Artist* artist = library.addArtist(L"Kept", 12);
    // Queued in order, one reply for each call of the loop: an error, a response of the wrong
    // class and an artist response of version 5, above the 4 that requests carry. None may set
    // lookupTime or mark the engine dirty.
    fake.replyError(1, "Busy", 0);
    fake.replyMessage(genreResponse, 1, [](DataOutput& out) { out.writeInt(0); });
    fake.replyMessage(artistResponse, 5, [](DataOutput& out) { out.writeInt(0); });
    for (int i = 0; i < 3; ++i) talkToServerArtists(&library.engine, {artist}, nullptr);
    EXPECT_EQ(artist->serviceId, 12);
    EXPECT_EQ(artist->lookupTime, 0);
    EXPECT_FALSE(library.engine.dirty);
}

TEST_F(ArtistLookup, HostileArtistAnswersStopCleanly) {
    Artist* first = library.addArtist(L"First");
    Artist* second = library.addArtist(L"Second");

    // More entries than artists: the batch is filled, the rest refused.
    ArtistAnswer tooMany;
    tooMany.entries.resize(3);
    tooMany.entries[0].number = 1;
    tooMany.entries[1].number = 2;
    tooMany.entries[2].number = 3;
    replyArtists(fake, tooMany);
    talkToServerArtists(&library.engine, {first, second}, nullptr);
    EXPECT_EQ(first->serviceId, 1);
    EXPECT_EQ(second->serviceId, 2);
    EXPECT_TRUE(library.engine.dirty);

    struct Case {
        const char* name;
        std::function<void(DataOutput&)> payload;
    };
    const Case cases[] = {
        {"count beyond the bytes", [](DataOutput& out) {
             out.writeInt(0);
             out.writeInt(0);
             out.writeInt(0);
             out.writeInt(1000);
         }},
        {"negative count", [](DataOutput& out) {
             out.writeInt(0);
             out.writeInt(0);
             out.writeInt(0);
             out.writeInt(-2);
         }},
        {"huge related list", [](DataOutput& out) {
             out.writeInt(0);
             out.writeInt(0);
             out.writeInt(0);
             out.writeInt(1);
             out.writeInt(77);  // number
             out.writeInt(0);   // type
             out.writeBoolean(false);
             // 536,870,912 numbers of four bytes take 2,147,483,648 bytes, one more than a signed
             // 32-bit size can hold; only six numbers follow.
             out.writeInt(0x20000000);  // related count
             for (int i = 0; i < 6; ++i) out.writeInt(1);
         }},
        {"profile cut short", [](DataOutput& out) {
             out.writeInt(0);
             out.writeInt(0);
             out.writeInt(0);
             out.writeInt(1);
             out.writeInt(77);
             out.writeInt(0);
             out.writeBoolean(true);
             // 24 bytes of values and 16 of zeros, 40 in all, where a full profile needs 35 * 8 +
             // 4 = 284.
             for (int i = 0; i < 3; ++i) out.writeDouble(1.0);
             for (int i = 0; i < 4; ++i) out.writeInt(0);
         }},
    };
    // The numbers 1 and 2 come from the first answer. Two of the payloads carry 77, which must not
    // appear: an entry that breaks off is not stored in part.
    for (const Case& c : cases) {
        fake.replyMessage(artistResponse, 4, c.payload);
        talkToServerArtists(&library.engine, {first, second}, nullptr);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first->serviceId, 1);
        EXPECT_EQ(first->serviceProfile, nullptr);
        EXPECT_EQ(second->serviceId, 2);
    }
}

// ---- genres ----

TEST_F(ArtistLookup, GenreAnswerFillsTheBatch) {
    Genre* jazz = library.addGenre(L"Jazz");
    Genre* blues = library.addGenre(L"Blues");
    fake.replyMessage(genreResponse, 1, [](DataOutput& out) {
        // Batch size first, then core genre version: the other way round than in an artist answer.
        out.writeInt(4);   // batch size
        out.writeInt(0);   // core genre version, unchanged
        out.writeInt(2);
        out.writeInt(31);
        out.writeInt(3);
        out.writeInt(32);
        out.writeInt(5);
    });
    talkToServerGenres(&library.engine, {jazz, blues}, nullptr);

    BufferDataOutput expected;
    expected.writeUTF(genreRequest.c_str());
    expected.writeUnsignedByte(1);
    expected.writeInt(2);
    expected.writeUTF(L"Jazz");
    expected.writeUTF(L"Blues");
    EXPECT_EQ(qwtest::hex(fake.requests().at(0).message), qwtest::hex(expected.getBytes()));

    EXPECT_EQ(jazz->serviceValue, 31);
    EXPECT_EQ(jazz->coreGenre, 3);
    EXPECT_NE(jazz->lookupTime, 0);
    EXPECT_EQ(blues->serviceValue, 32);
    EXPECT_EQ(blues->coreGenre, 5);
    EXPECT_EQ(MaxGenreLookups.load(), 4);
    EXPECT_TRUE(library.engine.dirty);
}

TEST_F(ArtistLookup, GenreAnswerFailures) {
    Genre* jazz = library.addGenre(L"Jazz");
    // Version 2 is refused whole: neither the 31 nor the batch size 4 is taken over.
    fake.replyMessage(genreResponse, 2, [](DataOutput& out) {
        out.writeInt(4);
        out.writeInt(0);
        out.writeInt(1);
        out.writeInt(31);
        out.writeInt(3);
    });
    fake.replyMessage(genreResponse, 1, [](DataOutput& out) {
        out.writeInt(0);
        out.writeInt(0);
        out.writeInt(3);  // three entries for one genre
        // Writes 40 to 45, three pairs of value and core genre. Jazz takes the first pair, 40 and
        // 41, and the rest have no genre to go to.
        for (int i = 0; i < 6; ++i) out.writeInt(40 + i);
    });
    talkToServerGenres(&library.engine, {jazz}, nullptr);
    EXPECT_EQ(jazz->serviceValue, 0);
    EXPECT_EQ(MaxGenreLookups.load(), 10);
    talkToServerGenres(&library.engine, {jazz}, nullptr);
    EXPECT_EQ(jazz->serviceValue, 40);
    EXPECT_EQ(jazz->coreGenre, 41);
}

// ---- artists by number ----

TEST_F(ArtistLookup, NameFromServer) {
    ArtistAnswer answer;
    Entry entry;
    entry.number = 808;
    entry.name = L"Roland";
    entry.coreGenre = 5;
    answer.entries = {entry};
    answer.batchSize = 12;
    replyArtists(fake, answer);
    // The artist is only asked for its name: the batch size is taken over, but nothing is added to
    // serviceArtists.
    EXPECT_EQ(getNameFromServer(&library.engine, 808, nullptr), L"Roland");
    SentArtists sent = parseArtistRequest(fake.requests().at(0).message);
    EXPECT_EQ(sent.className, artistIdRequest);
    EXPECT_TRUE(sent.byNumber);
    EXPECT_EQ(sent.numbers, std::vector<int32_t>{808});
    EXPECT_EQ(MaxArtistLookups.load(), 12);
    EXPECT_TRUE(library.engine.serviceArtists.empty());

    // Version 2 entries have no name field. The result is empty, as after an error, so the caller
    // cannot tell the two apart.
    answer.version = 2;
    replyArtists(fake, answer);
    EXPECT_EQ(getNameFromServer(&library.engine, 808, nullptr), L"");
    fake.replyError(4, "Unknown artist", 0);
    EXPECT_EQ(getNameFromServer(&library.engine, 808, nullptr), L"");
}

TEST_F(ArtistLookup, LookupListQueuesMissingRelationsAndDropsDuplicates) {
    // Of A's relations, 2 is B, 3 is a service artist and 1 is A itself, so only 4 is queued; B
    // adds 5. Unknown has no number of its own, yet its 6 counts.
    library.addArtist(L"A", 1, {2, 3, 1, 4});
    library.addArtist(L"B", 2, {5, 3});
    library.addArtist(L"Unknown", 0, {6});
    Artist* keep = library.addServiceArtist(L"Three", 3);
    // Dropped because 3 is already taken by the earlier service artist; Also B goes because the
    // library itself has number 2.
    library.addServiceArtist(L"Three again", 3);
    library.addServiceArtist(L"Also B", 2);

    EXPECT_TRUE(getLookupList(&library.engine, nullptr));
    EXPECT_EQ(artistIdLookups, (std::vector<int32_t>{4, 5, 6}));
    ASSERT_EQ(library.engine.serviceArtists.size(), 1u);
    EXPECT_EQ(library.engine.serviceArtists[0], keep);

    // A leftover queue is thrown away, not added to, and false reports that there is nothing to
    // look up.
    artistIdLookups = {99};
    Library empty;
    EXPECT_FALSE(getLookupList(&empty.engine, nullptr));
    EXPECT_TRUE(artistIdLookups.empty());
}

TEST_F(ArtistLookup, RelatedLookupsFetchBatchesFromTheBack) {
    artistIdLookups = {10, 20, 30, 40, 50};
    // Five numbers in batches of two, taken from the end: 50 and 40, 30 and 20, then 10. Each call
    // sends at most one batch and returns whether numbers are left, so the third returns false
    // although its lookup worked.
    MaxArtistLookups = 2;
    fake.setResponder([](const qwtest::FakeRequest& request) {
        SentArtists sent = parseArtistRequest(request.message);
        ArtistAnswer answer;
        for (int32_t number : sent.numbers) {
            Entry entry;
            entry.number = number;
            entry.name = L"Artist " + std::to_wstring(number);
            entry.related = {number + 1};
            answer.entries.push_back(entry);
        }
        // Repeats the size in use, since the answer's batch size replaces MaxArtistLookups and
        // would change the next batch.
        answer.batchSize = 2;
        return FakeReply::message(
            FakeLookupService::message(artistResponse, 4, [&](DataOutput& out) { writeArtistAnswer(out, answer); }));
    });

    EXPECT_TRUE(doRelatedLookups(&library.engine, nullptr));
    EXPECT_TRUE(doRelatedLookups(&library.engine, nullptr));
    EXPECT_FALSE(doRelatedLookups(&library.engine, nullptr));
    EXPECT_FALSE(doRelatedLookups(&library.engine, nullptr));  // nothing left: nothing sent

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(parseArtistRequest(requests[0].message).numbers, (std::vector<int32_t>{50, 40}));
    EXPECT_EQ(parseArtistRequest(requests[1].message).numbers, (std::vector<int32_t>{30, 20}));
    EXPECT_EQ(parseArtistRequest(requests[2].message).numbers, (std::vector<int32_t>{10}));

    const auto& found = library.engine.serviceArtists;
    ASSERT_EQ(found.size(), 5u);
    EXPECT_STREQ(found[0]->name, L"Artist 50");
    EXPECT_EQ(found[0]->serviceId, 50);
    EXPECT_NE(found[0]->flags & artistServiceOnly, 0u);
    EXPECT_NE(found[0]->lookupTime, 0);
    EXPECT_EQ(relatedNumbersOf(found[0]), std::vector<int32_t>{51});
    EXPECT_EQ(found[4]->serviceId, 10);
    EXPECT_TRUE(library.engine.dirty);
}

TEST_F(ArtistLookup, ArtistsByNumberKeepOnlyNamedMatches) {
    ArtistAnswer answer;
    Entry known;
    known.number = 1;
    known.name = L"Known";
    Entry unknown;  // number 0: the service has none
    unknown.name = L"Nobody";
    Entry nameless;
    nameless.number = 3;
    Entry mismatch;
    mismatch.number = 99;
    mismatch.name = L"Wrong";
    Entry after;
    after.number = 5;
    after.name = L"Never read";
    // Entries line up with the numbers asked for. 1 is kept; the entries for 2 and 3 are passed
    // over for lack of a number or a name; 99 in the place of 4 ends the reading, so 5 is lost
    // although it fits. Artists accepted before that point stay.
    answer.entries = {known, unknown, nameless, mismatch, after};
    replyArtists(fake, answer);

    getArtistsFromServer(&library.engine, {1, 2, 3, 4, 5}, nullptr);
    ASSERT_EQ(library.engine.serviceArtists.size(), 1u);
    EXPECT_STREQ(library.engine.serviceArtists[0]->name, L"Known");
    EXPECT_TRUE(library.engine.dirty);
}

TEST_F(ArtistLookup, ArtistsByNumberRefuseMoreEntriesThanAsked) {
    ArtistAnswer answer;
    Entry one;
    one.number = 1;
    one.name = L"One";
    Entry extra;
    extra.number = 0;
    extra.name = L"Extra";
    answer.entries = {one, extra, extra};
    replyArtists(fake, answer);
    getArtistsFromServer(&library.engine, {1}, nullptr);
    ASSERT_EQ(library.engine.serviceArtists.size(), 1u);
    EXPECT_STREQ(library.engine.serviceArtists[0]->name, L"One");
}

// ---- walks over the related-artist graph ----

class RelatedWalk : public ::testing::Test {
protected:
    // a(1) -> b(2), c(3); b -> d(4) (service-only), a; d -> e(5); e -> nothing.
    // twin shares a's number; stray has 3799 and relations.
    void SetUp() override {
        a = library.addArtist(L"a", 1, {2, 3});
        b = library.addArtist(L"b", 2, {4, 1});
        c = library.addArtist(L"c", 3);
        twin = library.addArtist(L"twin", 1);
        e = library.addArtist(L"e", 5);
        // Its relation to b is there so that an empty result can only come from the number
        // unfollowedArtistId.
        stray = library.addArtist(L"stray", unfollowedArtistId, {2});
        d = library.addServiceArtist(L"d", 4, {5});
    }
    std::vector<std::wstring> related(Artist* artist, int depth) {
        std::vector<Artist*> artists;
        getRelatedArtists(&library.engine, artist, depth, artists);
        return namesOf(artists);
    }
    std::vector<int32_t> relatedNumbers(Artist* artist, int depth) {
        std::vector<int32_t> numbers;
        getRelatedArtists(&library.engine, artist, depth, numbers);
        return numbers;
    }

    Library library;
    Artist *a, *b, *c, *d, *e, *twin, *stray;
};

TEST_F(RelatedWalk, ArtistByNumberPrefersTheLibrary) {
    EXPECT_EQ(getArtistByID(&library.engine, 1), a);
    EXPECT_EQ(getArtistByID(&library.engine, 4), d);
    Artist* shadow = library.addServiceArtist(L"shadow", 3);
    EXPECT_EQ(getArtistByID(&library.engine, 3), c);
    EXPECT_NE(shadow, nullptr);
    EXPECT_EQ(getArtistByID(&library.engine, 6), nullptr);
}

TEST_F(RelatedWalk, DepthDecidesHowFarTheWalkGoes) {
    using Names = std::vector<std::wstring>;
    // Depth 0 follows no relation but already finds artists sharing the start's number; a itself
    // is not listed.
    EXPECT_EQ(related(a, 0), Names{L"twin"});
    EXPECT_EQ(related(a, 1), (Names{L"twin", L"b", L"c"}));
    // Through the service-only d to e; d itself is not listed, and b's way
    // back to a lists twin only once.
    EXPECT_EQ(related(a, 3), (Names{L"twin", L"b", L"e", L"c"}));
    EXPECT_TRUE(related(stray, 5).empty());
    // Number 0 means that the service number is not known, so the walk ends at once despite the
    // relation.
    Artist* nobody = library.addArtist(L"nobody", 0, {1});
    EXPECT_TRUE(related(nobody, 5).empty());
}

TEST_F(RelatedWalk, ServiceOnlyArtistsLeaveTheWholeList) {
    // The caller passes d in the list itself; it is removed all the same, so the filter covers
    // what was there before the call.
    std::vector<Artist*> artists = {d, c};
    getRelatedArtists(&library.engine, e, 0, artists);
    EXPECT_EQ(namesOf(artists), std::vector<std::wstring>{L"c"});
}

TEST_F(RelatedWalk, NumbersUpToDepth) {
    using Numbers = std::vector<int32_t>;
    // Numbers, unlike artists, include service-only ones: 4 is d. Here the numbers of one depth
    // come before those of the next, so 4 follows 3 though it is reached through b, the first
    // relation.
    EXPECT_EQ(relatedNumbers(a, 1), (Numbers{1, 2, 3}));
    EXPECT_EQ(relatedNumbers(a, 2), (Numbers{1, 2, 3, 4}));
    EXPECT_EQ(relatedNumbers(a, 3), (Numbers{1, 2, 3, 4, 5}));
    EXPECT_TRUE(relatedNumbers(stray, 3).empty());

    // New numbers go behind the ones the caller passed, in b's own order. b's number 2 is not
    // among them, while a's 1 led the lists above, which started empty.
    Numbers seeded = {7};
    getRelatedArtists(&library.engine, b, 1, seeded);
    EXPECT_EQ(seeded, (Numbers{7, 4, 1}));
}

}  // namespace
