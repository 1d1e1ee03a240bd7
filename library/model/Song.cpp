/*
 * Carries a song through its life: releasing what it owns, moving its custom fields to and from
 * the cache, answering questions about its artists and file, and ordering songs by file. Custom
 * fields are untyped pointers whose number alone tells their type, so the methods that delete,
 * classify, read, select and write them must agree on each number; numbers they do not handle go
 * to CustomFieldContainer. Role artists are only referenced, never freed by the song. Reading or
 * writing artists, lyrics and suppressed edits needs a SongRecordContext, which supplies the links
 * and tables.
 */
#include "library/model/Song.h"
#include "library/model/RemovalListener.h"
#include "library/model/OwnedFields.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/TextCompare.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/AutoTagEdits.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"
#include "library/model/FilePatternHooks.h"
#include "library/model/Fingerprint.h"
#include "library/model/Genre.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Numbers.h"
#include "library/model/SongFields.h"

namespace Quillwater {

// Process-wide switches that isReadonly consults before the song's own flag; both are off until
// something sets them.
bool allTracksAreReadonly = false;
bool aacTracksAreReadonly = false;

namespace {

constexpr int suppressedEditsVersion = 1;


// A range test: a new number placed between composer and conductor would be treated as an artist
// pointer that the song does not own.
bool isRoleArtistField(int number) {
    return number >= SongCustomField::composer && number <= SongCustomField::conductor;
}

bool isOwnedTextField(int number) {
    return number == SongCustomField::publisher || number == SongCustomField::partOfSet;
}

bool isDigestField(int number) {
    return number == SongCustomField::fileDigest || number == SongCustomField::audioDigest;
}

bool isGainField(int number) {
    return number >= SongCustomField::trackGain && number <= SongCustomField::albumPeak;
}

// Numbers a cache of version 28 or lower may hold for a song.
bool isKnownToOldCaches(int number) {
    return (number >= SongCustomField::composer && number <= SongCustomField::partOfSet) ||
           (number >= SongCustomField::userFields && number <= SongCustomField::suppressedEdits);
}

SongRecordContext& contextOf(void* context) {
    // Throws a string literal, so a handler must catch const char*; one for std::exception does
    // not see it.
    if (context == nullptr) throw "Song record without context";
    return *static_cast<SongRecordContext*>(context);
}

// The extension after the last dot, compared ignoring case.
bool hasAACExtension(const wchar_t* name) {
    if (name == nullptr) return false;
    // Only the last dot counts: "a.b.m4a" gives "m4a", and a name ending in a dot gives an empty
    // extension, which matches nothing.
    const wchar_t* dot = wcsrchr(name, L'.');
    if (dot == nullptr) return false;
    for (const wchar_t* extension : {L"m4a", L"m4p", L"mp4", L"aac"})
        if (wcscasecmp(dot + 1, extension) == 0) return true;
    return false;
}

const SuppressedEdits* suppressedEditsOf(const CustomFieldContainer& song) {
    return static_cast<const SuppressedEdits*>(song.getCustomField(SongCustomField::suppressedEdits));
}

}  // namespace

Song::Song() = default;

// The removal is announced first, while the title and fields are still whole. The fields are
// cleared here rather than left to the base destructor, where a virtual call would no longer reach
// Song's own deleteCustomField.
Song::~Song() {
    notifyRemoval(this);
    clearCustomFields();
    replaceOwnedText(title, nullptr);
    replaceOwned(fingerprint, nullptr);
    // selfDestruct leaves the released mark in peer, so any other non-null value means the song
    // was deleted directly while a client reference was still recorded.
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Song");
}

// The client's reference is dropped before the mark replaces it; the mark is not a reference and
// must not be released as one. The song is gone when this returns, so the caller may not touch it
// again.
void Song::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
    // The library and the client hold songs by raw address; this is their release.
    delete this;
}

