// Mix URLs: made from a stored mix's seeds, and decoded into seeds and a mix
// from the receiving library.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeLookupService.h"
#include "foundation/Encoders.h"
#include "library/cache/AnalysisRecord.h"
#include "library/playlists/StoredMix.h"
#include "mix/MixTestSupport.h"
#include "services/MixURLs.h"
#include "services/NetService.h"

using namespace mixtest;

namespace {

std::string recordText(const std::vector<uint8_t>& record) {
    return base64encode(reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()));
}

// This is the escaped form of the parameter: "+", "/" and "=" from the Base64 text are turned into
// percent codes.
std::string qwdata(const std::vector<uint8_t>& record) {
    return "qwdata=" + URLEncode(recordText(record));
}

// Only the first value differs between records, by 100 for each position, so recordAt(2) has 200
// there and zeros elsewhere.
std::vector<uint8_t> recordAt(int position) {
    int16_t values[analysisValueCount] = {};
    values[0] = static_cast<int16_t>(position * 100);
    return makeAnalysisRecord(false, 0, values, nullptr);
}

}  // namespace

TEST(MixURLs, MadeFromTheSeedsAndStyle) {
    Library library;
    std::vector<Song*> songs = library.line(3);
    BySongs mix;
    mix.seeds = {songs[0], songs[2]};
    mix.style = 3;
    // The data text goes in as it is: a receiver reads "+", "/" and "=" literally.
    const std::string first = "qwdata=" + getDataString(songs[0]);
    const std::string second = "qwdata=" + getDataString(songs[2]);
    EXPECT_EQ(mix.generateTVLURL("mix", false), "tvl://mix?" + first + "&" + second + "&style=3");
    // A playlist URL carries the same seeds but leaves out the style, although the mix has one.
    EXPECT_EQ(mix.generateTVLURL("playlist", false), "tvl://playlist?" + first + "&" + second);

    // Identifiers: every seed needs one.
    for (int i = 0; i < Song::puidSize; ++i) songs[0]->puid[i] = static_cast<uint8_t>(i);
    songs[0]->flags |= songHasPUID;
    // Only the first seed has its identifier so far. One missing identifier empties the whole URL;
    // the seed is not silently left out.
    EXPECT_EQ(mix.generateTVLURL("createMix", true), "");
    songs[2]->flags |= songHasPUID;
    EXPECT_EQ(mix.generateTVLURL("createMix", true), "tvl://createMix?track=" + songs[0]->getPUIDString() +
                                                         "&track=" + songs[2]->getPUIDString() + "&style=3");

    // A seed without analysis data, or no seed at all, gives no URL.
    songs[1]->flags &= ~songHasData;
    // The two earlier seeds are still good, so the empty result is due to the third one alone.
    mix.seeds.push_back(songs[1]);
    EXPECT_EQ(mix.generateTVLURL("mix", false), "");
    mix.seeds.clear();
    EXPECT_EQ(mix.generateTVLURL("mix", false), "");
}

TEST(MixURLs, DecodedIntoAMixOfTheReceivingLibrary) {
    Library library;
    library.line(20);
    BySongs stored;
    // The seed comes from a second library, so no song object is shared with the receiver. The
    // URL's data alone has to lead to the receiver's matching song "s0".
    Library sender;
    std::vector<Song*> seeds = sender.line(1);
    stored.seeds = {seeds[0]};
    stored.style = 20;
    const std::string url = stored.generateTVLURL("mix", false);
    ASSERT_FALSE(url.empty());

    const std::string forms[] = {url, "tvl:" + url.substr(6), url.substr(6)};
    std::vector<std::wstring> first;
    for (const std::string& form : forms) {
        std::vector<Song*> songs;
        ASSERT_TRUE(decodeTVLURL(form, library.engine.get(), songs)) << form;
        ASSERT_EQ(songs.size(), 12u) << form;  // the default size without a client
        EXPECT_EQ(std::wstring(songs[0]->title), L"s0");
        // The first form's titles become the standard that the other forms are compared with.
        if (first.empty()) first = titlesOf(songs);
        EXPECT_EQ(titlesOf(songs), first);
    }
}

