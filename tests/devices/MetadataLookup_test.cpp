// Tag fixes proposed from the lookup service's metadata, against the fake
// service: requests in batches of 50, proposals per field, album choice by
// hits, genre modes and rows the user rejected before.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "library/model/AutoTagEdits.h"
#include "devices/MetadataLookup.h"
#include "devices/TagFeedback.h"
#include "library/EngineTestSupport.h"
#include "services/FakeLookupService.h"
#include "services/NetService.h"
#include "services/SongDescription.h"

using namespace enginetest;
using qwtest::FakeLookupService;
using qwtest::FakeRequest;

namespace {

// Scripts the replies of a fake lookup service, runs the real lookup calls against it and checks
// both what was sent and which rows came back. A test adds songs to the fixture's engine, queues a
// reply built by writeEntries or relies on the default responder, then calls getAutoFixSuggestions
// or lookupAlbumMetadata. The proposals land in the fixture's rows, which describe turns into
// strings so that their order and content are compared at once. The requests recorded by the fake
// are decoded again to check batch sizes and flags.
const char* const responseClass = "music.cpp.server.MetaDataResponse";

class ProgressListener : public qwtest::QuietListener {
public:
    // The short circuit keeps asked at 0 while cancelAfter is negative, so the default never
    // cancels. With cancelAfter 180, the first 180 polls return false and poll 181 and later ones
    // return true.
    bool isCanceled(void*) override { return cancelAfter >= 0 && ++asked > cancelAfter; }
    void updateProgressBar(double percent, void*) override { progress.push_back(percent); }

    int cancelAfter = -1;
    int asked = 0;
    std::vector<double> progress;
};

struct OfferedAlbum {
    std::wstring name;
    int track = 0;
    int year = 0;
    int number = 0;
};

// With present false the entry is written as a single byte, and its description and albums are
// ignored.
struct Entry {
    bool present = true;
    SongDescription description;
    std::vector<OfferedAlbum> albums;
};

// Writes the reply body in wire order: a long, the entry count, then for each entry a presence
// flag, the albums, the description and two ints. The order and widths must match what the lookup
// code reads, as nothing in the stream marks where a field begins.
void writeEntries(DataOutput& out, int version, const std::vector<Entry>& entries) {
    out.writeLong(0);
    out.writeInt(static_cast<int32_t>(entries.size()));
    for (const Entry& entry : entries) {
        out.writeBoolean(entry.present);
        if (!entry.present) continue;
        // The album count exists in version 2 alone; other versions go straight from the presence
        // flag to the description. It is one byte, so an entry can carry at most 255 albums.
        if (version == 2) out.writeUnsignedByte(static_cast<unsigned char>(entry.albums.size()));
        for (const OfferedAlbum& album : version == 2 ? entry.albums : std::vector<OfferedAlbum>{}) {
            out.writeUnsignedByte(2);
            out.writeInt(album.number);
            out.writeUTF(album.name.c_str());
            out.writeShort(static_cast<int16_t>(album.track));
            out.writeShort(static_cast<int16_t>(album.year));
        }
        entry.description.writeExternal(out);
        out.writeInt(0);
        out.writeInt(0);
    }
}

// The number of songs a metadata request asks about.
int songsAsked(const FakeRequest& request) {
    BufferDataInput in(request.message.data(), static_cast<int>(request.message.size()));
    // readUTF hands over an array that the caller must free. The string, the byte and the first
    // int are read just to move the position on to the song count.
    delete[] in.readUTF();
    in.readUnsignedByte();
    in.readInt();
    return in.readInt();
}

int requestFlags(const FakeRequest& request) {
    BufferDataInput in(request.message.data(), static_cast<int>(request.message.size()));
    delete[] in.readUTF();
    in.readUnsignedByte();
    // This is the int that songsAsked skips, directly before the song count.
    return in.readInt();
}

class MetadataLookup : public ::testing::Test {
protected:
    void SetUp() override {
        fake.pointTransportHere();
        disableAutoProxy();
        // Answers each request with one empty entry per song asked about.
        fake.setResponder([](const FakeRequest& request) {
            // Absent entries propose nothing, so tests of batching get valid replies of the right
            // length and no rows.
            std::vector<Entry> entries(static_cast<size_t>(songsAsked(request)), Entry{false, {}, {}});
            return qwtest::FakeReply::message(FakeLookupService::message(
                responseClass, 2, [&](DataOutput& out) { writeEntries(out, 2, entries); }));
        });
    }
    void TearDown() override {
        // The lookup calls append rows allocated on the heap and the fixture owns them, so a test
        // must not delete them itself.
        for (AutoTagsTableRow* row : rows) delete row;
        fake.pointTransportHere();
    }

