// The analysis and fingerprint payloads of songs, and the analysis record.
#include "library/cache/AnalysisRecord.h"
#include "library/model/OwnedFields.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/distance/Calibration.h"
#include "library/distance/AnalysisIndex.h"
#include "library/model/Fingerprint.h"
#include "library/model/MusicData.h"
#include "library/model/Numbers.h"
#include "library/model/Song.h"
#include "library/scan/TagDecoder.h"

namespace Quillwater {

namespace {

constexpr uint8_t plainVersion = 1;
// Chosen by makeAnalysisRecord when a raw profile follows the values.
constexpr uint8_t withProfileVersion = 2;
// Fewer songs than this give no raw profile.
constexpr int rawProfileMinimum = 6;
// One version byte, one flag byte and four id bytes come before the values, so 35 shorts end at
// byte 76, and a second 35 at 146.
constexpr int valuesOffset = 6;

// High byte first, whatever the machine's own order: -2 is 0xFFFE and goes out as FF FE. getShort
// has to read the same order.
void putShort(std::vector<uint8_t>& out, int16_t value) {
    auto bits = static_cast<uint16_t>(value);
    out.push_back(static_cast<uint8_t>(bits >> 8));
    out.push_back(static_cast<uint8_t>(bits));
}

int16_t getShort(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
}

// Truncated toward zero and held inside 16 bits.
int16_t truncateToInt16(double value) {
    // NaN fails both comparisons below and would reach the cast, where converting it is undefined.
    if (std::isnan(value)) return 0;
    // Out-of-range values are caught before the cast for the same reason; inside the range, -3.7
    // becomes -3.
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<int16_t>(value);
}

// The mean raw values of the song's album or artist, or their service
// profile; false when none of them gives one.
bool findRawProfile(const Song& song, int16_t* raw) {
    // The album is tried first, then all the artist's songs, then the service profile. The size
    // tests spare the call for lists that are too short.
    if (song.album != nullptr && song.album->songs.size() >= static_cast<size_t>(rawProfileMinimum) &&
        getRawProfile(raw, song.album->songs, rawProfileMinimum))
        return true;
    if (song.artist == nullptr) return false;
    std::vector<Song*> songs = song.artist->getSongs(nullptr);
    if (songs.size() >= static_cast<size_t>(rawProfileMinimum) && getRawProfile(raw, songs, rawProfileMinimum))
        return true;
    if (song.artist->serviceProfile == nullptr) return false;
    // No minimum number of songs applies here, so an artist with a single song can still supply a
    // profile.
    for (int i = 0; i < analysisValueCount; ++i) raw[i] = truncateToInt16(song.artist->serviceProfile[i]);
    return true;
}

// Owner text, separator byte when asked for, base64 text: a new[] array of
// exactly that length (no terminating zero).
char* makePayload(const std::string& owner, bool separator, const unsigned char* record, int recordSize,
                  int* size) {
    std::string text = base64encode(reinterpret_cast<const char*>(record), recordSize);
    size_t length = owner.size() + (separator ? 1 : 0) + text.size();
    auto payload = std::make_unique<char[]>(length);
    char* p = payload.get();
    std::memcpy(p, owner.data(), owner.size());
    p += owner.size();
    if (separator) *p++ = 0;
    std::memcpy(p, text.data(), text.size());
    if (size != nullptr) *size = static_cast<int>(length);
    // Handed out raw: the song's payload getters give the caller a new[] array.
    return payload.release();
}

// The decoded record of a payload held by a tag reader, or null when the
// payload is too short or has another owner.
std::unique_ptr<unsigned char[]> unpackPayload(const std::string& owner, const unsigned char* data, int length,
                                               bool separator, int& size) {
    // Set first so that every early null return leaves the caller a size of 0.
    size = 0;
    if (data == nullptr) return nullptr;
    // One closing zero byte is taken as a text terminator and kept out of the base64 text.
    if (length > 0 && data[length - 1] == 0) --length;
    int skipped = static_cast<int>(owner.size()) + (separator ? 1 : 0);
    // The length test has to come first: it keeps memcmp inside the buffer, and it also refuses a
    // payload that has nothing after the owner text.
    if (length <= skipped || std::memcmp(data, owner.data(), owner.size()) != 0) return nullptr;
    // Decoding works in place, and the reader's buffer is not ours.
    std::unique_ptr<unsigned char[]> text(new unsigned char[static_cast<size_t>(length - skipped)]);
    std::memcpy(text.get(), data + skipped, static_cast<size_t>(length - skipped));
    return std::unique_ptr<unsigned char[]>(base64decode(text.get(), length - skipped, size));
}

}  // namespace

std::vector<uint8_t> makeAnalysisRecord(bool flag, int32_t serviceId, const int16_t* values,
                                        const int16_t* rawProfile) {
    std::vector<uint8_t> record;
    // Reserves for the larger version, so neither one reallocates while it is filled.
    record.reserve(analysisRecordWithProfileSize);
    record.push_back(rawProfile == nullptr ? plainVersion : withProfileVersion);
    record.push_back(flag ? 1 : 0);
    auto id = static_cast<uint32_t>(serviceId);
    // Shifts of 24, 16, 8 and 0 put the high byte first: id 0x01020304 is stored as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<uint8_t>(id >> shift));
    for (int i = 0; i < analysisValueCount; ++i) putShort(record, values[i]);
    if (rawProfile != nullptr)
        for (int i = 0; i < analysisValueCount; ++i) putShort(record, rawProfile[i]);
    return record;
}

// The outputs are written only after the size and version have been accepted, so a caller's values
// survive a refused record.
bool parseAnalysisRecord(const uint8_t* record, int size, int32_t& serviceId, int16_t* values) {
    if (record == nullptr) return false;
    const uint8_t* start;
    int32_t id = 0;
    // A bare record has no version byte and is known by its size alone; its service id is reported
    // as 0.
    if (size == bareAnalysisRecordSize) {
        start = record;
    } else if ((size == analysisRecordSize || size == analysisRecordWithProfileSize) &&
               (record[0] == plainVersion || record[0] == withProfileVersion)) {
        // The bytes are widened to unsigned first, since a byte of 0x80 or more shifted by 24
        // would not fit a signed int.
        id = static_cast<int32_t>(uint32_t(record[2]) << 24 | uint32_t(record[3]) << 16 | uint32_t(record[4]) << 8 |
                                  record[5]);
        start = record + valuesOffset;
    } else {
        return false;
    }
    serviceId = id;
    // Value i lies at bytes 2i and 2i + 1, so the last one, i = 34, ends at byte 69 of the 70.
    for (int i = 0; i < analysisValueCount; ++i) values[i] = getShort(start + 2 * i);
    return true;
}

char* Song::getDataString(int* size, bool separator) const {
    if (size != nullptr) *size = 0;
    if (!hasData()) return nullptr;
    int16_t raw[analysisValueCount];
    // raw is filled only when this returns true, so null is passed otherwise and the record
    // becomes version 1.
    bool withProfile = findRawProfile(*this, raw);
    std::vector<uint8_t> record =
        makeAnalysisRecord((flags & songProcessed) != 0, serviceId, values, withProfile ? raw : nullptr);
    return makePayload(QWDATA, separator, record.data(), static_cast<int>(record.size()), size);
}

char* Song::getFPString(int* size, bool separator) const {
    if (size != nullptr) *size = 0;
    if (fingerprint == nullptr) return nullptr;
    unsigned char bytes[Fingerprint::byteCount];
    // The count returned, not the buffer's capacity, decides how much is encoded.
    int count = fingerprint->getBytes(bytes);
    return makePayload(QWFP, separator, bytes, count, size);
}

// Returns true only when the song took over the tag's values. False can also mean that a valid
// record was read but the song kept its own.
bool Song::setAnalysisData(TagDecoder* decoder) {
    unsigned char* data = nullptr;
    int length = 0;
    bool separator = false;
    int32_t id = 0;
    int16_t newValues[analysisValueCount];
    int size = 0;
    std::unique_ptr<unsigned char[]> record;
    if (decoder != nullptr && decoder->getAnalysis(data, length, separator))
        record = unpackPayload(QWDATA, data, length, separator, size);
    if (record == nullptr || !parseAnalysisRecord(record.get(), size, id, newValues)) {
        // A missing or unreadable record clears only this flag; earlier values and the service id
        // stay.
        flags &= ~songDataFromTag;
        return false;
    }
    // The id and the flag are taken from the tag even when the values below are not.
    serviceId = id;
    flags |= songDataFromTag;
    // Values measured together with the fingerprint stay.
    if (fingerprint != nullptr && hasData()) return false;
    std::memcpy(values, newValues, sizeof values);
    flags |= songHasData;
    // Comes after the values and songHasData are set, so the song is already in its new state when
    // the change is noted.
    noteAnalysisChange(this);
    flags &= ~songCheckName;
    return true;
}

bool Song::setFPData(TagDecoder* decoder) {
    // Analysis values are needed first, so for a tag carrying both payloads setAnalysisData has to
    // run before this. In the opposite order a song without values would refuse the fingerprint.
    if (!hasData() || decoder == nullptr) return false;
    unsigned char* data = nullptr;
    int length = 0;
    bool separator = false;
    if (!decoder->getFingerprint(data, length, separator)) return false;
    int size = 0;
    std::unique_ptr<unsigned char[]> bytes = unpackPayload(QWFP, data, length, separator, size);
    if (bytes == nullptr) return false;
    // Decoded into a separate object, so bytes that setBytes refuses leave the song's present
    // fingerprint untouched.
    auto received = std::make_unique<Fingerprint>();
    if (!received->setBytes(bytes.get(), size)) return false;
    replaceOwned(fingerprint, received.release());
    flags |= songHasFingerprint | songProcessed;
    flags &= ~(songCheckName | songNeedsWork);
    // Reached only once the new fingerprint is in place; each failure above keeps both digests.
    clearCustomField(SongCustomField::fileDigest);
    clearCustomField(SongCustomField::audioDigest);
    return true;
}

std::string getDataString(const MusicData* data) {
    if (data == nullptr || !data->hasData()) return {};
    // The type test makes the cast to Song valid. A song's record carries its flag, service id and
    // perhaps a raw profile, which the plain record below leaves out.
    if (data->getMusicDataType() == MusicData::songData) {
        int size = 0;
        std::unique_ptr<char[]> payload(static_cast<const Song*>(data)->getDataString(&size, false));
        int owner = static_cast<int>(QWDATA.size());
        // No separator was asked for, so the base64 starts right after the owner text. The payload
        // has no terminating zero, so the length must be given.
        if (payload != nullptr && size > owner) return std::string(payload.get() + owner, size_t(size - owner));
    }
    // Also used for a song whose getter gave nothing past the owner text.
    std::vector<uint8_t> record = makeAnalysisRecord(false, 0, data->values, nullptr);
    return base64encode(reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()));
}

}  // namespace Quillwater
