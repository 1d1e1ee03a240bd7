// The "tvl://" URL of a stored mix, which another installation decodes into
// the same seeds.
#include <string>

#include "library/cache/AnalysisRecord.h"
#include "library/model/Song.h"
#include "library/playlists/StoredMix.h"

namespace Quillwater {

std::string BySongs::generateTVLURL(const std::string& verb, bool useIdentifiers) const {
    std::string url = "tvl://" + verb + "?";
    int parameters = 0;
    for (const MusicData* seed : seeds) {
        std::string parameter;
        if (useIdentifiers) {
            const bool identified = seed != nullptr && seed->getMusicDataType() == MusicData::songData &&
                                    (static_cast<const Song*>(seed)->flags & songHasPUID) != 0;
            if (!identified) return {};
            parameter = "track=" + static_cast<const Song*>(seed)->getPUIDString();
        } else {
            // Written plain, as receivers read it; Base64 needs no escaping
            // between "=" and "&".
            std::string data = seed != nullptr ? getDataString(seed) : std::string();
            if (data.empty()) return {};
            parameter = "qwdata=" + data;
        }
        if (parameters++ > 0) url += "&";
        url += parameter;
    }
    if (parameters == 0) return {};
    if (verb == "mix" || verb == "createMix") url += "&style=" + std::to_string(style);
    return url;
}

}  // namespace Quillwater
