// Subscribing to feeds and scanning them: each item not seen before has its
// link handed to the download queue.
#pragma once

#include "foundation/Export.h"

#include <string>

#include "services/DownloadQueue.h"

class TinyNode;

namespace Quillwater {

class Engine;
class Feed;

// Base64 of the SHA-1 of "<title> %% <link>" (UTF-8); 28 ASCII characters.
std::string feedItemKey(const std::string& title, const std::string& link);

// The root of a tree whose children are the "item", "enclosure" and "outline"
// elements in document order; null when the text does not parse. The caller
// deletes it.
QW_EXPORT TinyNode* parseFeed(const std::string& text);

// One scan of the feed from url: new items are keyed and their links
// scheduled. True when the document was fetched and parsed. Takes innerLock
// only around the feed's keys, never while fetching.
QW_EXPORT bool scanFeed(Engine& engine, Feed& feed, const std::wstring& url, bool (*interruptCheck)(void*),
              void* argument);

// False when the library already has a feed of that URL (ignoring case).
// Call under innerLock.
QW_EXPORT bool subscribe(Engine& engine, const std::wstring& url);

// Queues a scan of every feed (all) or of those not scanned for a week.
// Call under innerLock.
QW_EXPORT void queueFeedScans(Engine& engine, bool all);

// One queued scan of the feed with the given id.
class QW_EXPORT DownloadFeed : public DownloadAction {
public:
    DownloadFeed(int priority, Engine* engine, int feedId)
        : DownloadAction(priority), engine(engine), feedId(feedId) {}

    bool action(bool (*interruptCheck)(void*), void* argument) override;
    bool isSerialized() const override { return false; }
    int getSerialKey() const override { return 0; }

    Engine* engine;  // not owned
    int32_t feedId;
};

}  // namespace Quillwater
