#include "tags/id3/ID3Reader.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ReadFile.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "library/model/Numbers.h"
#include "tags/id3/Id3FrameWriter.h"
#include "tags/id3/Id3Settings.h"
#include "tags/id3/Id3TagParser.h"
#include "tags/id3/Id3v1.h"
#include "tags/mpeg/MpegScan.h"
#include "tags/mpeg/WavHeader.h"

namespace Quillwater {

namespace {

// Candidates for a WAV tag are looked for in chunks of this many bytes.
constexpr int64_t searchChunk = 4095;

int leadingInteger(const std::wstring& text) { return clampToInt32(wcstol(text.c_str(), nullptr, 10)); }

// The first accepted ID3v2 tag from position on; a refused candidate leaves
// the layout's tag position where it was.
bool findID3Header(int fd, int64_t position, int64_t fileSize, Id3TagParser& parser, std::vector<uint8_t>* image) {
    std::vector<uint8_t> chunk(searchChunk);
    for (int64_t p = position; p >= 0 && fileSize - p >= id3HeaderSize;) {
        const int64_t length = std::min(searchChunk, fileSize - p);
        if (!readExactly(fd, p, chunk.data(), length)) return false;
        for (int64_t i = 0; i + 4 <= length; ++i)
            if (chunk[i] == 'I' && chunk[i + 1] == 'D' && chunk[i + 2] == '3' && parser.readTag(fd, p + i, fileSize, image))
                return true;
        if (length < searchChunk) break;
        p += length - 3;  // overlap, so a header across two chunks is seen
    }
    return false;
}

// A WAV file's tag, where the RIFF walk puts it: the body of its tag chunk,
// read within that chunk, or the tag right after the data chunk's bytes,
// else the first tag after the chunks (other writers left it there as bare
// bytes). When the chunks do not add up, the first tag after the audio is
// read, but nothing may be written there.
bool findWaveTag(int fd, int64_t fileSize, const WavLayout& wav, Id3TagParser& parser, std::vector<uint8_t>* image) {
    if (wav.tagChunk >= 0)
        return parser.readTag(fd, wav.tagChunkBody(), std::min(fileSize, wav.tagChunkEnd()), image);
    if (wav.bareTag >= 0) return parser.readTag(fd, wav.bareTag, wav.bareTag + wav.bareTagLength, image);
    const int64_t after = wav.chunksAddUp ? wav.chunksEnd : wav.tagPosition;
    return after > 0 && findID3Header(fd, after, fileSize, parser, image);
}

// The RIFF walk, and the tag where it puts it (found). A header right
// after the data chunk's bytes whose tag the parser refuses is no tag of
// ours: the chunks are walked again with those bytes as any others, which
// a save leaves where they are.
bool walkWave(int fd, int64_t fileSize, AudioProperties& audio, WavLayout& wav, Id3TagParser& parser,
              std::vector<uint8_t>* image, bool& found) {
    bool header = readWavHeader(fd, fileSize, audio, wav);
    found = header && findWaveTag(fd, fileSize, wav, parser, image);
    if (header && !found && wav.bareTag >= 0 && wav.tagChunk < 0) {
        wav = WavLayout();
        audio = AudioProperties();
        header = readWavHeader(fd, fileSize, audio, wav, false);
        found = header && findWaveTag(fd, fileSize, wav, parser, image);
    }
    return header;
}

// Why a save may not write the WAV file's tag where readDiskTag found its
// place; empty when it may.
std::string waveTagDoubt(bool header, bool found, const WavLayout& wav, const Id3Layout& tag) {
    if (!header || !wav.chunksAddUp) return wavDoubtText(wav);
    const std::string noSurePlace = ", so there is no sure place for its tag";
    if (wav.tagChunkUnsure)
        return "an \"id3 \" chunk stands after its RIFF among bytes that are no chunks" + noSurePlace;
    if (wav.tagChunk >= 0 && !found)
        return "its \"id3 \" chunk at offset " + std::to_string(wav.tagChunk) + " holds no whole ID3 tag" + noSurePlace;
    // Further on than where the chunks end, a tag lies in bytes that chunk
    // walkers may read as some chunk's body (a tag chunk's among them),
    // whose size a save would not follow.
    if (found && wav.tagChunk < 0 && wav.bareTag < 0 && tag.tagPosition != wav.chunksEnd)
        return "its tag stands at offset " + std::to_string(tag.tagPosition) + ", past the end of its chunks (at " +
               std::to_string(wav.chunksEnd) + ") among bytes that may be a chunk's" + noSurePlace;
    return std::string();
}

bool endsInV1Tag(int fd, int64_t fileSize, uint8_t* tag) {
    return fileSize >= id3v1Size && readExactly(fd, fileSize - id3v1Size, tag, id3v1Size) && memcmp(tag, "TAG", 3) == 0;
}

}  // namespace

bool isWaveName(const std::wstring& path) {
    auto endsWith = [&](const wchar_t* end) {
        size_t length = wcslen(end);
        return path.size() >= length && wcscasecmp(path.c_str() + path.size() - length, end) == 0;
    };
    return endsWith(L".wav") || endsWith(L".wave");
}

DiskTag readDiskTag(int fd, int64_t fileSize, bool wave, const std::wstring& path, Id3Fields* values) {
    DiskTag disk;
    Id3Fields scratch;
    Id3TagParser parser(values != nullptr ? *values : scratch, disk.layout, path);
    if (wave) {
        AudioProperties ignored;
        WavLayout& wav = disk.wav;
        bool found = false;
        const bool header = walkWave(fd, fileSize, ignored, wav, parser, &disk.image, found);
        if (!found) disk.layout.tagPosition = wav.tagPosition;
        // A tag chunk whose tag cannot be read, or does not fit in it, is a
        // place no save can write into without taking it for something else.
        disk.doubt = waveTagDoubt(header, found, wav, disk.layout);
        disk.placeKnown = disk.doubt.empty();
        if (found && wav.tagChunk >= 0) {
            disk.chunkHeader = wav.tagChunk;
            disk.chunkSize = wav.tagChunkSize;
        }
    } else {
        parser.readTag(fd, 0, fileSize, &disk.image);
        disk.hasV1 = endsInV1Tag(fd, fileSize, disk.v1.data());
    }
    if (disk.layout.tagSize == 0) disk.image.clear();
    return disk;
}

Mp3AudioRange mp3AudioRange(const DiskTag& disk, int64_t fileSize) {
    Mp3AudioRange range;
    range.start = disk.layout.tagEnd();
    range.end = fileSize - (disk.hasV1 ? id3v1Size : 0);
    range.known = range.start <= range.end;
    return range;
}

// The caller owns the reader and frees it through the format's freeDecoder.
ID3Reader* getID3Decoder(std::wstring path, bool noFrameScan) { return new ID3Reader(std::move(path), noFrameScan); }

ID3Reader::ID3Reader(std::wstring path, bool noFrameScan) : TagWriter(id3Kind), path_(std::move(path)) {
    wave_ = isWaveName(path_);
    FileDescriptor file = ReadFile::open(path_.c_str()).release();
    if (file.get() < 0) return;
    struct stat status;
    if (fstat(file.get(), &status) != 0) return;
    fileSize_ = status.st_size;
    try {
        if (wave_)
            readWave(file.get());
        else
            readMp3(file.get(), noFrameScan);
        // A length is only written when it is known: a reader opened without
        // the frame scan keeps the file's own length text.
        if (audio_.length > 0 && (fields_.lengthText.empty() || leadingInteger(fields_.lengthText) <= 999))
            fields_.lengthText = std::to_wstring(audio_.length);
    } catch (...) {
        log(0, path_.c_str());
        logcrash(L"ID3Reader");
    }
}

ID3Reader::~ID3Reader() = default;

void ID3Reader::readWave(int fd) {
    WavLayout wav;
    Id3TagParser parser(fields_, layout_, path_);
    bool found = false;
    walkWave(fd, fileSize_, audio_, wav, parser, nullptr, found);
    if (!found) layout_.tagPosition = wav.tagPosition;
}

void ID3Reader::readMp3(int fd, bool noFrameScan) {
    if (readTags) {
        Id3TagParser(fields_, layout_, path_).readTag(fd, 0, fileSize_);
    } else {
        // The values stay unread, but a save must still know where the tag
        // ends, or it would put a second tag in front of the first.
        Id3Fields unread;
        Id3TagParser(unread, layout_, path_).readTag(fd, 0, fileSize_);
    }
    if (!noFrameScan) MpegScan(fd, fileSize_, audio_).readMP3Frames(layout_.tagSize, fields_.lengthText);
    if (readTags) {
        uint8_t tag[id3v1Size];
        hasV1_ = fileSize_ >= id3v1Size && readExactly(fd, fileSize_ - id3v1Size, tag, id3v1Size) &&
                 readV1Tags(tag, fields_, isV11_);
    }
}

void ID3Reader::refreshLayout() {
    FileDescriptor file = ReadFile::open(path_.c_str()).release();
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0) return;
    fileSize_ = status.st_size;
    layout_ = readDiskTag(file.get(), fileSize_, wave_, path_).layout;
}