TEST(MixURLs, DataWithEveryBase64SignComesBackUnchanged) {
    Library library;
    std::vector<Song*> songs = library.line(1);
    // 0xFF bytes encode as "/", 0xFB 0xEF 0xBE as "++++"; the record's length brings "=" padding.
    for (int i = 0; i < analysisValueCount; ++i) songs[0]->values[i] = static_cast<int16_t>(i % 2 == 0 ? -1 : -1041);
    BySongs mix;
    mix.seeds = {songs[0]};
    const std::string url = mix.generateTVLURL("playlist", false);
    ASSERT_NE(url.find('/', 6), std::string::npos) << url;
    ASSERT_NE(url.find('+'), std::string::npos) << url;
    EXPECT_EQ(url.find('%'), std::string::npos) << url;

    // Plain and escaped forms read back to the same values.
    const std::string value = url.substr(url.find('=') + 1);
    for (const std::string& form : {value, URLEncode(value)}) {
        std::vector<MusicData*> seeds;
        int misses = 0;
        decodeTVLURLParameter("qwdata", form, library.engine.get(), seeds, misses, true);
        ASSERT_EQ(seeds.size(), 1u) << form;
        // The decoder fills the list with objects the caller must free, so the seed gets an owner
        // before the checks.
        std::unique_ptr<MusicData> seed(seeds[0]);
        EXPECT_EQ(misses, 0);
        for (int i = 0; i < analysisValueCount; ++i) EXPECT_EQ(seed->values[i], songs[0]->values[i]) << i;
    }
}

TEST(MixURLs, UnreadableSeedsAreSkipped) {
    Library library;
    library.line(5);
    std::vector<uint8_t> version3 = recordAt(0);
    // The first byte of a record is its version, and this one is not readable.
    version3[0] = 3;
    // One byte more than the 70 of 35 bare 16-bit values, and no valid record either.
    std::vector<uint8_t> bytes71(71, 0);
    struct Case {
        std::string url;
        bool mixed;
    };
    // A bad seed is skipped and not fatal: the row with 71 bytes and a good record still gives a
    // mix. A good seed is not enough by itself, though, as the same record under "playlist" or
    // "share" gives none.
    const Case cases[] = {
        {"mix?" + qwdata(bytes71), false},
        {"mix?" + qwdata(version3), false},
        {"mix?qwdata=!!!", false},
        {"mix?" + qwdata(bytes71) + "&" + qwdata(recordAt(2)), true},
        {"mix?" + qwdata(std::vector<uint8_t>(70, 0)), true},  // bare 35 values
        {"mix?" + recordText(recordAt(1)).insert(0, "qwdata="), true},  // unescaped, as older URLs are
        {"playlist?" + qwdata(recordAt(1)), false},
        {"share?" + qwdata(recordAt(1)), false},
        {"mix?style=3&nothing&other=1", false},
        {"mix?track=not-an-identifier", false},
    };
    for (const Case& c : cases) {
        std::vector<Song*> songs{nullptr};
        EXPECT_EQ(decodeTVLURL(c.url, library.engine.get(), songs), c.mixed) << c.url;
        // The list starts with a single null. After a failure it must be empty or still begin with
        // null, and after a success it must begin with a song.
        EXPECT_EQ(songs.empty() || songs[0] == nullptr, !c.mixed) << c.url;
    }
}

TEST(MixURLs, IdentifiersAreLookedUpAtTheService) {
    qwtest::FakeLookupService fake;
    fake.pointTransportHere();
    disableAutoProxy();
    // The lookup is answered with an error, so the only seed is lost and decoding returns false.
    // What matters here is the request that was sent.
    fake.replyError(2, "Unknown", 0);
    Library library;
    library.line(3);
    std::vector<Song*> songs;
    EXPECT_FALSE(decodeTVLURL("tvl:mix?puid=00112233-4455-6677-8899-aabbccddeeff&style=1", library.engine.get(), songs));
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const qwtest::MessageBytes& message = requests[0].message;
    // Guards the two reads below, which count back from the end of the message.
    ASSERT_GE(message.size(), 16u);
    // The identifier travels as 16 raw bytes at the end of the message, in the order of its text:
    // 00 comes first and ff last.
    EXPECT_EQ(message[message.size() - 16], 0x00);
    EXPECT_EQ(message[message.size() - 1], 0xff);
    fake.pointTransportHere();
}
