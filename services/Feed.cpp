#include "services/Feed.h"

#include <memory>

#include "foundation/WideText.h"
#include "library/model/Engine.h"

namespace Quillwater {

namespace {

constexpr int maxSavedKeys = 100;

std::wstring readText(DataInput& in) {
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    return text.get();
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

void Feed::writeExternal(DataOutput& out, int cacheVersion) const {
    if (cacheVersion <= 32) {
        out.writeUnsignedByte(1);
    } else {
        out.writeUnsignedByte(2);
        size_t first = seenKeys.size() > maxSavedKeys ? seenKeys.size() - maxSavedKeys : 0;
        out.writeInt(static_cast<int32_t>(seenKeys.size() - first));
        // Keys are ASCII: each byte one character.
        for (size_t i = first; i < seenKeys.size(); ++i) out.writeUTF(seenKeys[i].c_str());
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
        for (int32_t i = 0; i < count && !in.failed; ++i) seenKeys.push_back(squash(readText(in).c_str()));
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
