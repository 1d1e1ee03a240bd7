// A mood stored as analysis vectors (".qwmood"): each entry is a seed of its
// own, with an optional style profile.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "library/model/MusicData.h"

namespace Quillwater {

class MoodProfile : public MusicData {
public:
    MoodProfile() = default;
    ~MoodProfile() override;
    MoodProfile(const MoodProfile&) = delete;
    MoodProfile& operator=(const MoodProfile&) = delete;

    const Profile* getProfile() const override { return profile.get(); }
    void* getProfileAssociation() const override { return const_cast<MoodProfile*>(this); }
    int getProfileType() const override { return Profile::moodType; }
    bool hasData() const override { return true; }
    int getMusicDataType() const override { return moodData; }

    std::unique_ptr<Profile> profile;  // null when the file gives none
};

// The version byte of a mood file.
inline constexpr int moodFileVersion = 2;

// Appends one mood per entry of the file to `moods`, which the caller owns.
// False when the file cannot be opened or is no mood file of version 2; true
// otherwise, with nothing appended when the file is damaged.
bool loadBinaryMood(std::wstring path, std::vector<MusicData*>& moods);

// A mood file holds at most this many bytes (thousands of entries).
inline constexpr long largestMoodFile = 16L << 20;

// The one read of a mood file a request names: as loadBinaryMood, but only
// from a regular file (never waiting on a pipe) of at most largestMoodFile
// bytes, read whole; false for any other, or no mood file of version 2.
// `refusal`, when given, says why a file there could not be read.
bool readMoodFile(const std::wstring& path, std::vector<std::unique_ptr<MusicData>>& moods,
                  std::string* refusal = nullptr);

}  // namespace Quillwater