int ID3Reader::getTrack() { return leadingInteger(fields_.trackText); }

int ID3Reader::getYear() { return leadingInteger(fields_.yearText); }

int ID3Reader::getSeconds() {
    if (audio_.length > 0) return audio_.length / 1000;
    return leadingInteger(fields_.lengthText) / 1000;
}

bool ID3Reader::getAnalysis(unsigned char*& data, int& length, bool& separator) {
    separator = true;
    if (fields_.analysis.empty()) return false;
    data = fields_.analysis.bytes.get();
    length = fields_.analysis.length;
    return true;
}

bool ID3Reader::getFingerprint(unsigned char*& data, int& length, bool& separator) {
    separator = true;
    if (fields_.fingerprint.empty()) return false;
    data = fields_.fingerprint.bytes.get();
    length = fields_.fingerprint.length;
    return true;
}

unsigned char* ID3Reader::getImage(int* size, std::string& mimeType) {
    if (size) *size = fields_.image.bytes ? fields_.image.length : 0;
    if (fields_.image.empty()) return nullptr;
    mimeType = fields_.mimeType;
    // A new[] copy: the reader interface hands the caller an array to delete[].
    unsigned char* copy = new unsigned char[fields_.image.length];
    memcpy(copy, fields_.image.bytes.get(), fields_.image.length);
    return copy;
}

