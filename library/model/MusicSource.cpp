/*
 * Writes a source in the newest record layout and reads that one and the older two, whose fields
 * are a subset in the same order.
 */
#include "library/model/MusicSource.h"

#include "library/model/Idea.h"

namespace Quillwater {

void MusicSource::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(recordVersion);
    out.writeBoolean(flag);
    out.writeUTF(textB.c_str());
    out.writeUTF(textA.c_str());
    out.writeInt(key);
    out.writeUTF(name.c_str());
}

void MusicSource::readExternal(DataInput& in) {
    int version = in.readUnsignedByte();
    if (in.failed) return;
    if (version < 1 || version > recordVersion) throw "unsupported version";
    // Newer fields come first: version 1 holds just key and name, version 2 puts the two texts
    // before them.
    if (version >= 3) flag = in.readBoolean();
    if (version >= 2) {
        textB = readRecordText(in);
        textA = readRecordText(in);
    }
    key = in.readInt();
    name = readRecordText(in);
}

}  // namespace Quillwater
