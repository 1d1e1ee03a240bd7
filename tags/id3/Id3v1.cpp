/*
 * Reads the fixed-layout tag block into the reader's fields and writes edited fields back into
 * such a block. Reading only fills fields that are still empty, so values already there win, and
 * fromV1 records which ones came from this block. Writing goes by the edited flags and leaves the
 * bytes of other fields alone, except that comment and track share the bytes at 125 and 126.
 * Neither direction checks a size: callers must pass all 128 bytes.
 */
#include "tags/id3/Id3v1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "tags/id3/Id3Settings.h"

namespace Quillwater {

namespace {

struct V1Field {
    int offset;
    int length;
};
// The short comment covers bytes 97 to 124 and stops before the marker; the long one runs to 126,
// over marker and track byte.
constexpr V1Field titleField{3, 30}, v1ArtistField{33, 30}, v1AlbumField{63, 30}, v1YearField{93, 4},
    v1CommentField{97, 28}, v1LongCommentField{97, 30};
constexpr int v1Marker = 125;  // 0 in ID3v1.1, whose next byte is the track
constexpr int v1TrackByte = 126;
constexpr int v1GenreByte = 127;

// A full field has no terminator, hence the bounded scan: a 30-byte title ends at byte 32 and the
// artist starts at 33.
std::string bytesOf(const uint8_t* tag, V1Field field) {
    const char* start = reinterpret_cast<const char*>(tag + field.offset);
    return std::string(start, strnlen(start, static_cast<size_t>(field.length)));
}

// The flag is set only when a non-empty value was taken, and is never cleared here.
void takeIfEmpty(std::wstring& target, const std::wstring& value, bool& fromV1) {
    if (!target.empty()) return;
    target = value;
    if (!target.empty()) fromV1 = true;
}

// Cuts at the field's length but does not pad, so the caller zeroes the field first or old bytes
// would remain after a shorter text.
void putText(uint8_t* tag, V1Field field, const std::string& bytes) {
    memcpy(tag + field.offset, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(field.length)));
}

}  // namespace

// Without the "TAG" mark it returns false and leaves fields and isV11 untouched.
bool readV1Tags(const uint8_t* tag, Id3Fields& fields, bool& isV11) {
    if (memcmp(tag, "TAG", 3) != 0) return false;
    isV11 = tag[v1Marker] == 0;
    fields.genreCode = tag[v1GenreByte];

    takeIfEmpty(fields.title, expand(bytesOf(tag, titleField).c_str()), fields.fromV1[v1Title]);
    takeIfEmpty(fields.artist, expand(bytesOf(tag, v1ArtistField).c_str()), fields.fromV1[v1Artist]);
    takeIfEmpty(fields.album, expand(bytesOf(tag, v1AlbumField).c_str()), fields.fromV1[v1Album]);
    // A year of 0 is how some writers say none.
    const std::wstring year = expand(bytesOf(tag, v1YearField).c_str());
    // "0000" and a field of blanks both count as no year.
    const bool zeroYear = !year.empty() && year.find_first_not_of(L"0 ") == std::wstring::npos;
    if (!zeroYear) takeIfEmpty(fields.yearText, year, fields.fromV1[v1Year]);
    // Without the track byte of ID3v1.1 the comment runs over all 30 bytes.
    const V1Field comment = isV11 ? v1CommentField : v1LongCommentField;
    takeIfEmpty(fields.comments, expand(bytesOf(tag, comment).c_str()), fields.fromV1[v1Comment]);
    // Track byte 0 means no track.
    if (isV11 && tag[v1TrackByte] != 0)
        takeIfEmpty(fields.trackText, std::to_wstring(tag[v1TrackByte]), fields.fromV1[v1Track]);
    if (tag[v1GenreByte] < genreCount)
        takeIfEmpty(fields.genre, getGenreNames()[tag[v1GenreByte]], fields.fromV1[v1Genre]);

    // Prints the block's own bytes, not the fields, which may hold earlier values.
    if (printInfo) {
        printf("\nID3v1.%d Tags\n", isV11 ? 1 : 0);
        printf("Title:   %s\n", bytesOf(tag, titleField).c_str());
        printf("Artist:  %s\n", bytesOf(tag, v1ArtistField).c_str());
        printf("Album:   %s\n", bytesOf(tag, v1AlbumField).c_str());
        printf("Year:    %s\n", bytesOf(tag, v1YearField).c_str());
        if (isV11) {
            printf("Comment: %s\n", bytesOf(tag, v1CommentField).c_str());
            printf("Track:   %d\n", tag[v1TrackByte]);
        } else {
            printf("Comment: %s\n", bytesOf(tag, v1LongCommentField).c_str());
        }
        if (tag[v1GenreByte] < genreCount) printf("Genre:   %ls\n", getGenreNames()[tag[v1GenreByte]]);
    }
    return true;
}

// All or nothing: one character that is still outside 0 to 127 after removeAccents makes the whole
// result empty.
std::string convertToISO(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        int plain = removeAccents(static_cast<int>(c));
        if (plain < 0 || plain > 127) return {};
        bytes += static_cast<char>(plain);
    }
    return bytes;
}

void updateV1Tag(const Id3Fields& fields, uint8_t* tag) {
    auto replace = [&](V1Field field, const std::wstring& value) {
        memset(tag + field.offset, 0, static_cast<size_t>(field.length));
        putText(tag, field, convertToISO(value));
    };
    if (fields.edited[slotTitle]) replace(titleField, fields.title);
    if (fields.edited[slotArtist]) replace(v1ArtistField, fields.artist);
    if (fields.edited[slotAlbum]) replace(v1AlbumField, fields.album);
    if (fields.edited[slotYear]) {
        // A year shorter than four characters is padded with zero bytes.
        memset(tag + v1YearField.offset, 0, static_cast<size_t>(v1YearField.length));
        for (size_t i = 0; i < 4 && i < fields.yearText.size(); ++i)
            tag[v1YearField.offset + i] = static_cast<uint8_t>(fields.yearText[i] & 0xFF);
    }
    if (fields.edited[slotComments]) {
        // A new comment takes the ID3v1.1 form; an ID3v1.0 comment ran
        // into the track bytes, which then hold no track.
        if (tag[v1Marker] != 0) tag[v1TrackByte] = 0;
        // Cleared only after the test above, which needs the old marker to tell comment text from
        // a track number.
        tag[v1Marker] = 0;
        replace(v1CommentField, fields.comments);
    }
    if (fields.edited[slotTrack]) {
        // Without a zero marker the next byte would read back as comment text; an ID3v1.0 comment
        // is thereby cut to 28 bytes.
        tag[v1Marker] = 0;
        // Parsing stops at the first non-digit, so "7/12" stores 7; text without a number stores
        // 0, which reads back as no track.
        tag[v1TrackByte] = static_cast<uint8_t>(wcstol(fields.trackText.c_str(), nullptr, 10) & 0xFF);
    }
    if (fields.edited[slotGenre]) tag[v1GenreByte] = static_cast<uint8_t>(fields.genreCode & 0xFF);
}

}  // namespace Quillwater
