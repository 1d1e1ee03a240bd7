// The song records of the lookup service: the description of a song that
// requests carry (and the metadata lookup reads back), the per-song answer,
// and the album description of the metadata lookup.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/DataStream.h"
#include "library/distance/Profile.h"

namespace Quillwater {

class Fingerprint;
class Song;

class SongDescription {
public:
    static constexpr int currentVersion = 4;
    static constexpr int digestSize = 20;
    static constexpr int puidSize = 16;

    // Bits of the presence byte.
    static constexpr int hasComposer = 0x01;
    static constexpr int hasConductor = 0x02;
    static constexpr int hasLyricist = 0x04;
    static constexpr int hasOrchestra = 0x08;
    static constexpr int hasFileDigest = 0x10;
    static constexpr int hasAudioDigest = 0x20;
    static constexpr int hasExtension = 0x40;
    static constexpr int hasPUID = 0x80;

    // The request form of a library song. Without fingerprint neither the
    // fingerprint nor the analysis values go; without analysis no values go.
    static void writeOn(DataOutput& out, const Song* song, bool withoutFingerprint, bool withoutAnalysis);

    // The reply form, versions 1-4; another throws "unsupported version".
    // A stream cut short throws "Bad reply".
    static std::unique_ptr<SongDescription> readFrom(DataInput& in);
    // Reads the version byte and the fields of that version.
    void readExternal(DataInput& in);
    // Version 4 in the request form from these fields: no extension, no
    // fingerprint, no analysis values.
    void writeOn(DataOutput& out) const;
    void writeExternal(DataOutput& out) const;

    std::wstring title;
    std::wstring artist;
    std::wstring album;
    std::wstring genre;
    std::wstring composer;
    std::wstring conductor;
    std::wstring lyricist;
    std::wstring orchestra;
    int16_t track = 0;
    int16_t year = 0;
    int32_t seconds = 0;
    bool hasFileDigestValue = false;
    bool hasAudioDigestValue = false;
    bool hasPUIDValue = false;
    std::array<uint8_t, digestSize> fileDigest{};
    std::array<uint8_t, digestSize> audioDigest{};
    std::array<uint8_t, puidSize> puid{};
};

// What the service answers about one song.
class SongData {
public:
    static constexpr int lowestVersion = 1;
    static constexpr int highestVersion = 3;

    // Bits of flags.
    static constexpr int32_t analysisFinal = 0x1;
    static constexpr int32_t analysisPresent = 0x2;
    static constexpr int32_t puidPresent = 0x4;
    static constexpr int32_t fingerprintPresent = 0x8;

    SongData();
    ~SongData();
    SongData(const SongData&) = delete;
    SongData& operator=(const SongData&) = delete;

    // Versions 1-3; another throws "unsupported version"; a stream cut
    // short throws "Bad reply".
    static std::unique_ptr<SongData> readFrom(DataInput& in);
    void readExternal(DataInput& in);

    bool hasValues() const { return (flags & analysisPresent) != 0; }
    bool isFinal() const { return (flags & analysisFinal) != 0; }

    int version = 0;
    int32_t serviceId = 0;                // 0 for version 1
    int32_t flags = 0;
    int16_t values[analysisValueCount] = {};
    bool hasPUID = false;                 // version 3 with puidPresent
    uint8_t puid[SongDescription::puidSize] = {};
    std::unique_ptr<Fingerprint> fingerprint;  // version 3 with fingerprintPresent
};

// One album the metadata lookup offers for a song.
class AlbumDescription {
public:
    // Versions 1 and 2; another throws "unsupported version".
    static std::unique_ptr<AlbumDescription> readFrom(DataInput& in);
    void readExternal(DataInput& in);

    int32_t albumNumber = 0;  // version 2, else 0
    std::wstring name;
    // Kept as they come; the metadata lookup reads them as the song's
    // track on the album and the album's year.
    int16_t track = 0;
    int16_t year = 0;
};

}  // namespace Quillwater
