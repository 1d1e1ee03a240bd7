// Fixed tables of the ID3 tags: the frame slots the reader interprets, the
// frame identifiers that count as valid, the genre list and the languages.
#pragma once

#include <cstdint>
#include <string>

namespace Quillwater {

// The frames the reader interprets, one slot each.
enum Id3Slot : int {
    slotTitle = 0,
    slotArtist = 1,
    slotAlbum = 2,
    slotGenre = 3,
    slotComposer = 4,
    slotLyricist = 5,
    slotOrchestra = 6,
    slotConductor = 7,
    slotPublisher = 8,
    slotComments = 9,
    slotLyrics = 10,
    slotYear = 11,
    slotTrack = 12,
    slotLength = 13,
    slotAnalysis = 14,
    slotFingerprint = 15,
    slotImage = 16,
    slotPartOfSet = 17,
    slotPopularimeter = 18,
};
inline constexpr int id3SlotCount = 19;

// Identifiers per slot: ID3v2.3, ID3v2.4 (the year in TDRC) and ID3v2.2.
extern const char* const FRAME_TAG[id3SlotCount];
extern const char* const FRAME_TAG_V24[id3SlotCount];
extern const char* const FRAME_TAG_OLD[id3SlotCount];
// The frame table of a tag version.
const char* const* frameTableOf(int majorVersion);

// Every frame identifier that counts as valid.
inline constexpr int allTagsCount = 159;
extern const char* const ALL_TAGS[allTagsCount];
bool isValid(const char* id);

// The ID3v1 genres with the Winamp extensions, codes 0 to 147.
inline constexpr int genreCount = 148;
const wchar_t* const* getGenreNames();

struct Id3Language {
    const char* code;
    const wchar_t* name;
};
inline constexpr int languageCount = 70;
const Id3Language* getLanguages();

// Trims the genre text and resolves a leading "(n)" reference.
std::wstring cleanGenre(const std::wstring& text);

// MIME type from an image file name's extension; empty when unknown.
std::string getImageType(const std::wstring& path);
// Always empty: the bytes are not sniffed.
std::string getImageTypeFromBytes(const unsigned char* bytes, int length);

}  // namespace Quillwater

namespace Quillwater {

// ID3v2.2 picture frames name their image format in three letters.
std::string mimeFromPicFormat(const std::string& format);
std::string picFormatFromMime(const std::string& mimeType);

}  // namespace Quillwater
