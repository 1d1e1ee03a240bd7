#include "mix/MoodProfile.h"

#include "foundation/DataStream.h"
#include "foundation/Log.h"

namespace Quillwater {

MoodProfile::~MoodProfile() {
    delete profile;
}

bool loadBinaryMood(std::wstring path, std::vector<MusicData*>& moods) {
    FileDataInput in;
    if (!in.open(path.c_str())) return false;
    if (in.readUnsignedByte() != moodFileVersion) {
        in.close();
        return false;
    }
    // Only what this file adds is dropped when it turns out damaged.
    const size_t before = moods.size();
    bool complete = false;
    try {
        int32_t count = in.readInt();
        while (count > 0 && !in.failed) {
            auto* mood = new MoodProfile();
            moods.push_back(mood);
            for (int16_t& value : mood->values) value = static_cast<int16_t>(in.readShort());
            if (in.readBoolean()) mood->profile = Profile::readFrom(in);
            --count;
        }
        complete = count == 0 && !in.failed;
    } catch (...) {
        logcrash(L"loadBinaryMood");
    }
    in.close();
    if (!complete) {
        for (size_t i = before; i < moods.size(); ++i) delete moods[i];
        moods.resize(before);
    }
    return true;
}

}  // namespace Quillwater
