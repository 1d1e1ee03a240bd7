/*
 * Writes and reads the records that describe songs and albums: a version byte first, then fields
 * whose presence depends on that version and on flag bits. A song is written either straight from
 * a library Song or from a SongDescription, and both ways go through OptionalFields, so they agree
 * on the presence byte and the field order. The readers check the version first, read on without
 * testing each field, and call checkReply at the end, so a record cut short throws instead of
 * being returned.
 */
#include "services/SongDescription.h"

#include <cwchar>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Fingerprint.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "services/ServiceReply.h"

namespace Quillwater {

namespace {

const wchar_t* textOf(const wchar_t* text) {
    return text != nullptr ? text : L"";
}

const Artist* roleArtist(const Song* song, int field) {
    return static_cast<const Artist*>(song->getCustomField(field));
}

const uint8_t* digestOf(const Song* song, int field) {
    return static_cast<const uint8_t*>(song->getCustomField(field));
}

std::wstring readText(DataInput& in) {
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    return text.get();
}

template <size_t N>
void readBytes(DataInput& in, std::array<uint8_t, N>& bytes) {
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(in.readUnsignedByte());
}

void writeBytes(DataOutput& out, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) out.writeUnsignedByte(bytes[i]);
}

// The presence byte and the optional fields it announces, shared by both
// writers of the request form.
struct OptionalFields {
    // Null means absent. The pointers are borrowed from the song or description being written,
    // which has to outlive the call of write.
    const wchar_t* composer = nullptr;
    const wchar_t* conductor = nullptr;
    const wchar_t* lyricist = nullptr;
    const wchar_t* orchestra = nullptr;
    const uint8_t* fileDigest = nullptr;
    const uint8_t* audioDigest = nullptr;
    const wchar_t* extension = nullptr;
    const uint8_t* puid = nullptr;

    // Writes the presence byte, then the announced fields in the order readExternal takes them. A
    // composer and a PUID alone give hasComposer | hasPUID, followed by the composer's text and
    // puidSize raw bytes. An empty but non-null text still counts as present.
    void write(DataOutput& out) const {
        int presence = 0;
        if (composer != nullptr) presence |= SongDescription::hasComposer;
        if (conductor != nullptr) presence |= SongDescription::hasConductor;
        if (lyricist != nullptr) presence |= SongDescription::hasLyricist;
        if (orchestra != nullptr) presence |= SongDescription::hasOrchestra;
        if (fileDigest != nullptr) presence |= SongDescription::hasFileDigest;
        if (audioDigest != nullptr) presence |= SongDescription::hasAudioDigest;
        if (extension != nullptr) presence |= SongDescription::hasExtension;
        if (puid != nullptr) presence |= SongDescription::hasPUID;
        out.writeUnsignedByte(static_cast<unsigned char>(presence));
        if (composer != nullptr) out.writeUTF(composer);
        if (conductor != nullptr) out.writeUTF(conductor);
        if (lyricist != nullptr) out.writeUTF(lyricist);
        if (orchestra != nullptr) out.writeUTF(orchestra);
        if (fileDigest != nullptr) writeBytes(out, fileDigest, SongDescription::digestSize);
        if (audioDigest != nullptr) writeBytes(out, audioDigest, SongDescription::digestSize);
        if (extension != nullptr) out.writeUTF(extension);
        if (puid != nullptr) writeBytes(out, puid, SongDescription::puidSize);
    }
};

}  // namespace

// withoutFingerprint drops the analysis values along with the fingerprint, while withoutAnalysis
// drops the values alone. A boolean stands in front of each part even when it is left out, because
// the reader takes both booleans unconditionally.
void SongDescription::writeOn(DataOutput& out, const Song* song, bool withoutFingerprint, bool withoutAnalysis) {
    out.writeUnsignedByte(currentVersion);
    out.writeShort(song->year);

    OptionalFields optional;
    // An artist without a name yields an empty text and is still announced; only a missing artist
    // leaves the field out.
    auto nameOf = [](const Artist* artist) { return artist != nullptr ? textOf(artist->name) : nullptr; };
    optional.composer = nameOf(roleArtist(song, SongCustomField::composer));
    optional.conductor = nameOf(roleArtist(song, SongCustomField::conductor));
    optional.lyricist = nameOf(roleArtist(song, SongCustomField::lyricist));
    optional.orchestra = nameOf(roleArtist(song, SongCustomField::orchestra));
    optional.fileDigest = digestOf(song, SongCustomField::fileDigest);
    optional.audioDigest = digestOf(song, SongCustomField::audioDigest);
    if (song->fileName != nullptr) {
        // The last dot counts: "a.b.mp3" gives "mp3", "song." gives an empty extension that is
        // still announced, and a name without a dot gives none.
        const wchar_t* dot = wcsrchr(song->fileName, L'.');
        if (dot != nullptr) optional.extension = dot + 1;
    }
    if ((song->flags & songHasPUID) != 0) optional.puid = song->puid;
    optional.write(out);

    out.writeShort(song->track);
    out.writeUTF(textOf(song->title));
    out.writeUTF(song->artist != nullptr ? textOf(song->artist->name) : L"");
    out.writeUTF(song->album != nullptr ? textOf(song->album->name) : L"");
    out.writeUTF(song->genre != nullptr ? textOf(song->genre->name) : L"");
    out.writeInt(song->seconds);

    const bool withFingerprint = !withoutFingerprint && song->fingerprint != nullptr;
    out.writeBoolean(withFingerprint);
    if (withFingerprint) song->fingerprint->writeOn(out);

    const bool withValues = !withoutFingerprint && !withoutAnalysis && (song->flags & songProcessed) != 0;
    out.writeBoolean(withValues);
    if (withValues)
        for (int16_t value : song->values) out.writeShort(value);
}