// The album's profile comes before the artist's. An artist named "Various Artists", in any case,
// does not lend its profile, so such a song has one only through its album. The result still
// belongs to the album or artist; null when neither supplies one.
const Profile* Song::getProfile() const {
    if (album != nullptr && album->profile != nullptr) return album->profile;
    if (artist != nullptr && artist->profile != nullptr &&
        (artist->name == nullptr || wcscasecmp(artist->name, L"Various Artists") != 0))
        return artist->profile;
    return nullptr;
}

std::wstring Song::getField(Engine* engine, std::string name, bool& found) {
    return getFilePatternField(engine, this, name, found);
}

// ---- custom fields ----

void Song::deleteCustomField(int number, void* value) {
    // Each branch has to name the type the value was allocated as, and whether it is an array: a
    // void pointer carries neither, and freeing it as something else is undefined behaviour. A new
    // owned field needs a branch here as well as in the reader and writer.
    if (value == nullptr) return;
    if (number == SongCustomField::lyrics)
        deleteFieldObject<SongLyrics>(value);
    else if (isOwnedTextField(number))
        deleteFieldArray<wchar_t>(value);
    else if (number == SongCustomField::userFields)
        deleteMapField(static_cast<FieldMap*>(value));
    else if (isDigestField(number))
        deleteFieldArray<uint8_t>(value);
    else if (isGainField(number))
        deleteFieldObject<double>(value);
    else if (number == SongCustomField::suppressedEdits)
        deleteFieldObject<SuppressedEdits>(value);
    else if (isRoleArtistField(number) || number == SongCustomField::engine || number == SongCustomField::unused)
        return;  // not owned
    else
        CustomFieldContainer::deleteCustomField(number, value);
}

// The order of the tests matters: the second return takes every number from userFields upward, so
// userFields itself and the owned texts have to be answered before it.
CustomFieldContainer::FieldKind Song::customFieldKind(int number) const {
    if (number == SongCustomField::userFields) return FieldKind::map;
    if (isOwnedTextField(number)) return FieldKind::text;
    if (isRoleArtistField(number) || number == SongCustomField::lyrics || number == SongCustomField::engine ||
        number == SongCustomField::unused || number >= SongCustomField::userFields)
        return FieldKind::classOwned;
    return CustomFieldContainer::customFieldKind(number);
}

// Each branch must consume exactly what writeCustomField wrote for the number, or whatever follows
// in the record is read from the wrong place. Null means there is no value to keep. A returned
// value passes to the caller, except an artist, which stays with its library.
void* Song::readCustomField(DataInput& in, int number, void* context) {
    // Old caches may name numbers whose values they never wrote.
    // Kept per read: caches of other libraries are read on other threads.
    if (context != nullptr && contextOf(context).oldCustomFields && !isKnownToOldCaches(number)) return nullptr;
    if (isRoleArtistField(number)) {
        // Artists are stored as positions and turned back into pointers by the links; a negative
        // position gives no artist.
        int32_t position = in.readInt();
        if (in.failed || position < 0) return nullptr;
        return contextOf(context).links->getSerializedArtist(position);
    }
    if (number == SongCustomField::lyrics) {
        SongRecordContext& record = contextOf(context);
        return record.links->readLyrics(in, *record.table);
    }
    if (isOwnedTextField(number)) return FileUtil::readUTF(in);
    if (number == SongCustomField::engine || number == SongCustomField::unused) {
        // Never written; a stored int would otherwise become a pointer.
        in.readInt();
        return nullptr;
    }
    if (number == SongCustomField::userFields) return readMapField(in);
    if (isDigestField(number)) {
        // Held by a unique_ptr until all bytes are in, so input that fails halfway frees the array
        // instead of returning part of a digest.
        auto digest = std::make_unique<uint8_t[]>(digestSize);
        for (int i = 0; i < digestSize; ++i) digest[i] = static_cast<uint8_t>(in.readUnsignedByte());
        return in.failed ? nullptr : digest.release();
    }
    if (isGainField(number)) {
        double value = in.readDouble();
        return in.failed ? nullptr : std::make_unique<double>(value).release();
    }
    if (number == SongCustomField::suppressedEdits) {
        // The version covers this field's layout alone. Another version cannot be skipped, because
        // the record does not say how long it is, so reading ends with an exception.
        if (in.readUnsignedByte() != suppressedEditsVersion) throw "Unsupported version (suppressed edits)";
        SongRecordContext& record = contextOf(context);
        auto edits = std::make_unique<SuppressedEdits>();
        int32_t count = in.readCount();
        // The count comes from the stream, so failure is tested on each turn: a count larger than
        // the data ends where the input does. The list is then dropped whole, not kept in part.
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            auto row = std::make_unique<AutoTagsTableRow>();
            row->readExternal(in, record.version, *record.table);
            if (in.failed) break;
            edits->push_back(std::move(row));
        }
        if (in.failed) return nullptr;
        return edits.release();
    }
    return CustomFieldContainer::readCustomField(in, number, context);
}

