/*
 * Keeps one file's tags in memory between reading and saving. readComment sorts raw entries into
 * text fields, base64 image text, two byte payloads and four gains, which the getters then serve
 * and the setters replace. keepAsRead belongs after the last readComment and before the first
 * setter, because the changed checks compare the current values with that snapshot. Gains and part
 * of set are outside the snapshot, so no check here reports them.
 */
#include "tags/vorbis/VorbisCommentTags.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ReadFile.h"
#include "foundation/ConvertUTF.h"
#include "foundation/Encoders.h"
#include "foundation/FileCopy.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/WideText.h"

namespace {

// wcstol stops at the first character that is no digit, so "3/12" gives 3 and "2004-05-01" gives
// 2004; empty text or text without a leading number gives 0. A long can be wider than int, hence
// the pinning before the cast.
int leadingNumber(const std::wstring& text) {
    long value = wcstol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Lends the held array without copying: the pointer lasts only until the payload is next replaced,
// and the caller must not free it. A held but empty payload counts as none here, and on false data
// and length stay untouched.
bool takePayload(unsigned char*& data, int& length, bool& separator, const unsigned char* held, int heldLength) {
    separator = false;
    if (held == nullptr || heldLength == 0) return false;
    data = const_cast<unsigned char*>(held);
    length = heldLength;
    return true;
}

}  // namespace

std::string commentText(const std::wstring& text) {
    static_assert(sizeof(wchar_t) == sizeof(UTF32), "wide text holds one code point per character");
    // The engine's own conversion empties texts over 64 KiB; long lyrics
    // would then be dropped from the file.
    std::string result(text.size() * 4, '\0');
    auto source = reinterpret_cast<const UTF32*>(text.data());
    auto target = reinterpret_cast<UTF8*>(result.data());
    ConvertUTF32toUTF8(&source, source + text.size(), &target, target + result.size(), lenientConversion);
    // Four bytes per character is the most UTF-8 needs, so the target cannot run out. The
    // converter leaves target just past its last byte: "é" reserves 4 bytes and keeps 2.
    result.resize(static_cast<size_t>(target - reinterpret_cast<UTF8*>(result.data())));
    return result;
}

int32_t clampDoubleToInt32(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it. Values
    // in range lose their fraction: 215.9 becomes 215.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::string_view VorbisCommentTags::Payload::bytes() const {
    if (data == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(data.get()), static_cast<size_t>(length));
}

// Becomes the owner, so newData must come from new[] and have no other owner. Null drops the
// payload; a non-null array with a length of 0 or less is held as empty.
void VorbisCommentTags::Payload::take(unsigned char* newData, int newLength) {
    data.reset(newData);
    length = newData != nullptr && newLength > 0 ? newLength : 0;
}

void VorbisCommentTags::Payload::copy(std::string_view bytes) {
    // Even zero bytes give a non-null array, which makes held() true for an empty value. The old
    // array goes only after the copy, so bytes may point into it.
    auto copied = std::make_unique<unsigned char[]>(bytes.size());
    if (!bytes.empty()) memcpy(copied.get(), bytes.data(), bytes.size());
    data = std::move(copied);
    length = bytes.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
}

VorbisCommentTags::VorbisCommentTags(int kind, std::wstring path)
    : Quillwater::TagWriter(kind), path(std::move(path)) {}

VorbisCommentTags::~VorbisCommentTags() = default;

int VorbisCommentTags::getTrack() {
    return leadingNumber(text(TextField::track));
}

int VorbisCommentTags::getYear() {
    return leadingNumber(text(TextField::year));
}

bool VorbisCommentTags::getAnalysis(unsigned char*& data, int& length, bool& separator) {
    return takePayload(data, length, separator, analysis.data.get(), analysis.length);
}

bool VorbisCommentTags::getFingerprint(unsigned char*& data, int& length, bool& separator) {
    return takePayload(data, length, separator, fingerprint.data.get(), fingerprint.length);
}

unsigned char* VorbisCommentTags::getImage(int* size, std::string& /*mimeType*/) {
    // The decoder takes its length as an int. On this early return *size is not written.
    if (image.empty() || image.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    // The decoder works in its input, so it gets a copy.
    std::string scratch = image;
    int decodedSize = 0;
    unsigned char* picture =
        base64decode(reinterpret_cast<unsigned char*>(scratch.data()), static_cast<int>(scratch.size()), decodedSize);
    if (size != nullptr) *size = decodedSize;
    return picture;
}

bool VorbisCommentTags::setText(TextField field, std::wstring value) {
    text(field) = std::move(value);
    return true;
}

bool VorbisCommentTags::setPartOfSet(std::wstring value) {
    partOfSet = std::move(value);
    return false;
}

void VorbisCommentTags::keepAsRead() {
    asRead.texts = texts;
    asRead.image = image;
    // The bytes are copied because a later setter frees the array. The held flag tells an absent
    // payload from an empty one.
    asRead.analysis = {analysis.held(), std::string(analysis.bytes())};
    asRead.fingerprint = {fingerprint.held(), std::string(fingerprint.bytes())};
}

bool VorbisCommentTags::changed(TextField field) const {
    return text(field) != asRead.texts[static_cast<size_t>(field)];
}

bool VorbisCommentTags::setAnalysis(unsigned char* data, int length) {
    analysis.take(data, length);
    return true;
}

bool VorbisCommentTags::setFingerprint(unsigned char* data, int length) {
    fingerprint.take(data, length);
    return true;
}

bool VorbisCommentTags::setImage(std::wstring imageFile) {
    // Reading needs no write access, so a read-only picture can be used too.
    const FileDescriptor file = ReadFile::open(imageFile.c_str()).release();
    const int fd = file.get();
    if (fd < 0) return false;
    struct stat info {};
    bool read = false;
    std::string bytes;
    // Base64 grows data by a third, so a file of INT_MAX / 2 bytes becomes about 1.43 billion
    // characters, still within the int limit getImage checks.
    if (fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size <= INT_MAX / 2) {
        bytes.resize(static_cast<size_t>(info.st_size));
        read = readBytes(fd, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    // On failure, which includes an empty file, the previous image stays.
    if (!read) return false;
    image = base64encode(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

bool VorbisCommentTags::clearAllImages() {
    image.clear();
    return true;
}

void VorbisCommentTags::readComment(std::string_view entry, bool withEnsemble) {
    // Text stops at a NUL, as the decoder reads zero-terminated text.
    std::string terminated(entry.substr(0, entry.find('\0')));
    std::wstring wide = expandUTF8(terminated.c_str());

    for (const TextKey& key : textKeys) {
        if (!hasKey(std::wstring_view(wide), key.key)) continue;
        std::wstring& field = text(key.field);
        // An empty earlier value does not block a later one. The return comes even when the field
        // is already filled, so a duplicate is not tried against other keys.
        if (field.empty()) field = wide.substr(strlen(key.key) + 1);
        return;
    }
    if (withEnsemble && hasKey(std::wstring_view(wide), ensembleKey)) {
        std::wstring& field = text(TextField::orchestra);
        // The 1 skips the equals sign: "ENSEMBLE=Trio" is cut at 8 + 1 = 9, leaving "Trio".
        if (field.empty()) field = wide.substr(strlen(ensembleKey) + 1);
        return;
    }
    // From here image and payloads are cut from entry, not wide, so bytes after a NUL survive.
    if (hasKey(entry, coverArtKey)) {
        if (image.empty()) image = std::string(entry.substr(strlen(coverArtKey) + 1));
        return;
    }
    if (hasKey(entry, analysisKey)) {
        // Tests held(), not emptiness: unlike text, an empty first payload keeps later ones out.
        if (!analysis.held()) analysis.copy(entry.substr(strlen(analysisKey) + 1));
        return;
    }
    if (hasKey(entry, fingerprintKey)) {
        if (!fingerprint.held()) fingerprint.copy(entry.substr(strlen(fingerprintKey) + 1));
        return;
    }
    for (const GainKey& key : gainKeys) {
        if (!hasKey(std::wstring_view(wide), key.key)) continue;
        gains[static_cast<size_t>(key.field)] = parseGain(commentText(wide.substr(strlen(key.key) + 1)));
        return;
    }
}
