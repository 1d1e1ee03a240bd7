// The 128-byte ID3v1 tag at the end of an MP3 file.
#pragma once

#include <cstdint>
#include <string>

#include "tags/id3/Id3Content.h"

namespace Quillwater {

// Fills the fields that the ID3v2 tag left empty from a tag's 128 bytes;
// false (nothing changed) unless they begin with "TAG". isV11 tells whether
// the tag carries a track byte.
bool readV1Tags(const uint8_t* tag, Id3Fields& fields, bool& isV11);

// Writes the fields a setter changed into the 128 bytes of an ID3v1 tag;
// the others stay as they are.
void updateV1Tag(const Id3Fields& fields, uint8_t* tag);

// The text as bytes after accent removal; empty unless every character then
// is ASCII.
std::string convertToISO(const std::wstring& text);

}  // namespace Quillwater
