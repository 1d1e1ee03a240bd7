// The song record of the library cache, and the song's album membership,
// which the record reader sets up.
#include <memory>

#include "foundation/FileUtil.h"
#include "library/model/Album.h"
#include "library/model/OwnedFields.h"
#include "library/model/Fingerprint.h"
#include "library/model/Genre.h"
#include "library/model/Numbers.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

constexpr const wchar_t* variousArtists = L"Various Artists";
constexpr const wchar_t* miscellaneous = L"Miscellaneous";

// The cache versions from which song records carry each field.
constexpr int firstVersionWithPUID = 29;
constexpr int firstVersionWithCustomFields = 17;
constexpr int firstVersionWithDateAdded = 7;
constexpr int firstVersionWithShortTrack = 28;
constexpr int lastVersionOfOldAACAnalysis = 28;
constexpr int lastVersionWithoutVBRFlag = 17;

}  // namespace

void Song::setAlbum(Album* a) {
    if (a == album) return;
    if (album != nullptr) album->remove(this);
    album = a;
    if (a != nullptr) a->add(this);
}

void Song::writeExternal(DataOutput& out, const SongRecordLinks& links,
                         std::map<std::wstring, int>& cachedStrings) const {
    for (uint8_t byte : puid) out.writeUnsignedByte(byte);
    out.writeInt(serviceId);
    SongRecordContext context;
    context.links = const_cast<SongRecordLinks*>(&links);
    context.written = &cachedStrings;
    writeCustomFields(out, &context);
    out.writeLong(dateAdded);
    out.writeUTF(title == nullptr ? L"" : title);
    out.writeShort(genre == nullptr ? int16_t{-1} : clampToInt16(genre->id));
    out.writeInt(artist == nullptr ? -1 : links.indexOf(artist));
    FileUtil::writeCachedString(out, fileName, cachedStrings);
    FileUtil::writeCachedString(out, folder, cachedStrings);
    out.writeInt(album == nullptr ? -1 : links.indexOf(album));
    out.writeShort(year);
    out.writeShort(track);
    out.writeShort(seconds);
    out.writeShort(bitrate);
    out.writeLong(size);
    out.writeLong(modified);
    // The reader takes a fingerprint exactly when bit 0x8 is stored, so the
    // bit follows the fingerprint.
    uint32_t stored = flags & ~songRuntimeFlags;
    stored = fingerprint != nullptr ? stored | songHasFingerprint : stored & ~songHasFingerprint;
    out.writeInt(static_cast<int32_t>(stored));
    if (fingerprint != nullptr) fingerprint->writeExternal(out);
    for (int16_t value : values) out.writeShort(value);
}

void Song::readExternal(DataInput& in, int version, SongRecordLinks& links,
                        std::vector<const wchar_t*>& cachedStrings, void* ctx) {
    if (version >= firstVersionWithPUID)
        in.readBytes(puid, sizeof puid);
    if (version >= firstVersionWithCustomFields) {
        int32_t id = in.readInt();
        serviceId = version >= firstVersionWithPUID ? id : 0;
        SongRecordContext context;
        context.links = &links;
        context.version = version;
        context.table = &cachedStrings;
        context.oldCustomFields = version <= lastVersionOfOldAACAnalysis;
        readCustomFields(in, &context);
    }
    dateAdded = version >= firstVersionWithDateAdded ? in.readLong() : 0;
    replaceOwnedText(title, in.readUTF());
    if (version < firstVersionWithCustomFields) in.readBoolean();  // obsolete
    int genreIndex = in.readShort();
    int32_t artistPosition = in.readInt();
    fileName = FileUtil::readCachedString(in, cachedStrings);
    folder = FileUtil::readCachedString(in, cachedStrings);
    int32_t albumPosition = in.readInt();
    year = static_cast<int16_t>(in.readShort());
    track = version >= firstVersionWithShortTrack ? static_cast<int16_t>(in.readShort())
                                                  : static_cast<int16_t>(in.readUnsignedByte());
    seconds = version >= firstVersionWithCustomFields ? static_cast<int16_t>(in.readShort())
                                                      : clampToInt16(in.readInt());
    int storedBitrate = version >= firstVersionWithCustomFields ? in.readShort() : 0;
    size = in.readLong();
    modified = in.readLong();
    flags = version >= firstVersionWithCustomFields ? static_cast<uint32_t>(in.readInt())
                                                    : static_cast<uint32_t>(static_cast<int32_t>(in.readShort()));
    replaceOwned(fingerprint, nullptr);
    if ((flags & songHasFingerprint) != 0) {
        fingerprint = readFingerprint(in);
        if (fingerprint == nullptr) flags &= ~songHasFingerprint;
    }
    in.readShorts(values, analysisValueCount);

    genre = genreIndex < 0 ? links.createGenre(miscellaneous, ctx) : links.getSerializedGenre(genreIndex);
    artist = artistPosition < 0 ? links.createArtist(variousArtists, ctx) : links.getSerializedArtist(artistPosition);
    album = albumPosition < 0 ? nullptr : links.getSerializedAlbum(albumPosition);
    if (version <= lastVersionWithoutVBRFlag) flags &= ~songVBR;
    // Older writers marked variable bit rates by a negative value.
    if (storedBitrate < 0) {
        bitrate = clampToInt16(-static_cast<long long>(storedBitrate));
        flags |= songVBR;
    } else {
        bitrate = static_cast<int16_t>(storedBitrate);
    }
    if (album == nullptr) album = links.createAlbum(miscellaneous, this, ctx);
    if (album != nullptr) album->add(this);
    // Such files were analysed wrongly before; they are analysed again.
    if (version <= lastVersionOfOldAACAnalysis && isAAC(this)) {
        replaceOwned(fingerprint, nullptr);
        clearCustomField(SongCustomField::fileDigest);
        clearCustomField(SongCustomField::audioDigest);
        flags &= ~(songProcessed | songHasData | songHasFingerprint | songNeedsWork | songDataFromTag);
    }
}

}  // namespace Quillwater
