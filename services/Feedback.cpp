/*
 * Builds the binary requests for mix feedback, tag corrections and updates, and reads their
 * answers. Each message begins with startMessage, which gets the request's name and version, and
 * is then handed to a ServiceReply, through which the answer is read. Feedback takes two steps:
 * logFeedback packs a judgement into a record and queues it, and sendFeedback later wraps such a
 * record in a request. The order and width of the writes are the format, so a change to them needs
 * a matching version.
 */
#include "services/Feedback.h"

#include <memory>

#include "foundation/Log.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "library/playlists/StoredMix.h"
#include "services/NetFeedbackQueue.h"
#include "services/ServiceReply.h"

namespace {

// Stored inside the queued record, while the request version below goes into the message around
// it.
constexpr int feedbackRecordVersion = 1;
constexpr int feedbackRequestVersion = 1;
constexpr int tagFeedbackRequestVersion = 1;
constexpr int tagCorrectionVersion = 1;
constexpr int updateRequestVersion = 4;

// Smallest update entry: int32, int64 and an empty text.
constexpr int minUpdateBytes = 4 + 8 + 2;

std::wstring readWide(DataInput& in) {
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    // A null text from the reader becomes an empty one.
    return text != nullptr ? std::wstring(text.get()) : std::wstring();
}

}  // namespace

// The song must not be null. A song with a service number takes 4 bytes; one without takes 4 + 35
// * 2 = 74, and the leading 0 tells a reader that the values follow.
void logSong(DataOutput& out, const Quillwater::Song* song) {
    out.writeInt(song->serviceId);
    if (song->serviceId == 0)
        for (int16_t value : song->values) out.writeShort(value);
}

void logFeedback(const Quillwater::BySongs& mix, const Quillwater::Song* song, bool judgement) {
    if (song == nullptr) return;
    // All seeds are checked before anything is written: the cast to Song below relies on it, and
    // no half-built record can reach the queue.
    for (const Quillwater::MusicData* seed : mix.seeds)
        if (seed == nullptr || seed->getMusicDataType() != Quillwater::MusicData::songData) return;

    BufferDataOutput out;
    out.writeUnsignedByte(feedbackRecordVersion);
    out.writeUnsignedByte(judgement ? 1 : 0);
    // Two seeds and a judged song that all have service numbers make a record of 1 + 1 + 4 + 3 * 4
    // = 18 bytes.
    out.writeInt(static_cast<int32_t>(mix.seeds.size()));
    for (const Quillwater::MusicData* seed : mix.seeds) logSong(out, static_cast<const Quillwater::Song*>(seed));
    logSong(out, song);
    queueFeedback(std::make_unique<LogData>(out.getStart(), out.getLength()));
}

// Catches nothing itself, unlike the two exchanges below, so an exception reaches the caller.
bool sendFeedback(const LogData& record) {
    BufferDataOutput message;
    startMessage(message, "music.cpp.server.FeedbackRequest", feedbackRequestVersion);
    // The length goes first, since the record's size depends on its songs.
    message.writeInt(record.length);
    message.write(record.data.data(), static_cast<unsigned int>(record.length));
    ServiceReply reply(message);
    return reply.arrived();
}

bool sendTagCorrections(const std::vector<TagCorrection>& corrections) {
    try {
        BufferDataOutput message;
        startMessage(message, "music.cpp.server.TagFeedbackRequest", tagFeedbackRequestVersion);
        message.writeInt(static_cast<int32_t>(corrections.size()));
        for (const TagCorrection& correction : corrections) {
            message.writeUnsignedByte(tagCorrectionVersion);
            message.writeInt(correction.songNumber);
            message.writeInt(correction.field);
            message.writeUTF(correction.oldValue.c_str());
            message.writeUTF(correction.newValue.c_str());
        }
        ServiceReply reply(message);
        if (!reply.expect("music.cpp.server.OKResponse")) return false;
        int version = reply.readVersion(1, 2, "unsupported version");
        // Version 2 has one more number ahead of the long. Both are read and dropped, so that
        // checkReply looks at the answer after its last field.
        if (version == 2) reply.in().readInt();
        reply.in().readLong();
        checkReply(reply.in());
        return true;
    } catch (...) {
        if (logex) log(0, "Exception in sendTagFeedback");
        return false;
    }
}

// Use the texts only when the result is true: an exception part way leaves what was read so far.
// details is appended to, so pass it in empty.
bool checkForUpdates(void* /*env*/, std::wstring& text, std::wstring& details) {
    try {
        BufferDataOutput message;
        startMessage(message, "music.cpp.server.UpdateRequest", updateRequestVersion);
        ServiceReply reply(message);
        if (!reply.expect("music.cpp.server.UpdateResponse")) return false;
        reply.readVersion(1, 1, "unsupported version");
        DataInput& in = reply.in();
        text = readWide(in);
        const int32_t count = readRecordCount(in, minUpdateBytes);
        for (int32_t i = 0; i < count; ++i) {
            in.readInt();
            in.readLong();
            std::wstring description = readWide(in);
            // Checked before the description is added, so a bad entry does not end up in details.
            checkReply(in);
            if (i > 0) details += L"\n\n";
            details += description;
        }
        // An answer without entries is no update, even though text has been set.
        return count > 0;
    } catch (...) {
        if (logex) log(0, "Exception in checkForUpdates");
        return false;
    }
}

int getMixerID() {
    return 20;
}

void setupGlobalMemoryStatusEx() {}