// If readExternal throws, the unique_ptr frees the partly read object, so the caller gets a whole
// description or none.
std::unique_ptr<SongDescription> SongDescription::readFrom(DataInput& in) {
    auto description = std::make_unique<SongDescription>();
    description->readExternal(in);
    return description;
}

// Expects a fresh description, as fields missing from the record are left as they were. Version 1
// goes straight to the title, version 2 puts the track in front of it, and version 3 puts the year
// and the optional fields in front of the track.
void SongDescription::readExternal(DataInput& in) {
    const int version = in.readUnsignedByte();
    checkReply(in);
    if (version < 1 || version > currentVersion) throw "unsupported version";

    if (version >= 3) {
        year = static_cast<int16_t>(in.readShort());
        const int presence = in.readUnsignedByte();
        if ((presence & hasComposer) != 0) composer = readText(in);
        if ((presence & hasConductor) != 0) conductor = readText(in);
        if ((presence & hasLyricist) != 0) lyricist = readText(in);
        if ((presence & hasOrchestra) != 0) orchestra = readText(in);
        hasFileDigestValue = (presence & hasFileDigest) != 0;
        if (hasFileDigestValue) readBytes(in, fileDigest);
        hasAudioDigestValue = (presence & hasAudioDigest) != 0;
        if (hasAudioDigestValue) readBytes(in, audioDigest);
        // The extension is not kept, but its bytes must be consumed, or the PUID and all fields
        // after it would be read from the wrong place.
        if ((presence & hasExtension) != 0) readText(in);
        hasPUIDValue = (presence & hasPUID) != 0;
        if (hasPUIDValue) readBytes(in, puid);
    }
    if (version >= 2) track = static_cast<int16_t>(in.readShort());
    title = readText(in);
    artist = readText(in);
    album = readText(in);
    genre = readText(in);
    seconds = in.readInt();
    if (in.readBoolean()) Fingerprint().readExternal(in);  // read and dropped
    // The values are skipped one by one so the stream ends up just behind this record;
    // analysisValueCount has to match the number of values writeOn sends.
    if (in.readBoolean())
        for (int i = 0; i < analysisValueCount; ++i) in.readShort();
    checkReply(in);
}

void SongDescription::writeOn(DataOutput& out) const {
    writeExternal(out);
}

// Produces the same layout as the writer taking a Song. An empty text is treated as absent here,
// so a role that was read with an empty name is not announced again, and no extension is written
// because readExternal drops it.
void SongDescription::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(currentVersion);
    out.writeShort(year);

    OptionalFields optional;
    auto present = [](const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); };
    optional.composer = present(composer);
    optional.conductor = present(conductor);
    optional.lyricist = present(lyricist);
    optional.orchestra = present(orchestra);
    if (hasFileDigestValue) optional.fileDigest = fileDigest.data();
    if (hasAudioDigestValue) optional.audioDigest = audioDigest.data();
    if (hasPUIDValue) optional.puid = puid.data();
    optional.write(out);

    out.writeShort(track);
    out.writeUTF(title.c_str());
    out.writeUTF(artist.c_str());
    out.writeUTF(album.c_str());
    out.writeUTF(genre.c_str());
    out.writeInt(seconds);
    // Neither a fingerprint nor analysis values follow, since a description keeps neither.
    out.writeBoolean(false);
    out.writeBoolean(false);
}

SongData::SongData() = default;
SongData::~SongData() = default;

std::unique_ptr<SongData> SongData::readFrom(DataInput& in) {
    auto data = std::make_unique<SongData>();
    data->readExternal(in);
    return data;
}

// The flags come before the parts they announce: the PUID first, then the fingerprint. Below
// version 3 those two bits are not looked at, and hasPUID is left as it was.
void SongData::readExternal(DataInput& in) {
    version = in.readUnsignedByte();
    checkReply(in);
    if (version < lowestVersion || version > highestVersion) throw "unsupported version";

    if (version >= 2) serviceId = in.readInt();
    flags = in.readInt();
    if (hasValues())
        for (int16_t& value : values) value = static_cast<int16_t>(in.readShort());
    if (version >= 3) {
        hasPUID = (flags & puidPresent) != 0;
        if (hasPUID)
            for (uint8_t& byte : puid) byte = static_cast<uint8_t>(in.readUnsignedByte());
        if ((flags & fingerprintPresent) != 0) {
            fingerprint = std::make_unique<Fingerprint>();
            fingerprint->readExternal(in);
        }
    }
    checkReply(in);
}

std::unique_ptr<AlbumDescription> AlbumDescription::readFrom(DataInput& in) {
    auto description = std::make_unique<AlbumDescription>();
    description->readExternal(in);
    return description;
}

void AlbumDescription::readExternal(DataInput& in) {
    const int version = in.readUnsignedByte();
    checkReply(in);
    if (version < 1 || version > 2) throw "unsupported version";
    // Version 1 carries no album number and starts with the name, so albumNumber is left as it
    // was.
    if (version == 2) albumNumber = in.readInt();
    name = readText(in);
    track = static_cast<int16_t>(in.readShort());
    year = static_cast<int16_t>(in.readShort());
    checkReply(in);
}

}  // namespace Quillwater