    Song* song(const std::wstring& title, const std::wstring& artist = L"Artist", const std::wstring& genre = L"Rock") {
        Song* made = addSong(engine, {.fileName = title + L".mp3", .title = title, .artist = artist, .genre = genre});
        // Numbers run from 1 and are unique within a test, which lets a row be traced back to its
        // song through songNumber.
        made->serviceId = ++numbers;
        return made;
    }

    void replyEntries(int version, const std::vector<Entry>& entries) {
        // The entries are captured by value because callers pass temporaries that are gone by the
        // time the request arrives and the lambda runs.
        fake.replyMessage(responseClass, version, [version, entries](DataOutput& out) { writeEntries(out, version, entries); });
    }

    std::vector<std::wstring> describe() const {
        // One string per row in the form field:old>new, so a title change in field 3 reads
        // "3:Two>Deux".
        std::vector<std::wstring> out;
        for (const AutoTagsTableRow* row : rows)
            out.push_back(std::to_wstring(row->field) + L":" + row->oldValue + L">" + row->newValue);
        return out;
    }

    FakeLookupService fake;
    ProgressListener listener;
    // Declared after the listener it points to, so it is destroyed first and the pointer stays
    // valid for its whole life.
    Engine engine{&listener, false, false};
    std::vector<AutoTagsTableRow*> rows;
    int numbers = 0;
};

SongDescription described(const std::wstring& title, const std::wstring& artist, const std::wstring& genre = L"") {
    SongDescription description;
    description.title = title;
    description.artist = artist;
    description.genre = genre;
    return description;
}

}  // namespace

TEST_F(MetadataLookup, SongsGoInRequestsOfFifty) {
    struct Case {
        int songs;
        std::vector<int> requests;
    };
    const Case cases[] = {{49, {49}}, {50, {50}}, {120, {50, 50, 20}}};
    int seen = 0;
    for (const Case& c : cases) {
        std::vector<Song*> songs;
        // The running number continues across the cases, so titles and file names do not repeat in
        // the shared engine.
        for (int i = 0; i < c.songs; ++i) songs.push_back(song(L"s" + std::to_wstring(numbers)));
        listener.progress.clear();
        EXPECT_TRUE(getAutoFixSuggestions(&engine, songs, rows, {}, true, true, nullptr));
        auto requests = fake.requests();
        std::vector<int> sizes;
        // The fake keeps the requests of earlier cases, so counting starts at seen. For 120 songs
        // the new requests ask about 50, 50 and 20.
        for (size_t i = static_cast<size_t>(seen); i < requests.size(); ++i) sizes.push_back(songsAsked(requests[i]));
        seen = static_cast<int>(requests.size());
        EXPECT_EQ(sizes, c.requests) << c.songs;
        ASSERT_FALSE(listener.progress.empty());
        EXPECT_DOUBLE_EQ(listener.progress.back(), 100.0);
        // Progress must reach 100 exactly once, at the very end, and not after each batch.
        EXPECT_EQ(std::count(listener.progress.begin(), listener.progress.end(), 100.0), 1);
    }
}