// Empty maps and empty edit lists are left out, so after a reload the field is absent rather than
// empty; isSuppressed answers false in both cases.
bool Song::isCustomFieldSerialized(int number, void* value) const {
    if (number == SongCustomField::engine || number == SongCustomField::unused) return false;
    if (number == SongCustomField::userFields)
        return value != nullptr && !static_cast<const FieldMap*>(value)->empty();
    if (number == SongCustomField::suppressedEdits)
        return value != nullptr && !static_cast<const SuppressedEdits*>(value)->empty();
    if (isDigestField(number) || isGainField(number)) return true;
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

// Mirrors readCustomField branch by branch, and a change to one layout needs the same change in
// the other. Digest, gain and suppressed-edit values must not be null, as they are dereferenced
// without a test.
void Song::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    if (isRoleArtistField(number)) {
        out.writeInt(contextOf(context).links->indexOf(static_cast<const Artist*>(value)));
    } else if (number == SongCustomField::lyrics) {
        SongRecordContext& record = contextOf(context);
        record.links->writeLyrics(out, static_cast<const SongLyrics*>(value), *record.written);
    } else if (isOwnedTextField(number)) {
        FileUtil::writeUTF(out, static_cast<const wchar_t*>(value));
    } else if (number == SongCustomField::userFields) {
        writeMapField(out, static_cast<const FieldMap*>(value));
    } else if (isDigestField(number)) {
        const auto* digest = static_cast<const uint8_t*>(value);
        for (int i = 0; i < digestSize; ++i) out.writeUnsignedByte(digest[i]);
    } else if (isGainField(number)) {
        out.writeDouble(*static_cast<const double*>(value));
    } else if (number == SongCustomField::suppressedEdits) {
        SongRecordContext& record = contextOf(context);
        const auto* edits = static_cast<const SuppressedEdits*>(value);
        out.writeUnsignedByte(suppressedEditsVersion);
        // The count goes before the rows because the reader needs it to know where the list ends.
        out.writeInt(static_cast<int32_t>(edits->size()));
        for (const auto& row : *edits) row->writeExternal(out, *record.written);
    } else {
        CustomFieldContainer::writeCustomField(out, number, value, context);
    }
}

// ---- queries ----

std::wstring Song::getSortName() const {
    const wchar_t* name = ::getSortName(title);
    // A std::wstring cannot be built from a null pointer, so a missing sort name becomes the empty
    // string.
    return name == nullptr ? std::wstring() : std::wstring(name);
}

// Adds a slash only where the folder lacks one: "/music" and "a.mp3" give "/music/a.mp3", while
// the folder "/" gives "/a.mp3". A missing folder also gives "/a.mp3".
std::wstring Song::getFull() const {
    std::wstring full = folder == nullptr ? std::wstring() : std::wstring(folder);
    if (full.empty() || full.back() != L'/') full += L'/';
    if (fileName != nullptr) full += fileName;
    return full;
}

FileIdentity Song::fileIdentity() const {
    FileIdentity file;
    file.size = size;
    file.seconds = modified;
    file.nanoseconds = modifiedNanoseconds;
    file.device = fileDevice;
    file.inode = fileInode;
    return file;
}

// Covers the same five members as fileIdentity; a member added to one must go into the other, or a
// round trip loses it.
void Song::setFileIdentity(const FileIdentity& file) {
    size = file.size;
    modified = file.seconds;
    modifiedNanoseconds = file.nanoseconds;
    fileDevice = file.device;
    fileInode = file.inode;
}

