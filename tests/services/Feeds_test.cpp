// Feeds against a loopback feed server: keys, downloads, bookkeeping, the
// saved record and the download queue across a save and a read.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Lock.h"
#include "foundation/TinyXml.h"
#include "library/model/Engine.h"
#include "library/cache/LibraryCache.h"
#include "services/DownloadQueue.h"
#include "services/Feed.h"
#include "services/FeedScan.h"
#include "services/WebLinks.h"
#include "support/DownloadQueueSupport.h"
#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"

using namespace Quillwater;

namespace {

// (title, url, feedId, priority) of every queued URL download, front first.
std::vector<std::string> queued() {
    // The queue is a global list that the worker started by initializeDownloadManager also uses,
    // so the walk runs from its head under downloadLock. The snapshot is made of plain strings and
    // can be compared after the lock is gone.
    std::vector<std::string> out;
    LockOn guard(downloadLock, 0, 0);
    for (DownloadAction* a = downloadQueue; a != nullptr; a = a->next) {
        // A null cast means the entry is not a URL download, and it is then taken for a
        // DownloadFeed without a further check. That holds as long as these two kinds are the only
        // ones queued; a third kind needs its own branch here.
        auto* url = dynamic_cast<DownloadURL*>(a);
        if (url == nullptr) out.push_back("scan " + std::to_string(static_cast<DownloadFeed*>(a)->feedId));
        else out.push_back(url->title + " " + url->url + " " + std::to_string(url->feedId) + " " +
                           std::to_string(a->priority));
    }
    return out;
}

// Content-Length is worked out from the body, so a test can pass text of any length: "early" gives
// 5.
std::string ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Titles and links go into the XML unescaped, so callers must not pass "&" or "<" in them. The
// enclosure address is the same for every item, while the tests expect each item's own link in the
// queue, which shows that the link is what gets downloaded. An empty list still gives a
// well-formed channel.
std::string rss(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string text = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Show</title>";
    for (const auto& [title, link] : items)
        text += "<item><title>" + title + "</title><link>" + link +
                "</link><enclosure url=\"http://127.0.0.1/media.mp3\" type=\"audio/mpeg\"/></item>";
    return text + "</channel></rss>";
}

// The download queue and allowPrivateLinks are global to the process, so both are put back before
// and after each test. Otherwise an entry left by one test would show up in the next one's
// queued().
class Feeds : public ::testing::Test {
protected:
    void SetUp() override {
        qwtest::clearDownloadQueue();
        allowPrivateLinks = true;
    }
    void TearDown() override {
        qwtest::clearDownloadQueue();
        allowPrivateLinks = false;
    }
    // The server picks its port at run time, so the address is built from it. The feed is handed
    // to the engine's list as a raw pointer and is not deleted here; the returned reference stays
    // valid when the list grows, because the list holds pointers and not feeds.
    Feed& addFeed(int id) {
        auto* feed = new Feed();
        feed->initialize(L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/feed.xml", id);
        engine.feedSubscriptions.push_back(feed);
        return *feed;
    }
    // Scans on the test's own thread without going through the queue, so its effects can be
    // checked as soon as it returns.
    bool scan(Feed& feed) { return scanFeed(engine, feed, feed.url, isDownloadManagerInterrupted, nullptr); }

    Engine engine{nullptr, false, false};
    qwtest::LoopbackHttpServer server;
};

}  // namespace

TEST(FeedItems, KeysAreBase64OfTheSha1OfTitleAndLink) {
    // printf 'A %%%% http://x' | sha1sum | xxd -r -p | base64
    EXPECT_EQ(feedItemKey("A", "http://x"), "J7I1Grthk/AvC/khc0X7LV1BL6A=");
    // A SHA-1 digest has 20 bytes: six groups of three and one of two make seven groups of four
    // characters, 28 in all, with a single "=" at the end.
    EXPECT_EQ(feedItemKey("A", "http://x").size(), 28u);
    EXPECT_NE(feedItemKey("A", "http://x"), feedItemKey("B", "http://x"));
}

TEST(FeedItems, ParsingCollectsItemsEnclosuresAndOutlinesInOrder) {
    // The caller owns the returned tree. In the text the outline lies below opml and body, yet it
    // comes back as a direct child of the result: callers get a flat list of entries and need not
    // know how the document nests them.
    std::unique_ptr<TinyNode> tree(parseFeed(
        "<opml><body><outline title=\"T\" xmlUrl=\"http://o\"/></body></opml>"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->children.size(), 1u);
    EXPECT_EQ(tree->children[0]->get("xmlUrl"), "http://o");
    tree.reset(parseFeed(rss({{"One", "http://127.0.0.1/1"}})));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->children.size(), 1u);
    EXPECT_EQ(tree->children[0]->get("link"), "http://127.0.0.1/1");
    // Text that breaks off gives null and not the items read so far. A scan depends on this to
    // tell a damaged document from one with no items.
    EXPECT_EQ(parseFeed("<rss><item>"), nullptr);
}

TEST_F(Feeds, NewItemsAreQueuedOnceAndAChangedTitleCountsAsNew) {
    Feed& feed = addFeed(7);
    // The middle item has no title and must be passed over without harming its neighbours: three
    // items go in and two downloads come out.
    std::string doc = rss({{"One", "http://127.0.0.1/1.mp3"}, {"", "http://127.0.0.1/untitled.mp3"},
                           {"Two", "http://127.0.0.1/2.mp3"}});
    server.reply(ok(doc));
    server.reply(ok(doc));
    server.reply(ok(rss({{"One again", "http://127.0.0.1/1.mp3"}})));
    EXPECT_TRUE(scan(feed));
    // Both downloads have priority 100, and the later item stands in front: a new entry goes ahead
    // of waiting ones of equal priority.
    EXPECT_EQ(queued(), (std::vector<std::string>{"Two http://127.0.0.1/2.mp3 7 100",
                                                  "One http://127.0.0.1/1.mp3 7 100"}));
    // The untitled item leaves no key either, so the keys match the downloads one for one.
    EXPECT_EQ(feed.seenKeys.size(), 2u);
    EXPECT_TRUE(engine.dirty);
    EXPECT_TRUE(scan(feed));
    EXPECT_EQ(queued().size(), 2u);
    // The key covers title and link together, so the old link under the title "One again" has an
    // unknown key. It is queued a third time, while the second scan, with both keys known, added
    // nothing.
    EXPECT_TRUE(scan(feed));
    EXPECT_EQ(queued().size(), 3u);
    EXPECT_EQ(queued()[0], "One again http://127.0.0.1/1.mp3 7 100");
}

TEST_F(Feeds, ScansThatFailCountFailuresAndSuccessResetsThem) {
    Feed& feed = addFeed(9);
    server.reply("HTTP/1.0 404 Not Found\r\n\r\nmissing");
    server.reply(ok("<rss><item>"));
    // A channel without items is a success. What counts as failure is a bad status or text that
    // does not parse.
    server.reply(ok(rss({})));
    // The action holds only the id 9 and finds the feed in the engine when it runs.
    DownloadFeed action(100, &engine, 9);
    // The action returns true even though these two scans fail, so its result does not tell
    // whether the scan worked. The outcome is kept in the feed's own fields.
    EXPECT_TRUE(action.action(isDownloadManagerInterrupted, nullptr));
    EXPECT_TRUE(action.action(isDownloadManagerInterrupted, nullptr));
    EXPECT_EQ(feed.failures, 2);
    // lastScan moves at each attempt but lastSuccess only at a good one, so the two differ while a
    // feed is failing and are equal after a success.
    EXPECT_EQ(feed.lastSuccess, 0);
    EXPECT_GT(feed.lastScan, 0);
    EXPECT_TRUE(action.action(isDownloadManagerInterrupted, nullptr));
    EXPECT_EQ(feed.failures, 0);
    EXPECT_EQ(feed.lastSuccess, feed.lastScan);
    // A scan of a feed that left the library changes nothing.
    DownloadFeed gone(100, &engine, 10);
    EXPECT_FALSE(gone.action(isDownloadManagerInterrupted, nullptr));
    // Still the three requests from before: an action whose id is unknown ends without contacting
    // the server.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Feeds, LinksToPrivateOrNonWebAddressesAreNeverQueued) {
    allowPrivateLinks = false;
    Feed& feed = addFeed(3);
    // Each item is refused for a different reason: loopback address, private network, a scheme
    // other than the web's, and a user part that stands before the real host.
    server.reply(ok(rss({{"Local", "http://127.0.0.1/a.mp3"}, {"Lan", "http://192.168.1.5/b.mp3"},
                         {"File", "file:///etc/passwd"}, {"Hidden", "http://x@127.0.0.1/c"}})));
    EXPECT_TRUE(scan(feed));
    EXPECT_TRUE(queued().empty());
    // A saved download of a feed item is checked again before the fetch.
    DownloadURL saved("http://127.0.0.1:" + std::to_string(server.port()) + "/a.mp3", "Local", 100, 3);
    EXPECT_FALSE(saved.action(isDownloadManagerInterrupted, nullptr));
    // The one request is the scan's, so the saved download was turned down before any connection
    // was made.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WebLinks, PrivateRangesAreRecognised) {
    struct Case {
        const char* url;
        bool safe;
    } cases[] = {
        {"http://8.8.8.8/x", true},      {"https://1.1.1.1:8443/x", true}, {"HTTP://9.9.9.9", true},
        {"http://127.0.0.1/x", false},   {"http://10.1.2.3/", false},      {"http://172.16.0.1/", false},
        {"http://172.32.0.1/", true},    {"http://169.254.169.254/", false}, {"http://192.168.0.1/", false},
        {"http://100.64.0.1/", false},   {"http://0.0.0.0/", false},       {"http://224.0.0.1/", false},
        {"ftp://8.8.8.8/x", false},      {"javascript:alert(1)", false},   {"http://[::1]/", false},
        {"http://user@8.8.8.8/", false}, {"http:///x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSafeLink(c.url), c.safe) << c.url;
}

TEST_F(Feeds, SubscribingIgnoresCaseAndQueueingSkipsRecentScans) {
    EXPECT_TRUE(subscribe(engine, L"http://127.0.0.1/Feed.xml"));
    // Scheme and path differ from the first address in case alone, so this is a duplicate: the
    // call returns false and the list stays at two after the third one.
    EXPECT_FALSE(subscribe(engine, L"HTTP://127.0.0.1/feed.XML"));
    EXPECT_TRUE(subscribe(engine, L"http://127.0.0.1/other.xml"));
    ASSERT_EQ(engine.feedSubscriptions.size(), 2u);
    Feed& first = *engine.feedSubscriptions[0];
    Feed& second = *engine.feedSubscriptions[1];
    // A new feed's id is its subscription time cut to 32 bits. The test then sets small ids of its
    // own so that the queue's text can be predicted.
    EXPECT_EQ(first.id, static_cast<int32_t>(first.subscribed));
    first.id = 1;
    second.id = 2;
    int64_t now = currentTime();
    // Seven days are 604800 seconds. The first feed was scanned one second longer ago than that
    // and is due; the second is 800 seconds short of it and is left out unless the scan is forced.
    first.lastScan = now - 604801;
    second.lastScan = now - 604000;
    queueFeedScans(engine, false);
    EXPECT_EQ(queued(), std::vector<std::string>{"scan 1"});
    qwtest::clearDownloadQueue();
    queueFeedScans(engine, true);
    // Forcing ignores the age. The feeds are queued in list order, each ahead of its equals, so
    // the second one ends up in front.
    EXPECT_EQ(queued(), (std::vector<std::string>{"scan 2", "scan 1"}));
}

TEST_F(Feeds, SeenKeysAndSavedDownloadsSurviveASaveAndARead) {
    Feed& feed = addFeed(5);
    // With the key the scan adds there are 151 keys. The save keeps the newest 100: key51 to
    // key149, which are 99, and then the new item's. Oldest keys come first, so the front is
    // key51.
    for (int i = 0; i < 150; ++i) feed.useKey("key" + std::to_string(i));
    server.reply(ok(rss({{"New", "http://127.0.0.1/new.mp3"}})));
    EXPECT_TRUE(scan(feed));
    BufferDataOutput out;
    ASSERT_TRUE(engine.writeOn(out, thisEngineVersion));
    // Writing the engine also saves the queue, so it may be emptied only after the write. It must
    // be emptied before the read, or the entry checked below could be the original and not the one
    // restored.
    qwtest::clearDownloadQueue();

    qwtest::Bytes bytes = qwtest::bytesOf(out);
    EXPECT_EQ(bytes.at(0), 33);
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    std::unique_ptr<Engine> read(readEngine(in, nullptr, false, false, nullptr, nullptr));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->feedSubscriptions.size(), 1u);
    Feed& back = *read->feedSubscriptions[0];
    ASSERT_EQ(back.seenKeys.size(), 100u);
    EXPECT_EQ(back.seenKeys.front(), "key51");
    EXPECT_EQ(back.seenKeys.back(), feedItemKey("New", "http://127.0.0.1/new.mp3"));
    EXPECT_EQ(back.id, 5);
    EXPECT_EQ(queued(), std::vector<std::string>{"New http://127.0.0.1/new.mp3 5 100"});

    // The same document after the restart downloads nothing again.
    qwtest::clearDownloadQueue();
    server.reply(ok(rss({{"New", "http://127.0.0.1/new.mp3"}})));
    // The engine and the feed are the ones read back, so only the saved keys can stop the item
    // from being queued again.
    EXPECT_TRUE(scanFeed(*read, back, feed.url, isDownloadManagerInterrupted, nullptr));
    EXPECT_TRUE(queued().empty());
}

// Found by fuzzing: a key that is not ASCII (a damaged cache) was read as
// UTF-8 and written back a byte a character, so it grew at every save.
TEST(FeedRecord, KeysThatAreNotAsciiAreDropped) {
    const qwtest::Bytes record = qwtest::fromHex(
        "02" "00000002" "0006" "6b65792dc39a" "0007" "6b65792d74776f"  // version 2, keys "key-\u00da" and "key-two"
        "00000000" "0000000000000000" "00000007" "0000" "0000" "0000" "0000000000000000" "0000000000000000");
    BufferDataInput in(record.data(), static_cast<int>(record.size()));
    Feed feed;
    feed.readExternal(in);
    ASSERT_FALSE(in.failed);
    EXPECT_EQ(feed.seenKeys, std::vector<std::string>{"key-two"});
    // The id comes after the keys in the record. Reading 7 shows that the dropped key's six bytes
    // were still consumed and the reader stayed in step.
    EXPECT_EQ(feed.id, 7);
}

TEST_F(Feeds, EveryListedItemStaysKnownAcrossASaveAndARead) {
    // More items than the newest keys alone would keep.
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < 150; ++i)
        items.emplace_back("Episode " + std::to_string(i), "http://127.0.0.1/e" + std::to_string(i) + ".mp3");
    Feed& feed = addFeed(9);
    server.reply(ok(rss(items)));
    ASSERT_TRUE(scan(feed));
    ASSERT_EQ(queued().size(), 150u);

    // Saved twice over (saved, read, saved, read), so keys read back are kept too.
    std::unique_ptr<Engine> read;
    Engine* from = &engine;
    // The first round saves the fixture's engine and the second saves the engine just read, which
    // has only what the first record held.
    for (int round = 0; round < 2; ++round) {
        BufferDataOutput out;
        ASSERT_TRUE(from->writeOn(out, thisEngineVersion));
        qwtest::Bytes bytes = qwtest::bytesOf(out);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        // This destroys the engine "from" pointed to in the second round. That is allowed because
        // its bytes were already written, and "from" is set to the new engine before it is used
        // again.
        read.reset(readEngine(in, nullptr, false, false, nullptr, nullptr));
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->feedSubscriptions.size(), 1u);
        from = read.get();
    }
    Feed& back = *read->feedSubscriptions[0];
    // This is above the 100 older keys an ordinary save keeps: the keys of items in the last
    // scanned document are held on to regardless.
    EXPECT_EQ(back.seenKeys.size(), 150u);

