/*
 * Writes and reads the two recommendation records as bare fields in a fixed order, so each reader
 * must mirror its writer exactly. A song nests its album mid-record: a presence flag, then a full
 * album record with its own version byte.
 */
#include "library/model/Idea.h"

namespace Quillwater {

namespace {

// Returns normally on a failed stream, so the readers still run through their remaining fields.
void readVersion(DataInput& in, int expected) {
    int version = in.readUnsignedByte();
    if (in.failed) return;  // the caller checks the stream
    if (version != expected) throw "unsupported version";
}

}  // namespace

// Takes ownership of the array from readUTF; a null result becomes an empty text.
std::wstring readRecordText(DataInput& in) {
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    return text != nullptr ? std::wstring(text.get()) : std::wstring();
}

void CDIdea::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(recordVersion);
    out.writeUTF(text1.c_str());
    out.writeUTF(text2.c_str());
    out.writeUTF(text3.c_str());
    out.writeUTF(text4.c_str());
    out.writeInt(number);
}

void CDIdea::readExternal(DataInput& in) {
    readVersion(in, recordVersion);
    text1 = readRecordText(in);
    text2 = readRecordText(in);
    text3 = readRecordText(in);
    text4 = readRecordText(in);
    number = in.readInt();
}

void SongIdea::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(recordVersion);
    out.writeUTF(title.c_str());
    out.writeUTF(location.c_str());
    out.writeInt(number);
    out.writeUTF(text2.c_str());
    out.writeUTF(text3.c_str());
    out.writeBoolean(albumIdea != nullptr);
    if (albumIdea != nullptr) albumIdea->writeExternal(out);
    out.writeInt(seconds);
}

void SongIdea::readExternal(DataInput& in) {
    readVersion(in, recordVersion);
    title = readRecordText(in);
    location = readRecordText(in);
    number = in.readInt();
    text2 = readRecordText(in);
    text3 = readRecordText(in);
    // An object read into twice must not keep the earlier album when the new record has none.
    albumIdea.reset();
    if (in.readBoolean() && !in.failed) {
        albumIdea = std::make_unique<CDIdea>();
        albumIdea->readExternal(in);
    }
    seconds = in.readInt();
}

}  // namespace Quillwater