bool Song::isStream() const {
    return folder != nullptr && (wcsncmp(folder, L"http://", 7) == 0 || wcsncmp(folder, L"https://", 8) == 0);
}

bool Song::containsArtist(const Artist* a) const {
    // Without this test null would match a song that has no artist.
    if (a == nullptr) return false;
    return a == artist || a == getCustomField(SongCustomField::composer) ||
           a == getCustomField(SongCustomField::conductor) || a == getCustomField(SongCustomField::lyricist) ||
           a == getCustomField(SongCustomField::orchestra);
}

// The mode is a SongFieldId, not the SongCustomField number the role is stored under. An id that
// names no role falls back to searching all five places.
bool Song::containsArtist(const Artist* a, int mode) const {
    if (a == nullptr) return false;
    switch (mode) {
    case SongFieldId::artist: return a == artist;
    case SongFieldId::composer: return a == getCustomField(SongCustomField::composer);
    case SongFieldId::conductor: return a == getCustomField(SongCustomField::conductor);
    case SongFieldId::orchestra: return a == getCustomField(SongCustomField::orchestra);
    case SongFieldId::lyricist: return a == getCustomField(SongCustomField::lyricist);
    default: return containsArtist(a);
    }
}

// Whatever the caller had in the list is discarded. An artist with several roles appears once, at
// the first of them: a song whose artist is also its composer gives one entry. The artist comes
// first, then the roles in the order of the loop.
void Song::getArtists(std::vector<Artist*>& out) const {
    out.clear();
    auto append = [&out](Artist* a) {
        if (a != nullptr && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    };
    append(artist);
    for (int number : {SongCustomField::composer, SongCustomField::conductor, SongCustomField::lyricist,
                       SongCustomField::orchestra})
        append(static_cast<Artist*>(getCustomField(number)));
}

std::string Song::getPUIDString() const {
    // The flag decides, not the bytes: without it puid is not looked at.
    if ((flags & songHasPUID) == 0) return {};
    // Qualified because the member of the same name hides the free function here.
    return Quillwater::getPUIDString(puid);
}

// ---- changes ----

void Song::setLastPlayed() {
    // The field holds 32 bits.
    setIntField(SongCustomField::lastPlayed, clampToInt32(currentTime()));
}

// Stores a new row made from the given one, so the caller keeps its own. The list is created on
// first use.
void Song::suppress(AutoTagsTableRow* row) {
    if (row == nullptr) return;
    auto* edits = static_cast<SuppressedEdits*>(getCustomField(SongCustomField::suppressedEdits));
    if (edits == nullptr) {
        auto created = std::make_unique<SuppressedEdits>();
        // The list changes owner only when the song accepts it: if it is refused, created still
        // frees it, and once accepted, release() keeps it from being freed twice.
        if (!setCustomField(SongCustomField::suppressedEdits, created.get())) return;
        edits = created.release();
    }
    edits->push_back(std::make_unique<AutoTagsTableRow>(row));
}

// Rows are compared by matches(), not by address, so a row built afresh for the same edit can
// still be recognised.
bool Song::isSuppressed(AutoTagsTableRow* row) const {
    const SuppressedEdits* edits = suppressedEditsOf(*this);
    if (edits == nullptr) return false;
    for (const auto& stored : *edits)
        if (stored->matches(row)) return true;
    return false;
}

// ---- free functions ----

namespace {

// The key borrows the song's text pointers and is valid only while the song keeps those texts.
SongFileKey keyOf(const Song* song) {
    return {song->folder, song->fileName};
}

const wchar_t* orEmpty(const wchar_t* text) {
    return text == nullptr ? L"" : text;
}

// wcscasecmp, answering the same: equal characters fold alike, so the start
// two names share (most of it, for neighbours in a sorted list) is passed
// over without folding.
int compareIgnoringCase(const wchar_t* a, const wchar_t* b) {
    // A null name and an empty one compare as equal.
    a = orEmpty(a);
    b = orEmpty(b);
    if (a == b) return 0;
    while (*a != 0 && *a == *b) ++a, ++b;
    // The first difference need not decide: "Song" and "SONG" part at the second letter, and the
    // folded comparison of "ong" with "ONG" still answers 0.
    return wcscasecmp(a, b);
}

}  // namespace

// The file name counts before the folder, so songs with the same file name lie together: "a.mp3"
// in folder "z" sorts before "b.mp3" in folder "a". Paths that differ only in case are equal.
int SongFileCompare::compare(const SongFileKey& a, const SongFileKey& b) {
    int order = compareIgnoringCase(a.fileName, b.fileName);
    if (order != 0) return order;
    return compareIgnoringCase(a.folder, b.folder);
}

bool SongFileCompare::operator()(const Song* a, const Song* b) const {
    return compare(keyOf(a), keyOf(b)) < 0;
}

// With the overload below, this lets the standard searches look for a path without building a
// song: lower_bound passes the element first, upper_bound the key.
bool SongFileCompare::operator()(const Song* song, const SongFileKey& key) const {
    return compare(keyOf(song), key) < 0;
}

bool SongFileCompare::operator()(const SongFileKey& key, const Song* song) const {
    return compare(key, keyOf(song)) < 0;
}

// A character that is no hex digit gives 0, the same as '0', so callers that must tell them apart
// have to check beforehand.
int hex(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return 0;
}

namespace {
constexpr int puidTextLength = 36;
constexpr int puidDigitCount = 32;
constexpr bool isPUIDDash(int position) {
    // Positions in the dashed text, counting the dashes before them: 13 is eight digits, one dash
    // and four digits.
    return position == 8 || position == 13 || position == 18 || position == 23;
}
}  // namespace

std::string getPUIDString(const unsigned char* bytes) {
    if (bytes == nullptr) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(puidTextLength);
    for (int i = 0; i < Song::puidSize; ++i) {
        // The length so far shows where a dash belongs: four bytes make 8 characters, the dash
        // makes 9, and two more bytes bring it to 13, where the next one goes.
        if (text.size() == 8 || text.size() == 13 || text.size() == 18 || text.size() == 23) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

int parsePUID(const char* text, unsigned char* bytes) {
    if (text == nullptr || bytes == nullptr) return 0;
    size_t length = strlen(text);
    // Takes the 36-character form with dashes or 32 bare digits; with another length the caller's
    // bytes stay as they were.
    if (length != puidTextLength && length != puidDigitCount) return 0;
    int position = 0;
    for (int i = 0; i < Song::puidSize; ++i) {
        // Dashes are skipped by position without looking at the character. After four bytes
        // position is 8, so the fifth byte is read from characters 9 and 10.
        if (length == puidTextLength && isPUIDDash(position)) ++position;
        bytes[i] = static_cast<unsigned char>(hex(text[position]) << 4 | hex(text[position + 1]));
        position += 2;
    }
    return 0;
}

bool isAAC(const Song* song) {
    return song != nullptr && hasAACExtension(song->fileName);
}

bool isAAC(std::wstring path) {
    return hasAACExtension(path.c_str());
}

bool isAAC(const AutoTagEdits* edits) {
    if (edits == nullptr) return false;
    // isCluster() decides which of the two casts is valid. A cluster counts as AAC as soon as one
    // of its rows does, so a mixed one does and an empty one does not.
    if (edits->isCluster()) {
        for (const AutoTagsTableRow* row : static_cast<const AutoTagsCluster*>(edits)->rows)
            if (isAAC(row)) return true;
        return false;
    }
    return hasAACExtension(static_cast<const AutoTagsTableRow*>(edits)->fileName.c_str());
}

bool isReadonly(const Song* song) {
    // Tested before the null check, so with this switch on even a null song is read-only. The AAC
    // switch needs a song, because it goes by the file's extension.
    if (allTracksAreReadonly) return true;
    if (song == nullptr) return false;
    if (aacTracksAreReadonly && isAAC(song)) return true;
    return (song->flags & songReadonly) != 0;
}

}  // namespace Quillwater