namespace {
bool takePayload(OwnedBytes& payload, bool& changed, unsigned char* data, int length) {
    if (data) {
        payload.bytes.reset(data);
        payload.length = std::max(length, 0);
        changed = true;
    } else if (payload.bytes) {
        payload.reset();
        changed = true;
    }
    return true;
}
}  // namespace

bool ID3Reader::setAnalysis(unsigned char* data, int length) {
    return takePayload(fields_.analysis, fields_.changed[slotAnalysis], data, length);
}

bool ID3Reader::setFingerprint(unsigned char* data, int length) {
    return takePayload(fields_.fingerprint, fields_.changed[slotFingerprint], data, length);
}

bool ID3Reader::setImage(std::wstring imageFile) {
    // Read-only access is all a picture needs.
    FileDescriptor file = ReadFile::open(imageFile.c_str()).release();
    if (file.get() < 0) return false;
    struct stat status;
    if (fstat(file.get(), &status) != 0 || status.st_size <= 0 || status.st_size > INT32_MAX) return false;
    const int size = static_cast<int>(status.st_size);
    auto bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(size));
    if (!readExactly(file.get(), 0, bytes.get(), size)) return false;
    std::string mimeType = getImageType(imageFile);
    if (mimeType.empty()) return false;
    return setImage(bytes.release(), size, mimeType, 0, std::wstring());
}

bool ID3Reader::setImage(unsigned char* bytes, int length, const std::string& mimeType, int pictureType,
                         const std::wstring& description) {
    fields_.image.bytes.reset(bytes);
    fields_.image.length = std::max(length, 0);
    fields_.mimeType = mimeType;
    fields_.pictureType = pictureType;
    fields_.imageDescription = description;
    fields_.changed[slotImage] = true;
    return true;
}

bool ID3Reader::clearAllImages() {
    fields_.image.reset();
    fields_.pictureType = 0;
    fields_.mimeType.clear();
    fields_.imageDescription.clear();
    fields_.changed[slotImage] = true;
    return true;
}

std::wstring ID3Reader::getValue(int slot) const { return fields_.value(slot); }

bool ID3Reader::setValue(const std::wstring& text, int slot) {
    // A frame flagged read-only is written anew without the flag, as other
    // taggers do, so that a save that answers success holds the edit.
    if (slot < 0 || slot > slotPartOfSet) return false;
    std::wstring* field = fields_.textField(slot);
    // The same text again changes nothing, so every value the frame holds stays.
    if (field && *field == text) return true;
    if (field) *field = text;
    if (slot == slotGenre) {
        fields_.genreCode = -1;
        for (int code = 0; code < genreCount; ++code)
            if (wcscasecmp(getGenreNames()[code], text.c_str()) == 0) {
                fields_.genreCode = code;
                break;
            }
    }
    if (slot == slotComments && fields_.commentLanguage.empty()) fields_.commentLanguage = "eng";
    if (slot == slotLyrics && fields_.lyricsLanguage.empty()) fields_.lyricsLanguage = "eng";
    fields_.changed[slot] = true;
    fields_.edited[slot] = true;
    return true;
}

bool ID3Reader::setPOPM(const std::string* email, const uint8_t* rating, const uint32_t* counter) {
    if (email) fields_.popmEmail = *email;
    if (rating) fields_.rating = *rating;
    if (counter) fields_.playCounter = *counter;
    if (email || rating || counter) fields_.changed[slotPopularimeter] = true;
    return true;
}

bool ID3Reader::getPOPM(std::string* email, uint8_t* rating, uint32_t* counter) const {
    if (email) *email = fields_.popmEmail;
    if (rating) *rating = fields_.rating;
    if (counter) *counter = fields_.playCounter;
    return true;
}

uint64_t ID3Reader::getFrameSize(int slot) const { return Id3FrameWriter(fields_, layout_).getFrameSize(slot); }

}  // namespace Quillwater
