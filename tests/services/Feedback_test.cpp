// Feedback, tag corrections, update checks and recommendation sources against
// the fake lookup service.
#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <string>

#include "FakeLookupService.h"
#include "foundation/DataStream.h"
#include "library/model/MusicData.h"
#include "library/model/RecommendableSong.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"
#include "library/playlists/StoredMix.h"
#include "services/Feedback.h"
#include "services/NetFeedbackQueue.h"
#include "services/NetService.h"
#include "services/RecommendationSources.h"

using namespace Quillwater;
using qwtest::FakeLookupService;
using qwtest::FakeReply;
using qwtest::FakeRequest;
using qwtest::MessageBytes;

namespace {

// Reads a request from its payload on: what follows the class name and version.
struct Payload : BufferDataInput {
    explicit Payload(const FakeRequest& request)
        : BufferDataInput(request.message.data(), static_cast<int>(request.message.size())) {
        // The name has to be read to move past it, and the array it comes back in is freed at
        // once.
        delete[] readUTF();
        readUnsignedByte();
    }
};

void skipInts(DataInput& in, int count) {
    for (int i = 0; i < count; ++i) in.readInt();
}

class Exchanges : public ::testing::Test {
protected:
    void SetUp() override {
        fake.pointTransportHere();
        // Has to follow pointTransportHere(), which sets autoProxy to true.
        disableAutoProxy();
        setFeedbackSender(nullptr);
        clearFeedback();
        clearCDIdeaSources();
        fake.setPayloadReader("music.cpp.server.FeedbackRequest", [](DataInput& in) {
            int32_t count = in.readInt();
            // The count is the number of bytes that follow. Testing failed stops the loop when the
            // connection ends early; otherwise a large count would go on reading zeros.
            for (int32_t i = 0; i < count && !in.failed; ++i) in.readUnsignedByte();
        });
        // A reader that takes nothing ends the request at its version byte, so the fake answers at
        // once and does not wait for the line to go quiet.
        fake.setPayloadReader("music.cpp.server.UpdateRequest", [](DataInput&) {});
        fake.setPayloadReader("music.cpp.server.MusicSourceRequest", [](DataInput&) {});
        fake.setPayloadReader("music.cpp.server.TagFeedbackRequest", [](DataInput& in) {
            int32_t count = in.readInt();
            for (int32_t i = 0; i < count && !in.failed; ++i) {
                in.readUnsignedByte();
                // Each correction is one byte, two ints and two texts; the order has to match what
                // sendTagCorrections() writes, or the fake loses the end of the message.
                skipInts(in, 2);
                qwtest::readMessageText(in);
                qwtest::readMessageText(in);
            }
        });
    }
    void TearDown() override {
        // Feedback is cleared before the transport is reset, because pointTransportHere() calls
        // disconnect(), which sends whatever is still queued.
        clearFeedback();
        clearCDIdeaSources();
        fake.pointTransportHere();
    }

    FakeLookupService fake;
};

MessageBytes okMessage() {
    return FakeLookupService::message("music.cpp.server.FeedbackResponse", 1);
}

TEST(FeedbackRecords, SongEntriesCarryValuesOnlyWithoutServiceNumber) {
    Song known;
    known.serviceId = 5;
    BufferDataOutput out;
    logSong(out, &known);
    EXPECT_EQ(out.getBytes(), (std::vector<unsigned char>{0, 0, 0, 5}));

    Song unknown;
    unknown.values[0] = -1;
    unknown.values[34] = 0x0102;
    BufferDataOutput second;
    logSong(second, &unknown);
    // Four bytes of service number are followed by 35 values of two bytes each. values[0] starts
    // at byte 4, where -1 gives 0xff, and values[34] at 4 + 2 * 34 = 72, where 0x0102 is written
    // high byte first as 1, 2.
    ASSERT_EQ(second.getLength(), 4 + 70);
    EXPECT_EQ(second.getBytes()[4], 0xff);
    EXPECT_EQ(second.getBytes()[72], 1);
    EXPECT_EQ(second.getBytes()[73], 2);
}

TEST_F(Exchanges, MixWithASeedThatIsNoSongQueuesNothing) {
    Song song;
    VirtualData mood;
    BySongs mix;
    // One seed is a real song, so the empty queue shows that a single unsuitable seed drops the
    // whole record, not just that seed.
    mix.seeds = {&song, &mood};
    logFeedback(mix, &song, true);
    EXPECT_EQ(queuedFeedbackCount(), 0u);
}

TEST_F(Exchanges, QueuedFeedbackGoesOutInOrderAtDisconnect) {
    Song seed;
    seed.serviceId = 7;
    Song judged;
    judged.serviceId = 9;
    BySongs mix;
    mix.seeds = {&seed};
    logFeedback(mix, &judged, true);
    logFeedback(mix, &seed, false);
    ASSERT_EQ(queuedFeedbackCount(), 2u);

    // Set only now because logFeedback() just queues; the requests go out during disconnect(). A
    // responder serves however many there are.
    fake.setResponder([](const FakeRequest&) { return FakeReply::message(okMessage()); });
    disconnect();
    EXPECT_EQ(queuedFeedbackCount(), 0u);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second byte is the last argument of logFeedback(), 1 for true and 0 for false. The
    // four-byte numbers after it are 1 for the single seed, the seed's serviceId 7, and the
    // serviceId of the judged song: 9 first, then 7 because the seed itself is judged.
    const std::vector<unsigned char> expected[] = {{1, 1, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 9},
                                                   {1, 0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 7}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].className, "music.cpp.server.FeedbackRequest");
        EXPECT_EQ(requests[i].version, 1);
        Payload in(requests[i]);
        // The payload opens with the record's length in bytes: 2 single bytes and 3 ints make 14.
        ASSERT_EQ(in.readInt(), 14);
        std::vector<unsigned char> record(14);
        in.read(record.data(), 14);
        EXPECT_EQ(record, expected[i]);
    }
}

