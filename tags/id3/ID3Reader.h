// The tag writer of MP3 and WAV files: reads the ID3v2 and ID3v1 tags and
// the audio properties once, answers from memory, and saves changed frames
// back into the file or into a copy.
#pragma once

#include "foundation/Export.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "library/scan/TagDecoder.h"
#include "tags/id3/Id3Content.h"
#include "tags/mpeg/AudioProperties.h"
#include "tags/mpeg/WavHeader.h"

namespace Quillwater {

// Offered whole to embedding programs, which also cut excerpts with it.
class QW_EXPORT ID3Reader : public TagWriter {
public:
    // Reads the file at once; a file that cannot be read gives empty fields.
    ID3Reader(std::wstring path, bool noFrameScan);
    ~ID3Reader() override;

    std::wstring getName() override { return fields_.title; }
    std::wstring getArtist() override { return fields_.artist; }
    std::wstring getAlbum() override { return fields_.album; }
    std::wstring getGenre() override { return fields_.genre; }
    int getTrack() override;
    int getYear() override;
    std::wstring getTrackString() override { return fields_.trackText; }
    std::wstring getYearString() override { return fields_.yearText; }
    int getSeconds() override;
    std::wstring getLyrics() override { return fields_.lyrics; }
    std::wstring getComposer() override { return fields_.composer; }
    std::wstring getLyricist() override { return fields_.lyricist; }
    std::wstring getOrchestra() override { return fields_.orchestra; }
    std::wstring getConductor() override { return fields_.conductor; }
    std::wstring getPublisher() override { return fields_.publisher; }
    std::wstring getPartOfSet() override { return fields_.partOfSet; }
    std::wstring getComments() override { return fields_.comments; }
    bool supportsComments() override { return false; }
    int getBitRate() override { return audio_.bitRate; }
    bool isVBR() override { return audio_.vbr; }
    bool isProtected() override { return false; }
    bool getAnalysis(unsigned char*& data, int& length, bool& separator) override;
    bool getFingerprint(unsigned char*& data, int& length, bool& separator) override;
    unsigned char* getImage(int* size, std::string& mimeType) override;
    bool hasImage() override { return !fields_.image.empty(); }
    double getTrackGain() const override { return fields_.trackGain; }
    double getTrackPeak() const override { return fields_.trackPeak; }
    double getAlbumGain() const override { return fields_.albumGain; }
    double getAlbumPeak() const override { return fields_.albumPeak; }

    std::wstring getFile() override { return path_; }
    bool setName(std::wstring value) override { return setAndAccept(value, slotTitle); }
    bool setArtist(std::wstring value) override { return setAndAccept(value, slotArtist); }
    bool setAlbum(std::wstring value) override { return setAndAccept(value, slotAlbum); }
    bool setGenre(std::wstring value) override { return setAndAccept(value, slotGenre); }
    bool setTrack(std::wstring value) override { return setAndAccept(value, slotTrack); }
    bool setYear(std::wstring value) override { return setAndAccept(value, slotYear); }
    bool setLyrics(std::wstring value) override { return setAndAccept(value, slotLyrics); }
    bool setComposer(std::wstring value) override { return setAndAccept(value, slotComposer); }
    bool setLyricist(std::wstring value) override { return setAndAccept(value, slotLyricist); }
    bool setOrchestra(std::wstring value) override { return setAndAccept(value, slotOrchestra); }
    bool setConductor(std::wstring value) override { return setAndAccept(value, slotConductor); }
    bool setPublisher(std::wstring value) override { return setAndAccept(value, slotPublisher); }
    bool setPartOfSet(std::wstring value) override { return setAndAccept(value, slotPartOfSet); }
    bool setComments(std::wstring value) override { return setAndAccept(value, slotComments); }
    // 0 written; 1 target folder or file not reachable; 3 old tag not
    // readable or new tag not writable; 4 output not created, written or moved.
    int savePendingChanges(bool keepFileTime) override;
    int savePendingChanges(std::wstring target, bool keepFileTime) override;
    std::string saveRefusal() const override { return refusal_; }
    bool setAnalysis(unsigned char* data, int length) override;
    bool setFingerprint(unsigned char* data, int length) override;
    bool setImage(std::wstring imageFile) override;
    bool clearAllImages() override;

