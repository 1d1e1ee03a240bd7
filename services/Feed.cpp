#include "services/Feed.h"

#include <memory>
#include <unordered_set>
#include <utility>

#include "foundation/WideText.h"
#include "library/model/Engine.h"

namespace Quillwater {

namespace {

constexpr int maxSavedKeys = 100;

std::wstring readText(DataInput& in) {
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    return text.get();
}

// Item keys are Base64; anything else in a damaged cache names no item, and
// written back byte by byte it would grow at every save.
bool isItemKey(const std::wstring& key) {
    for (wchar_t c : key)
        if (c <= 0 || c > 0x7F) return false;
    return true;
}

}  // namespace

void Feed::initialize(const std::wstring& newUrl, int32_t newId) {
    url = newUrl;
    subscribed = currentTime();
    id = newId;
}

bool Feed::useKey(const std::string& key) {
    for (const std::string& seen : seenKeys)
        if (seen == key) return false;
    seenKeys.push_back(key);
    return true;
}

void Feed::setCurrentKeys(std::vector<std::string> keys) {
    currentKeys = std::move(keys);
}

void Feed::writeExternal(DataOutput& out, int cacheVersion) const {
    if (cacheVersion <= 32) {
        out.writeUnsignedByte(1);
    } else {
        out.writeUnsignedByte(2);
        // The newest keys, and every key of an item the feed still lists: an
        // item forgotten while listed would be fetched again after a read.
        const size_t newest = seenKeys.size() > maxSavedKeys ? seenKeys.size() - maxSavedKeys : 0;
        const std::unordered_set<std::string> current(currentKeys.begin(), currentKeys.end());
        std::vector<const std::string*> kept;
        for (size_t i = 0; i < seenKeys.size(); ++i)
            if (i >= newest || current.count(seenKeys[i]) != 0) kept.push_back(&seenKeys[i]);
        out.writeInt(static_cast<int32_t>(kept.size()));
        // Keys are ASCII: each byte one character.
        for (const std::string* key : kept) out.writeUTF(key->c_str());
        out.writeInt(failures);
        out.writeLong(lastSuccess);
        out.writeInt(id);
    }
    out.writeUTF(text1.c_str());
    out.writeUTF(url.c_str());
    out.writeUTF(text2.c_str());
    out.writeLong(lastScan);
    out.writeLong(subscribed);
}

void Feed::readExternal(DataInput& in) {
    int version = in.readUnsignedByte();
    if (in.failed) return;
    if (version != 1 && version != 2) throw "Unsupported version (Feed)";
    if (version == 2) {
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            const std::wstring key = readText(in);
            if (isItemKey(key)) seenKeys.push_back(squash(key.c_str()));
        }
        currentKeys = seenKeys;
        failures = in.readInt();
        lastSuccess = in.readLong();
        id = in.readInt();
    }
    text1 = readText(in);
    url = readText(in);
    text2 = readText(in);
    lastScan = in.readLong();
    subscribed = in.readLong();
}

}  // namespace Quillwater
