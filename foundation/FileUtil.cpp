#include "foundation/FileUtil.h"

#include <algorithm>
#include <cstring>

#include "foundation/WideText.h"

void FileUtil::writeString(DataOutput& out, const wchar_t* text) {
    out.writeBoolean(text != nullptr);
    if (text) out.writeUTF(text);
}

wchar_t* FileUtil::readString(DataInput& in) {
    if (!in.readBoolean()) return nullptr;
    return in.readUTF();
}

void FileUtil::writeUTF(DataOutput& out, const wchar_t* text) { out.writeUTF(text ? text : L""); }

void FileUtil::writeUTF(DataOutput& out, const char* text) { out.writeUTF(text ? text : ""); }

wchar_t* FileUtil::readUTF(DataInput& in) {
    std::wstring text = in.readUTFText();
    return text.empty() ? nullptr : newTextArray(text);
}

void FileUtil::writeData(DataOutput& out, const unsigned char* bytes, int length) {
    // A negative length would make a block that no reader accepts.
    if (!bytes || length < 0) {
        out.writeInt(0);
        return;
    }
    out.writeInt(length);
    for (int i = 0; i < length; ++i) out.writeUnsignedByte(bytes[i]);
}

void FileUtil::readData(DataInput& in, unsigned char*& bytes, int& length) {
    bytes = nullptr;
    length = 0;
    int32_t count = in.readCount();
    if (count == 0 || in.failed) return;
    // Grow with the data that actually arrives, so a count that a stream cannot
    // vouch for never allocates more than the stream holds.
    constexpr size_t chunk = 64 * 1024;
    std::vector<unsigned char> data;
    size_t wanted = static_cast<size_t>(count);
    while (data.size() < wanted && !in.failed) {
        size_t have = data.size();
        size_t next = std::min(chunk, wanted - have);
        data.resize(have + next);
        in.read(data.data() + have, static_cast<unsigned int>(next));
    }
    if (in.failed) return;
    // The signature hands the caller a new[] block that it deletes.
    bytes = new unsigned char[wanted];
    std::memcpy(bytes, data.data(), wanted);
    length = count;
}

void FileUtil::writeCachedString(DataOutput& out, const wchar_t* text, std::map<std::wstring, int>& written) {
    if (!text) {
        out.writeInt(0);
        return;
    }
    auto found = written.find(text);
    if (found != written.end()) {
        out.writeInt(found->second);
        return;
    }
    int index = static_cast<int>(written.size()) + 1;
    out.writeInt(index);
    out.writeUTF(text);
    // Only once written: a text too long to write leaves the map as it was.
    written.emplace(text, index);
}

const wchar_t* FileUtil::readCachedString(DataInput& in, std::vector<const wchar_t*>& table) {
    int32_t index = in.readInt();
    if (index == 0) return nullptr;
    if (static_cast<uint32_t>(index) <= table.size()) return table[static_cast<uint32_t>(index) - 1];
    // A new string takes the next position, whatever the index said.
    const wchar_t* text = in.readUTF();
    table.push_back(text);
    return text;
}