TEST_F(MetadataLookup, DifferencesBecomeUnselectedRows) {
    Song* a = song(L"Wrong Title", L"The Band", L"Rock");
    Song* b = song(L"Same", L"Band", L"Pop");
    b->year = 1990;
    SongDescription forA = described(L"Right Title", L"Band", L"Rock/Pop");
    forA.composer = L"Comp";
    SongDescription forB = described(L"same", L"Various Artists", L"Pop");
    forB.year = 1991;
    replyEntries(1, {{true, forA, {}}, {true, forB, {}}});
    AutoFixOptions options;
    options.flags = AutoFixOptions::proposeYears;
    // Mode 1 cuts the offered "Rock/Pop" to "Rock", which equals the genre of the first song and
    // so gives no row.
    options.genreMode = 1;
    ASSERT_TRUE(lookupAlbumMetadata(&engine, {a, b}, rows, options, true, true, nullptr));
    EXPECT_EQ(requestFlags(fake.requests().at(0)), 16);
    // "The Band" and "Band" are one sort name; "same" differs only in case;
    // "Various Artists" proposes no artist; the genre keeps its first part.
    EXPECT_EQ(describe(), (std::vector<std::wstring>{L"3:Wrong Title>Right Title", L"14:>Comp", L"5:1990>1991"}));
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(rows[0]->isSelected());
    EXPECT_EQ(rows[0]->file, a->getFull());
    EXPECT_EQ(rows[0]->songNumber, a->serviceId);
}

TEST_F(MetadataLookup, GenreModes) {
    struct Case {
        std::wstring genre;
        int mode;
        std::wstring result;
    };
    // Mode 0 leaves the text alone and mode 1 keeps what precedes the slash. Mode 2 brings both
    // orders of a pair to one form, "Pop/Rock". A genre with nothing before the slash, or with no
    // slash, stays as it is.
    const Case cases[] = {{L"Rock/Pop", 1, L"Rock"},       {L"Rock/Pop", 2, L"Pop/Rock"}, {L"Pop/Rock", 2, L"Pop/Rock"},
                          {L"/Rock", 1, L"/Rock"},         {L"/Rock", 2, L"/Rock"},       {L"Rock/Pop", 0, L"Rock/Pop"},
                          {L"Jazz", 2, L"Jazz"}};
    for (const Case& c : cases) EXPECT_EQ(applyGenreMode(c.genre, c.mode), c.result) << c.genre << c.mode;
}

TEST_F(MetadataLookup, AlbumSharedByTheRequestWins) {
    Song* a = song(L"One");
    Song* b = song(L"Two");
    a->year = 2001;
    const OfferedAlbum shared{L"Shared", 4, 2000, 1};
    const OfferedAlbum onlyA{L"Own", 1, 1990, 9};
    // "Shared" is offered for both songs and "Own" for one, so "Shared" wins 2 to 1 although "Own"
    // comes first in the list of the first song.
    replyEntries(2, {{true, described(L"", L""), {onlyA, shared}}, {true, described(L"", L""), {shared}}});
    AutoFixOptions options;
    options.flags = AutoFixOptions::proposeAlbums | AutoFixOptions::proposeYears | AutoFixOptions::proposeTracks;
    options.yearFromAlbum = 1;
    ASSERT_TRUE(lookupAlbumMetadata(&engine, {a, b}, rows, options, true, true, nullptr));
    EXPECT_EQ(requestFlags(fake.requests().at(0)), 8);
    // Year and track come from the chosen album: 2001 gives way to 2000 and track 1 to 4. The
    // second song has no year yet, so its old value is blank.
    EXPECT_EQ(describe(), (std::vector<std::wstring>{L"0:Album>Shared", L"5:2001>2000", L"4:1>4", L"0:Album>Shared",
                                                     L"5:>2000", L"4:1>4"}));
}

TEST_F(MetadataLookup, AlbumDescriptionsNotWantedAreReadAndDropped) {
    Song* a = song(L"One");
    Song* b = song(L"Two");
    // The unwanted album sits ahead of the second entry in the stream. If its bytes were not
    // consumed, the reader would be out of step and "Deux" would not come out.
    replyEntries(2, {{true, described(L"", L""), {{L"Shared", 4, 2000, 1}}}, {true, described(L"Deux", L""), {}}});
    ASSERT_TRUE(lookupAlbumMetadata(&engine, {a, b}, rows, {}, true, true, nullptr));
    EXPECT_EQ(describe(), (std::vector<std::wstring>{L"3:Two>Deux"}));
}

