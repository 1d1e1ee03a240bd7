#include "mix/MoodProfile.h"

#include <memory>
#include <utility>

#include "foundation/DataStream.h"
#include "foundation/Log.h"

namespace Quillwater {

MoodProfile::~MoodProfile() = default;

bool loadBinaryMood(std::wstring path, std::vector<MusicData*>& moods) {
    FileDataInput in;
    if (!in.open(path.c_str())) return false;
    if (in.readUnsignedByte() != moodFileVersion) {
        in.close();
        return false;
    }
    // A damaged file gives no mood at all.
    std::vector<std::unique_ptr<MoodProfile>> loaded;
    bool complete = false;
    try {
        int32_t count = in.readInt();
        while (count > 0 && !in.failed) {
            auto mood = std::make_unique<MoodProfile>();
            for (int16_t& value : mood->values) value = static_cast<int16_t>(in.readShort());
            if (in.readBoolean()) mood->profile.reset(Profile::readFrom(in));
            loaded.push_back(std::move(mood));
            --count;
        }
        complete = count == 0 && !in.failed;
    } catch (...) {
        logcrash(L"loadBinaryMood");
    }
    in.close();
    if (!complete) return true;
    // The caller's list of raw seeds is a fixed signature; the caller deletes them.
    moods.reserve(moods.size() + loaded.size());
    for (auto& mood : loaded) moods.push_back(mood.release());
    return true;
}

}  // namespace Quillwater
