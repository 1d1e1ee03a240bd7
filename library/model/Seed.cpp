/*
 * Writes each seed as a kind byte followed by its fields in a fixed order; the fields carry no
 * tags, so a reader must follow the same order.
 */
#include "library/model/Seed.h"

namespace Quillwater {

void ArtistSeed::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(kind);
    out.writeUTF(name.c_str());
}

void AlbumSeed::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(kind);
    out.writeUTF(album.c_str());
    out.writeUTF(second.c_str());
}

void SongNameSeed::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(kind);
    out.writeUTF(song.c_str());
    out.writeUTF(second.c_str());
    out.writeInt(number);
}

void SongSeed::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(kind);
    // Without values the same number of zero shorts is written, so the flag after them keeps its
    // offset.
    for (int i = 0; i < analysisValueCount; ++i) out.writeShort(values != nullptr ? values[i] : int16_t{0});
    out.writeBoolean(profile != nullptr);
    if (profile != nullptr) profile->writeExternal(out);
}

void ProfileSeed::writeExternal(DataOutput& out) const {
    // The caller chooses this kind; only its low 8 bits are written, so 257 would come out as 1.
    out.writeUnsignedByte(static_cast<unsigned char>(kind & 0xff));
    if (profile != nullptr) {
        profile->writeExternal(out);
    } else {
        Profile().writeExternal(out);  // an empty profile keeps the record's length
    }
}

}  // namespace Quillwater