TEST_F(Exchanges, TagCorrectionsAreSentAndAcknowledged) {
    fake.replyMessage("music.cpp.server.OKResponse", 2, [](DataOutput& out) {
        out.writeInt(1);
        out.writeLong(2);
    });
    std::vector<TagCorrection> corrections{{11, 3, L"old", L"Ünï"}, {12, 1, L"", L"b"}};
    EXPECT_TRUE(sendTagCorrections(corrections));
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].className, "music.cpp.server.TagFeedbackRequest");
    Payload in(requests[0]);
    EXPECT_EQ(in.readInt(), 2);
    EXPECT_EQ(in.readUnsignedByte(), 1);
    EXPECT_EQ(in.readInt(), 11);
    EXPECT_EQ(in.readInt(), 3);
    EXPECT_EQ(qwtest::readMessageText(in), L"old");
    // The accented letters check that text outside ASCII survives the trip from wide string to
    // message and back.
    EXPECT_EQ(qwtest::readMessageText(in), L"Ünï");
    EXPECT_EQ(in.readUnsignedByte(), 1);
    EXPECT_EQ(in.readInt(), 12);

    // Version 2 was accepted above. Version 3 without a payload must count as a failure, and so
    // must an error reply, even though the request itself arrived both times.
    fake.replyMessage("music.cpp.server.OKResponse", 3);
    EXPECT_FALSE(sendTagCorrections(corrections));
    fake.replyError(1, "no", 0);
    EXPECT_FALSE(sendTagCorrections(corrections));
}

TEST_F(Exchanges, UpdateCheck) {
    fake.replyMessage("music.cpp.server.UpdateResponse", 1, [](DataOutput& out) {
        out.writeUTF("New version");
        // The count is followed by that many entries of an int, a long and a text. Only the texts
        // reach details, joined by a blank line.
        out.writeInt(2);
        out.writeInt(0);
        out.writeLong(0);
        out.writeUTF("first");
        out.writeInt(0);
        out.writeLong(0);
        out.writeUTF("second");
    });
    std::wstring text;
    std::wstring details;
    EXPECT_TRUE(checkForUpdates(nullptr, text, details));
    EXPECT_EQ(text, L"New version");
    EXPECT_EQ(details, L"first\n\nsecond");

    fake.replyMessage("music.cpp.server.UpdateResponse", 1, [](DataOutput& out) {
        out.writeUTF("Up to date");
        out.writeInt(0);
    });
    // Emptied so that the checks below cannot pass on what the first call left behind.
    text.clear();
    details.clear();
    // The result tells whether entries were listed, not whether the exchange worked: a valid reply
    // with a count of 0 gives false but still fills text.
    EXPECT_FALSE(checkForUpdates(nullptr, text, details));
    EXPECT_EQ(text, L"Up to date");
    EXPECT_EQ(details, L"");
}

