/*
 * Turns feed subscriptions into downloads. queueFeedScans queues a DownloadFeed for each feed that
 * is due; its action looks the feed up by id, has scanFeed fetch and parse the document, and then
 * records the outcome in the feed. scanFeed tells new items from known ones by the keys the feed
 * remembers. Feeds and their keys are shared under innerLock, which is let go during the fetch so
 * that a slow host does not block the library.
 */
#include "services/FeedScan.h"

#include <memory>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/TinyXml.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "services/Feed.h"
#include "services/NetHttp.h"
#include "services/WebLinks.h"
#include "tags/FileDigest.h"

namespace Quillwater {

namespace {

constexpr int feedPriority = 100;
constexpr int64_t week = 604800;

// Null when no feed has the id. action calls it under innerLock, as the list may change otherwise.
Feed* findFeed(Engine& engine, int32_t id) {
    for (Feed* feed : engine.feedSubscriptions)
        if (feed->id == id) return feed;
    return nullptr;
}

}  // namespace

std::string feedItemKey(const std::string& title, const std::string& link) {
    uint8_t digest[20];
    // Seen keys are saved with the feed, so a change to this text or its separator would make
    // every known item look new and schedule it again.
    generateSHA1(title + " %% " + link, digest);
    return base64encode(reinterpret_cast<const char*>(digest), sizeof digest);
}

TinyNode* parseFeed(const std::string& text) {
    TinyContext root;
    auto item = std::make_unique<TinyContext>();
    item->names = {"title", "link", "description"};
    auto enclosure = std::make_unique<TinyContext>();
    enclosure->names = {"url"};
    auto outline = std::make_unique<TinyContext>();
    outline->names = {"title", "xmlUrl"};
    // The root takes over the contexts, hence the release calls.
    root.addContext("item", item.release(), true);
    root.addContext("enclosure", enclosure.release(), true);
    root.addContext("outline", outline.release(), true);
    return root.parse(text);
}

bool scanFeed(Engine& engine, Feed& feed, const std::wstring& url, bool (*)(void*), void*) {
    std::string text;
    if (!getURLContents(url, text)) return false;
    std::unique_ptr<TinyNode> tree(parseFeed(text));
    if (!tree) return false;
    // Taken only now that fetching and parsing are done; a failure before this point leaves the
    // feed's keys as they were.
    LockOn guard(innerLock, 53, 0);
    std::vector<std::string> listed;
    for (TinyNode* node : tree->children) {
        std::string title = node->get("title");
        std::string link = node->get("link");
        if (title.empty() || link.empty()) continue;
        std::string key = feedItemKey(title, link);
        // Listed before the check for known keys: an old item the feed still carries must stay
        // among the current keys, or a save could drop it once more than 100 newer ones follow.
        listed.push_back(key);
        if (!feed.useKey(key)) continue;
        engine.setDirty(false);
        // The document names the link; only public web addresses are fetched.
        if (!isSafeLink(link)) {
            // The key is remembered by now, so a refused link is logged once and not at every
            // scan.
            log(("Feed link refused: " + link).c_str());
            continue;
        }
        scheduleDownload(expand(link.c_str()), expand(title.c_str()), feedPriority, feed.id, engine.downloadQueueKey());
    }
    feed.setCurrentKeys(std::move(listed));
    return true;
}

bool DownloadFeed::action(bool (*interruptCheck)(void*), void* argument) {
    Feed* feed = nullptr;
    std::wstring url;
    {
        LockOn guard(innerLock, 54, 0);
        feed = findFeed(*engine, feedId);
        if (feed == nullptr) return false;
        // Copied under the lock, because the scan uses it after the lock is released.
        url = feed->url;
    }
    // Feeds leave the list only with their library, so feed stays valid.
    bool ok = scanFeed(*engine, *feed, url, interruptCheck, argument);
    LockOn guard(innerLock, 55, 0);
    // Stamped after a failure too, so a feed that cannot be reached waits its week like the
    // others; lastSuccess keeps the older time.
    feed->lastScan = currentTime();
    if (ok) {
        feed->lastSuccess = feed->lastScan;
        feed->failures = 0;
    } else {
        ++feed->failures;
    }
    engine->setDirty(false);
    // A failed scan still counts as a finished action; only the feed's failure count tells of it.
    // False is for an id that names no feed.
    return true;
}

bool subscribe(Engine& engine, const std::wstring& url) {
    for (const Feed* feed : engine.feedSubscriptions)
        if (wcscasecmp(feed->url.c_str(), url.c_str()) == 0) return false;
    auto feed = std::make_unique<Feed>();
    feed->initialize(url, static_cast<int32_t>(currentTime()));
    engine.feedSubscriptions.push_back(feed.release());
    return true;
}

void queueFeedScans(Engine& engine, bool all) {
    // With the time at 1000000 the cutoff is 395200: a feed last scanned at 395199 is queued, one
    // at 395200 is not. A feed never scanned has 0 and is due.
    int64_t cutoff = currentTime() - week;
    for (size_t i = 0; i < engine.feedSubscriptions.size(); ++i) {
        const Feed* feed = engine.feedSubscriptions[i];
        if (all || feed->lastScan < cutoff)
            scheduleDownload(std::make_unique<DownloadFeed>(feedPriority, &engine, feed->id).release());
    }
}

}  // namespace Quillwater