    // Each read put the saved downloads back in the queue. They are removed first so that whatever
    // is found afterwards was queued by the scan.
    qwtest::clearDownloadQueue();
    server.reply(ok(rss(items)));
    EXPECT_TRUE(scanFeed(*read, back, feed.url, isDownloadManagerInterrupted, nullptr));
    EXPECT_TRUE(queued().empty()) << queued().size() << " items fetched again";
}

TEST_F(Feeds, TheWorkerRunsDownloadsInPriorityOrderAndStops) {
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // All three are scheduled before the worker starts, so the order depends on priority and not
    // on timing. The lowest number runs first: 50, 60, 100. The replies below are given in that
    // same order.
    scheduleDownload(new DownloadURL(base + "/late", "late", 100, 0));
    scheduleDownload(new DownloadURL(base + "/early", "early", 50, 0));
    scheduleDownload(new DownloadURL(base + "/missing", "missing", 60, 0));
    server.reply(ok("early"));
    server.reply("HTTP/1.0 404 Not Found\r\n\r\n");
    server.reply(ok("late"));
    ASSERT_EQ(initializeDownloadManager(), 1);
    while (server.requests().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stopping only asks the worker to end, so the test waits until it has. After that nothing
    // else touches the queue or the request list.
    stopDownloadManager();
    while (areDownloadsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests[0].substr(0, 10), "GET /early");
    EXPECT_EQ(requests[1].substr(0, 12), "GET /missing");
    EXPECT_EQ(requests[2].substr(0, 9), "GET /late");
    // The download answered with 404 has left the queue as well, and with three requests in all it
    // was not tried twice.
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(isDownloadManagerInterrupted(nullptr));
}
