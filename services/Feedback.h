// The smaller exchanges with the online lookup service: feedback on mixes,
// the user's tag corrections and the check for program updates.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

#include "foundation/DataStream.h"

struct LogData;

namespace Quillwater {
class BySongs;
class Song;
}  // namespace Quillwater

// One song of a feedback record: its service number, and only when that is
// 0 its 35 analysis values.
QW_EXPORT void logSong(DataOutput& out, const Quillwater::Song* song);
// Queues a judgement of a song of a stored mix; nothing when a seed of the
// mix is not a library song.
QW_EXPORT void logFeedback(const Quillwater::BySongs& mix, const Quillwater::Song* song, bool judgement);
// One record as a feedback request; the answer is not read. True when sent.
QW_EXPORT bool sendFeedback(const LogData& record);

// One tag value the user corrected; the tag-fix rows hand theirs over.
struct QW_EXPORT TagCorrection {
    int songNumber = 0;  // the song's service number
    int field = 0;
    std::wstring oldValue;
    std::wstring newValue;
};
// Sends the corrections; failures change nothing and are not retried. True
// when the service acknowledged them.
QW_EXPORT bool sendTagCorrections(const std::vector<TagCorrection>& corrections);

// True when the service offers an update; text receives the answer's text,
// details the descriptions with an empty line between two.
QW_EXPORT bool checkForUpdates(void* env, std::wstring& text, std::wstring& details);

// The catalogue lookup's client number.
QW_EXPORT int getMixerID();
QW_EXPORT void setupGlobalMemoryStatusEx();
