// Everything that carries the 35 analysis values and can seed a mix.
#pragma once

#include "foundation/Export.h"

#include <cstdint>

#include "library/distance/Profile.h"

namespace Quillwater {

class QW_EXPORT MusicData : public ProfileProvider {
public:
    // getMusicDataType answers.
    static constexpr int placeholderData = 1;
    static constexpr int songData = 2;
    static constexpr int moodData = 3;

    MusicData() = default;
    ~MusicData() override = default;

    virtual bool hasData() const = 0;
    virtual int getMusicDataType() const = 0;

    int16_t values[analysisValueCount] = {};
};

// A track known only by its analysis values (catalogue results, seeds of
// mix URLs).
class QW_EXPORT VirtualData : public MusicData {
public:
    const Profile* getProfile() const override { return nullptr; }
    void* getProfileAssociation() const override { return const_cast<VirtualData*>(this); }
    int getProfileType() const override { return Profile::placeholderType; }
    bool hasData() const override { return true; }
    int getMusicDataType() const override { return placeholderData; }
};

}  // namespace Quillwater