    // Stores the text of a slot and marks the slot for the next save; false
    // for slots above 17.
    bool setValue(const std::wstring& text, int slot);
    std::wstring getValue(int slot) const;
    // Takes ownership of a new[] image.
    bool setImage(unsigned char* bytes, int length, const std::string& mimeType, int pictureType,
                  const std::wstring& description);
    // Each pointer may be null.
    bool setPOPM(const std::string* email, const uint8_t* rating, const uint32_t* counter);
    bool getPOPM(std::string* email, uint8_t* rating, uint32_t* counter) const;
    int getLength() const { return audio_.length; }
    int64_t getBytes() const { return fileSize_; }
    int getSampleRate() const { return audio_.sampleRate; }
    bool isStereo() const { return audio_.stereo; }
    bool allowUTF8() const { return layout_.majorVersion == 4; }
    // The size of the slot's new frame with the current tag's layout.
    uint64_t getFrameSize(int slot) const;

    // Writes an excerpt of an MP3 file (tag and whole frames) into target;
    // prints its outcome. Nothing in the engine calls it; embedding programs do.
    bool saveSample(std::wstring target, int startMs, int lengthMs);

private:
    bool setAndAccept(const std::wstring& text, int slot) {
        setValue(text, slot);
        return true;
    }
    void readWave(int fd);
    void readMp3(int fd, bool noFrameScan);
    int save(const std::wstring& target, bool keepTime);
    void refreshLayout();

    std::wstring path_;
    bool wave_ = false;
    Id3Fields fields_;
    Id3Layout layout_;
    AudioProperties audio_;
    int64_t fileSize_ = 0;
    bool hasV1_ = false;
    bool isV11_ = false;
    std::string refusal_;  // why the last save wrote nothing, when the file is why
};

// A new reader for the path; never null.
ID3Reader* getID3Decoder(std::wstring path, bool noFrameScan);

// Names ending in ".wav" or ".wave", in any case.
bool isWaveName(const std::wstring& path);

// Reads the ID3 tag layout of an open file as it now stands: the tag (where
// the RIFF walk puts that of a WAV file) with its image as the reader sees it, and
// whether an MP3 file ends in an ID3v1 tag.
struct DiskTag {
    Id3Layout layout;
    std::vector<uint8_t> image;  // empty without an accepted tag
    bool hasV1 = false;
    std::array<uint8_t, id3v1Size> v1{};  // the ID3v1 tag, when there is one
    // A WAV file whose chunks add up and whose tag, if any, is readable
    // where they put it: the only kind a save writes.
    bool placeKnown = false;
    std::string doubt;  // when not: why, in the user's words
    // A WAV tag that is the body of an "id3 " chunk: that chunk's header
    // position and size, which a tag of another size must be written into.
    int64_t chunkHeader = -1;
    uint32_t chunkSize = 0;
    WavLayout wav;  // the RIFF layout of a WAV file
};
// With values given, the tag's values go there instead.
DiskTag readDiskTag(int fd, int64_t fileSize, bool wave, const std::wstring& path, Id3Fields* values = nullptr);

// The bytes of an MP3 file that hold its audio: from the end of the ID3v2
// tag the reader accepts at the start (byte 0 without one; a tag it refuses
// counts as audio, since a save keeps it) to the start of the ID3v1 tag (the
// end of the file without one). A save keeps exactly these bytes and the
// same-audio check compares them. A tag that runs into the ID3v1 tag leaves
// no sure range: known is false.
struct Mp3AudioRange {
    int64_t start = 0;
    int64_t end = 0;
    bool known = false;
};
Mp3AudioRange mp3AudioRange(const DiskTag& disk, int64_t fileSize);

}  // namespace Quillwater