TEST_F(Exchanges, UpdateCheckRefusesBadReplies) {
    const std::function<void(DataOutput&)> bad[] = {
        // a count far beyond the bytes that follow
        [](DataOutput& out) {
            out.writeUTF("x");
            out.writeInt(0x7fffffff);
        },
        [](DataOutput& out) {
            out.writeUTF("x");
            out.writeInt(-1);
        },
        // cut short inside an entry
        [](DataOutput& out) {
            out.writeUTF("x");
            out.writeInt(1);
            out.writeInt(0);
            out.writeLong(0);
        },
    };
    for (const auto& payloadWriter : bad) {
        fake.replyMessage("music.cpp.server.UpdateResponse", 1, payloadWriter);
        std::wstring text;
        std::wstring details;
        // Only the refusal is pinned down. Whether text already holds the "x" read before the bad
        // count is left open.
        EXPECT_FALSE(checkForUpdates(nullptr, text, details));
    }
    fake.replyMessage("music.cpp.server.UpdateResponse", 2);
    std::wstring text;
    std::wstring details;
    EXPECT_FALSE(checkForUpdates(nullptr, text, details));
    EXPECT_EQ(fake.requests().back().version, 4);
}

TEST_F(Exchanges, RecommendationSourcesAreFetchedOnce) {
    // Looking up a source does not fetch the list: the total of one request further down includes
    // this call.
    EXPECT_EQ(lookupSource(10), nullptr);
    fake.replyMessage("music.cpp.server.MusicSourceResponse", 5, [](DataOutput& out) {
        out.writeUnsignedByte(1);
        // The 70 doubles are 35 averages followed by 35 variances. As each holds its own index,
        // average 34 must be 34 and variance 0 must be 35, which would expose a shift by one.
        for (int i = 0; i < 70; ++i) out.writeDouble(i);
        out.writeInt(2);
        MusicSource(L"Lorvanti", 10, true).writeExternal(out);
        MusicSource(L"Other", 11, false).writeExternal(out);
    });
    ASSERT_TRUE(getCDIdeaSources());
    EXPECT_EQ(fake.requests().at(0).className, "music.cpp.server.MusicSourceRequest");
    EXPECT_EQ(fake.requests().at(0).version, 7);
    EXPECT_DOUBLE_EQ(cdidea_average[34], 34);
    EXPECT_DOUBLE_EQ(cdidea_variance[0], 35);
    ASSERT_NE(lookupSource(11), nullptr);
    EXPECT_EQ(lookupSource(11)->name, L"Other");
    EXPECT_EQ(lookupSource(12), nullptr);

    // Present now: no second request; recommended songs carry the source's name.
    EXPECT_TRUE(getCDIdeaSources());
    EXPECT_EQ(fake.requests().size(), 1u);
    // 10 is the number of the source sent above as "Lorvanti", and the status text is built from
    // that name.
    RecommendableSong song(10);
    EXPECT_EQ(getField(&song, SongFieldId::status, true), L"Lorvanti Recommendation");
}

TEST_F(Exchanges, FailedSourceFetchesAreTriedAgain) {
    // The marker byte must be 5 (the class name's version position).
    fake.replyMessage("music.cpp.server.MusicSourceResponse", 6, [](DataOutput& out) { out.writeUnsignedByte(1); });
    EXPECT_FALSE(getCDIdeaSources());
    EXPECT_FALSE(cdidea_ok);

    // A count the reply cannot hold is refused before anything is read.
    fake.replyMessage("music.cpp.server.MusicSourceResponse", 5, [](DataOutput& out) {
        out.writeUnsignedByte(1);
        for (int i = 0; i < 70; ++i) out.writeDouble(0);
        // 1 << 30 announces over a billion sources with no bytes behind them.
        out.writeInt(1 << 30);
    });
    EXPECT_FALSE(getCDIdeaSources());

    // A source record of an unknown version fails the fetch; the ones before stay.
    fake.replyMessage("music.cpp.server.MusicSourceResponse", 5, [](DataOutput& out) {
        out.writeUnsignedByte(1);
        for (int i = 0; i < 70; ++i) out.writeDouble(0);
        out.writeInt(2);
        MusicSource(L"kept", 1, false).writeExternal(out);
        out.writeUnsignedByte(4);
        out.writeInt(2);
        out.writeUTF("lost");
    });
    EXPECT_FALSE(getCDIdeaSources());
    // Source 1 is found although the fetch as a whole reported failure, so a false result does not
    // mean that the list is empty.
    ASSERT_NE(lookupSource(1), nullptr);
    EXPECT_EQ(lookupSource(2), nullptr);

    fake.replyError(3, "busy", 0);
    EXPECT_FALSE(getCDIdeaSources());
    // Four calls made four requests, so no failure, not even the one that kept a source, was taken
    // as a finished fetch.
    EXPECT_EQ(fake.requests().size(), 4u);
}

TEST(ServiceOperations, MixerIdentifier) {
    EXPECT_EQ(getMixerID(), 20);
}

}  // namespace
