// The catalogue lookup service (KBX): artists, albums and songs found by a
// search text or by the service's identifier, with popularity and, for some
// songs, their analysis values as mix seeds without a file.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

#include "library/model/MusicData.h"

namespace Quillwater {

class EngineListener;

// Settings. Port 443 is spoken over TLS only (see SecureHttp.h).
extern QW_EXPORT std::string kbxHost;
extern QW_EXPORT int kbxPort;              // 443
extern QW_EXPORT std::string kbxClientId;  // sent as cid=

struct QW_EXPORT KBXData {
    static constexpr int artistKind = 0;
    static constexpr int albumKind = 1;
    static constexpr int songKind = 2;

    int kind = artistKind;
    int popularity = 0;
    std::vector<std::unique_ptr<VirtualData>> data;  // up to four songs' values
    std::string name;  // UTF-8; albums and songs may add " by " and the artist
    std::string id;
};

// An owned list of results, as a user playlist may hold one.
class QW_EXPORT KBXOptions {
public:
    KBXOptions() = default;
    // Takes ownership of the pointed-to results.
    explicit KBXOptions(const std::vector<KBXData*>& taken);

    std::vector<std::unique_ptr<KBXData>> results;
};

// The words of the text joined by " AND ".
QW_EXPORT std::string convertSearchText(const std::string& text);

// Artist, album and song matches appended to results (the caller owns them);
// a listener that reports cancelling stops the later passes. True when
// results is not empty afterwards.
QW_EXPORT bool getKBXMatches(const std::string& text, std::vector<KBXData*>& results, EngineListener* listener, void* context);

// The item looked up by its kind and id; one result appended.
QW_EXPORT bool getKBXInfo(const KBXData& item, std::vector<KBXData*>& results);

// A base64 "data" value into analysis values; null for an unknown layout.
std::unique_ptr<VirtualData> decodeKBXValues(const std::string& data);

}  // namespace Quillwater
