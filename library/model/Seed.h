// What a recommendation is asked for: an artist, an album, a song by name,
// a song by its analysis values or a style profile. Each seed record starts
// with its kind byte.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/DataStream.h"
#include "library/distance/Profile.h"

namespace Quillwater {

class Seed {
public:
    virtual ~Seed() = default;
    virtual void writeExternal(DataOutput& out) const = 0;
};

class ArtistSeed : public Seed {
public:
    static constexpr int kind = 1;
    explicit ArtistSeed(std::wstring name) : name(std::move(name)) {}
    void writeExternal(DataOutput& out) const override;
    std::wstring name;
};

class AlbumSeed : public Seed {
public:
    static constexpr int kind = 3;
    AlbumSeed(std::wstring album, std::wstring second) : album(std::move(album)), second(std::move(second)) {}
    void writeExternal(DataOutput& out) const override;
    std::wstring album;
    std::wstring second;
};

class SongNameSeed : public Seed {
public:
    static constexpr int kind = 5;
    SongNameSeed(std::wstring song, std::wstring second, int number)
        : song(std::move(song)), second(std::move(second)), number(number) {}
    void writeExternal(DataOutput& out) const override;
    std::wstring song;
    std::wstring second;
    int32_t number = 0;
};

// Neither the profile nor the values are owned: the caller keeps them alive
// while the seed is written.
class SongSeed : public Seed {
public:
    static constexpr int kind = 6;
    SongSeed(const Profile* profile, const int16_t* values) : profile(profile), values(values) {}
    void writeExternal(DataOutput& out) const override;
    const Profile* profile;
    const int16_t* values;
};

class ProfileSeed : public Seed {
public:
    ProfileSeed(const Profile* profile, int kind) : profile(profile), kind(kind) {}
    void writeExternal(DataOutput& out) const override;
    const Profile* profile;
    int kind;
};

}  // namespace Quillwater
