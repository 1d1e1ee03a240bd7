// The song-field catalogue: every song property that filters, sorting,
// columns and expressions name by number (0-44), with its type, the value a
// filter tests and its display text.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quillwater {

class Expression;
class MusicData;
class Song;

inline constexpr int songFieldCount = 45;
inline constexpr int firstExprField = 33;
inline constexpr int exprFieldCount = 10;

// Field types.
enum FieldType : int {
    textFieldType = 0,
    numberFieldType = 1,
    dateFieldType = 2,
    filterFieldType = 3,
    flagFieldType = 4,
};

// Field numbers the rest of the library refers to by name.
namespace SongFieldId {
inline constexpr int album = 0;
inline constexpr int artist = 1;
inline constexpr int length = 2;
inline constexpr int title = 3;
inline constexpr int track = 4;
inline constexpr int year = 5;
inline constexpr int status = 6;
inline constexpr int fileSize = 7;
inline constexpr int genre = 8;
inline constexpr int path = 9;
inline constexpr int dateAdded = 10;
inline constexpr int artistType = 11;
inline constexpr int filterReference = 12;
inline constexpr int artistSongCount = 13;
inline constexpr int composer = 14;
inline constexpr int conductor = 15;
inline constexpr int orchestra = 16;
inline constexpr int lyricist = 17;
inline constexpr int bitRate = 18;
inline constexpr int rating = 19;
inline constexpr int hasImage = 20;
inline constexpr int hasLyrics = 21;
inline constexpr int dataInTag = 22;
inline constexpr int modified = 23;
inline constexpr int hasDuplicate = 24;
inline constexpr int albumSongCount = 25;
inline constexpr int albumArtistCount = 26;
inline constexpr int isProtected = 27;
inline constexpr int lastPlayed = 28;
inline constexpr int playCount = 29;
inline constexpr int publisher = 30;
inline constexpr int enabled = 31;
inline constexpr int partOfSet = 32;
inline constexpr int serviceValue = 43;
inline constexpr int puid = 44;
}  // namespace SongFieldId

// One type per field; entries 33-42 follow the expression fields.
extern int fieldTypes[songFieldCount];
// The type of a field number, or -1 outside 0-44 (which no filter may index).
int getFieldType(int field);

// Expression field slots (field 33 + i); the expression is owned by its slot.
extern Expression* exprFieldExpression[exprFieldCount];
extern std::wstring (&exprFieldLabel)[exprFieldCount];
extern int exprFieldType[exprFieldCount];

// When set, VBR songs show their bit rate instead of "vbr".
extern QW_EXPORT bool showAverageBitrate;

// Display name of a recommended song's source, set by the code that knows the
// recommendation sources; unset or answering empty text, the status reads
// "Recommendation".
extern std::wstring (*recommendationSourceFunction)(const Song* song);

// Expression fields display at most this many characters.
inline constexpr size_t maxExprFieldText = 4095;

// Display text of a field; empty for a null song or an unknown field.
std::wstring getField(const Song* song, int field, bool longDate);
// True when the field's text is one the song holds as it is (a name or a
// title), which is then given without a copy: null stands for the empty text.
bool getStoredFieldText(const Song* song, int field, const wchar_t*& text);
// The same for music data that is a song; empty for any other.
std::wstring getField(const MusicData* data, int field, bool longDate);

// The value a number condition tests; 0 for a field without a number and
// for a free expression field.
int64_t getFieldNumber(const Song* song, int field);
// The time a date condition tests, in seconds (0 for non-date fields).
int64_t getFieldTime(const Song* song, int field);
// Whether a flag field reads as set.
bool getFieldFlag(const Song* song, int field);

// "%d:%02d" of the seconds; empty for 0.
std::wstring getLength(const Song* song);
int64_t getFileSize(const Song* song);
// True unless the operator is one of the day-count date operators 4 and 5.
bool isDateField(int op);

// Parses the text into the first free slot; false (and nothing stored) when
// it does not parse or all ten slots are taken.
bool addExprField(std::string label, std::string expressionText, int type);
// Frees every slot; their fields become text fields again.
void resetExprFields();
bool isExprFieldActive(int field);
// The number an expression field gives the song; false when the field has no
// expression or the evaluation reports an error or gives no number.
bool getExprFieldValue(const Song* song, int field, double& value);

}  // namespace Quillwater