TEST_F(MetadataLookup, RejectedRowsAreNotOfferedAgain) {
    Song* a = song(L"Old");
    AutoTagsTableRow rejected;
    rejected.field = 3;
    // The stored rejection differs from the new proposal "Old" to "New" in case and in surrounding
    // spaces, yet must still match it.
    rejected.oldValue = L" old ";
    rejected.newValue = L"NEW";
    a->suppress(&rejected);
    replyEntries(1, {{true, described(L"New", L""), {}}});
    ASSERT_TRUE(lookupAlbumMetadata(&engine, {a}, rows, {}, true, true, nullptr));
    EXPECT_TRUE(rows.empty());
}

TEST_F(MetadataLookup, FailedAndBadRepliesStopTheWalk) {
    std::vector<Song*> songs;
    for (int i = 0; i < 120; ++i) songs.push_back(song(L"s" + std::to_wstring(i)));
    fake.replyError(1, "busy", 0);
    EXPECT_FALSE(getAutoFixSuggestions(&engine, songs, rows, {}, true, true, nullptr));
    // 120 songs would need three requests; the error on the first one ends the run, so the other
    // two are never sent.
    EXPECT_EQ(fake.requests().size(), 1u);

    // More entries than songs, an unknown version, a count beyond the bytes.
    Song* one = song(L"one");
    replyEntries(1, {{false, {}, {}}, {false, {}, {}}});
    EXPECT_FALSE(lookupAlbumMetadata(&engine, {one}, rows, {}, true, true, nullptr));
    replyEntries(3, {});
    EXPECT_FALSE(lookupAlbumMetadata(&engine, {one}, rows, {}, true, true, nullptr));
    fake.replyMessage(responseClass, 1, [](DataOutput& out) {
        out.writeLong(0);
        // Announces 1,073,741,824 entries while the message ends right here, so the count cannot
        // be believed without checking it against the remaining bytes.
        out.writeInt(1 << 30);
    });
    EXPECT_FALSE(lookupAlbumMetadata(&engine, {one}, rows, {}, true, true, nullptr));
    // A well-formed reply of another response class must also be refused.
    fake.replyMessage("music.cpp.server.SongResponse", 1);
    EXPECT_FALSE(lookupAlbumMetadata(&engine, {one}, rows, {}, true, true, nullptr));
}

TEST_F(MetadataLookup, CancelStopsBeforeTheNextRequest) {
    std::vector<Song*> songs;
    for (int i = 0; i < 120; ++i) songs.push_back(song(L"s" + std::to_wstring(i)));
    listener.cancelAfter = 120 + 60;  // during the second batch
    EXPECT_FALSE(getAutoFixSuggestions(&engine, songs, rows, {}, true, true, nullptr));
    // The first batch has gone out by the time the listener cancels, and the second must not
    // follow.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(MetadataLookup, ChosenFixesAreReportedAsTagFeedback) {
    fake.replyMessage("music.cpp.server.OKResponse", 1, [](DataOutput& out) { out.writeLong(0); });
    // Lives on the stack and stays out of rows, because TearDown would delete it.
    AutoTagsTableRow row;
    row.songNumber = 77;
    row.field = 5;
    row.oldValue = L"1990";
    row.newValue = L"1991";
    EXPECT_TRUE(sendTagFeedback({&row}, nullptr));
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].className, "music.cpp.server.TagFeedbackRequest");
}

// The first year is better when it is known and earlier than the second. Zero counts as unknown:
// it loses to 1990 and any known year tested beats it. Equal years are not better, so they bring
// no change.
TEST(MetadataYears, BetterYear) {
    EXPECT_TRUE(isBetterYear(1990, 0));
    EXPECT_TRUE(isBetterYear(1990, 1995));
    EXPECT_FALSE(isBetterYear(1995, 1990));
    EXPECT_FALSE(isBetterYear(0, 1990));
    EXPECT_FALSE(isBetterYear(1990, 1990));
}
