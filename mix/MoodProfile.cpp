/*
 * Reads mood files: a version byte, a count, and for each entry a fixed run of 16-bit values, a
 * flag and, if it is set, a profile. Both public readers check the version themselves and share
 * readMoodEntries for the rest. They differ in reading from an open file or from a buffer, and in
 * handing out raw or owning pointers.
 */
#include "mix/MoodProfile.h"

#include <memory>
#include <utility>

#include <sys/stat.h>

#include "foundation/DataStream.h"
#include "foundation/FileHandles.h"
#include "foundation/LineReader.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"

namespace Quillwater {

MoodProfile::~MoodProfile() = default;

namespace {

// The entries after the version byte; none unless every one was read.
std::vector<std::unique_ptr<MoodProfile>> readMoodEntries(DataInput& in) {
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
        // A negative count skips the loop and is refused here, while 0 is a valid empty list. The
        // stream is checked again because the last entry may have failed after bringing the count
        // to 0.
        complete = count == 0 && !in.failed;
    } catch (...) {
        logcrash(L"loadBinaryMood");
    }
    if (!complete) loaded.clear();
    return loaded;
}

}  // namespace

bool loadBinaryMood(std::wstring path, std::vector<MusicData*>& moods) {
    FileDataInput in;
    if (!in.open(path.c_str())) return false;
    if (in.readUnsignedByte() != moodFileVersion) {
        in.close();
        return false;
    }
    // A damaged file gives no mood at all.
    std::vector<std::unique_ptr<MoodProfile>> loaded = readMoodEntries(in);
    in.close();
    // The caller's list of raw seeds is a fixed signature; the caller deletes them.
    moods.reserve(moods.size() + loaded.size());
    // The reserve above means push_back need not allocate, so no released mood can be lost to a
    // failed allocation.
    for (auto& mood : loaded) moods.push_back(mood.release());
    return true;
}

bool readMoodFile(const std::wstring& path, std::vector<std::unique_ptr<MusicData>>& moods, std::string* refusal) {
    const WholeFile file = readWholeFile(path, static_cast<size_t>(largestMoodFile));
    if (!file.ok()) {
        // A file that does not exist returns false but leaves the refusal text untouched.
        if (refusal != nullptr && !file.missing()) *refusal = file.refusal(path);
        return false;
    }
    if (file.bytes.empty()) return false;
    BufferDataInput in(reinterpret_cast<const unsigned char*>(file.bytes.data()), static_cast<int>(file.bytes.size()));
    if (in.readUnsignedByte() != moodFileVersion) return false;
    for (auto& mood : readMoodEntries(in)) moods.push_back(std::move(mood));
    return true;
}

}  // namespace Quillwater
