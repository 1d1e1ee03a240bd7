// Text in ID3v2 frames: the four encodings, read and written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Quillwater {

enum Id3Encoding : int {
    latin1Encoding = 0,   // read as Windows-1252
    utf16Encoding = 1,    // with byte-order mark
    utf16BEEncoding = 2,
    utf8Encoding = 3,
};

// The text of the bytes in the encoding, up to the first terminator; logs
// (with the path) a failed conversion and a UTF-16 text without its mark.
// whole tells whether the text stands for all the bytes: false when
// anything but terminators follows the first, for an odd UTF-16 byte count,
// UTF-16 units the text would not give back (a lone surrogate, a pair cut
// short) and UTF-8 that is not UTF-8.
std::wstring decodeId3Text(const uint8_t* bytes, uint64_t length, int encoding, const std::wstring& path,
                           bool& whole);

// The encoding of written text: UTF-8 for version 4; otherwise Latin-1, or
// UTF-16 when any of the texts holds a character above 127.
int chooseEncoding(int majorVersion, std::initializer_list<const std::wstring*> texts);

// The encoded form of the text, with the terminator when asked for.
void appendEncoded(std::vector<uint8_t>& out, const std::wstring& text, int encoding, bool terminator);
// Whether the text, encoded so, decodes to itself: not a surrogate code in
// UTF-16, nor a NUL in any encoding.
bool readsBackAs(const std::wstring& text, int encoding);
uint64_t encodedLength(const std::wstring& text, int encoding, bool terminator);

// The offset of the first terminator at or after start: a NUL byte for
// Latin-1 and UTF-8, a zero unit at an even distance from start for UTF-16.
// -1 when there is none before length.
int64_t findTerminator(const uint8_t* bytes, uint64_t start, uint64_t length, int encoding);
inline uint64_t terminatorSize(int encoding) {
    return encoding == utf16Encoding || encoding == utf16BEEncoding ? 2 : 1;
}

}  // namespace Quillwater
