// Recommendation answers: recommended albums and songs. Records are version 1;
// another version throws "unsupported version".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/DataStream.h"

namespace Quillwater {

class Idea {
public:
    virtual ~Idea() = default;
};

// A recommended album.
class CDIdea : public Idea {
public:
    static constexpr int recordVersion = 1;
    void writeExternal(DataOutput& out) const;
    void readExternal(DataInput& in);

    int32_t number = 0;
    std::wstring text1;
    std::wstring text2;
    std::wstring text3;
    std::wstring text4;
};

// A recommended song: title and seconds go on the playlist's "#EXTINF" line,
// the location on the next.
class SongIdea : public Idea {
public:
    static constexpr int recordVersion = 1;
    void writeExternal(DataOutput& out) const;
    void readExternal(DataInput& in);

    int32_t number = 0;
    std::wstring title;
    std::wstring text2;
    std::wstring text3;
    std::wstring location;
    std::unique_ptr<CDIdea> albumIdea;
    int32_t seconds = 0;
};

// Reads a text of the record into a value.
std::wstring readRecordText(DataInput& in);

}  // namespace Quillwater
