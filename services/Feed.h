// A feed subscription of a library, kept with the library cache.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DataStream.h"

namespace Quillwater {

class QW_EXPORT Feed {
public:
    Feed() = default;
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Sets url, id and the subscription time (now).
    void initialize(const std::wstring& url, int32_t id);
    // False when the key was seen before; otherwise remembers it.
    bool useKey(const std::string& key);

    // The keys of the items the last successful scan found; a feed's
    // current items must stay known however many it lists.
    void setCurrentKeys(std::vector<std::string> keys);

    // Version 1 for caches of version 32 and lower, else version 2 with the
    // keys of the current items and, besides them, the last 100 seen keys.
    void writeExternal(DataOutput& out, int cacheVersion) const;
    // Either version, by the record's own version byte; another one throws
    // "Unsupported version (Feed)".
    void readExternal(DataInput& in);

    std::wstring text1;                 // carried unchanged; empty when none
    std::wstring url;
    std::wstring text2;                 // carried unchanged; empty when none
    int64_t lastSuccess = 0;            // seconds since 1970; 0 never
    int64_t lastScan = 0;               // seconds since 1970; 0 never
    int64_t subscribed = 0;             // seconds since 1970
    int32_t failures = 0;
    int32_t id = 0;                     // the subscription time, named by queued scans
    std::vector<std::string> seenKeys;  // oldest first, ASCII
    // Not saved as such: a read feed counts every key it read as current.
    std::vector<std::string> currentKeys;
};

}  // namespace Quillwater
