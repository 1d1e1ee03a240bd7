// Feeds: the same bytes as a feed document, scanned for items as a scan
// does, and as a saved feed record, which writes back to the same record.
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/TinyXml.h"
#include "foundation/WideText.h"
#include "fuzz/FuzzSupport.h"
#include "library/cache/LibraryCache.h"
#include "services/Feed.h"
#include "services/FeedScan.h"
#include "services/WebLinks.h"

namespace {

void scanItems(const std::string& text) {
    std::unique_ptr<TinyNode> tree(Quillwater::parseFeed(text));
    if (!tree) return;
    for (TinyNode* node : tree->children) {
        FUZZ_CHECK(node != nullptr, "a feed item is null");
        const std::string title = node->get("title");
        const std::string link = node->get("link");
        node->get("url");
        node->get("xmlUrl");
        if (title.empty() || link.empty()) continue;
        FUZZ_CHECK(Quillwater::feedItemKey(title, link).size() == 28, "a feed item key is not 28 characters");
        if (isSafeLink(link)) expand(link.c_str());
    }
}

std::vector<unsigned char> recordOf(const Quillwater::Feed& feed) {
    BufferDataOutput out;
    feed.writeExternal(out, Quillwater::thisEngineVersion);
    return out.getBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scanItems(std::string(reinterpret_cast<const char*>(data), size));

    Quillwater::Feed feed;
    try {
        BufferDataInput in(data, static_cast<int>(size));
        feed.readExternal(in);
        if (in.failed) return 0;
    } catch (...) {
        return 0;  // a record that does not read is refused with an exception
    }
    const std::vector<unsigned char> once = recordOf(feed);
    Quillwater::Feed again;
    BufferDataInput in(once.data(), static_cast<int>(once.size()));
    again.readExternal(in);
    FUZZ_CHECK(recordOf(again) == once, "a feed record read back writes other bytes");
    return 0;
}
