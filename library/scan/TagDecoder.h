// How the engine reads and writes the tags of an audio file without knowing
// its format. Each format of the tag subsystem implements these.
#pragma once

#include "foundation/Export.h"

#include <string>

namespace Quillwater {

// Reader of one audio file. Text is wide and returned by value; an absent
// field is the empty text, 0 or false.
class QW_EXPORT TagDecoder {
public:
    TagDecoder() = default;
    virtual ~TagDecoder() = 0;
    TagDecoder(const TagDecoder&) = delete;
    TagDecoder& operator=(const TagDecoder&) = delete;

    virtual std::wstring getName() = 0;
    virtual std::wstring getArtist() = 0;
    virtual std::wstring getAlbum() = 0;
    virtual std::wstring getGenre() = 0;
    // The number before the slash of a text such as 3/12.
    virtual int getTrack() = 0;
    virtual int getYear() = 0;
    virtual std::wstring getTrackString() = 0;
    virtual std::wstring getYearString() = 0;
    virtual int getSeconds() = 0;
    virtual std::wstring getLyrics() = 0;
    virtual std::wstring getComposer() = 0;
    virtual std::wstring getLyricist() = 0;
    virtual std::wstring getOrchestra() = 0;
    virtual std::wstring getConductor() = 0;
    virtual std::wstring getPublisher() = 0;
    virtual std::wstring getPartOfSet() = 0;
    virtual std::wstring getComments() = 0;
    virtual bool supportsComments() = 0;
    virtual int getBitRate() = 0;
    virtual bool isVBR() = 0;
    virtual bool isProtected() = 0;
    // Payloads: the owner text, a separator byte when `separator` comes back
    // true, then base64. `data` points into the reader's own buffer (never
    // freed by the caller); a trailing NUL may be counted in `length`. Every
    // reader sets `separator` to its format's convention, payload or not.
    virtual bool getAnalysis(unsigned char*& data, int& length, bool& separator) = 0;
    virtual bool getFingerprint(unsigned char*& data, int& length, bool& separator) = 0;
    // A new[] copy of the picture (the caller deletes it), its size and MIME
    // type; null and size 0 without a picture.
    virtual unsigned char* getImage(int* size, std::string& mimeType) = 0;
    virtual bool hasImage() = 0;
    virtual bool isReadonly() const { return false; }
    virtual bool isWriter() const = 0;
    virtual double getTrackGain() const = 0;
    virtual double getTrackPeak() const = 0;
    virtual double getAlbumGain() const = 0;
    virtual double getAlbumPeak() const = 0;

    bool hasAnalysis();
    bool hasFingerprint();
};

// A reader that can change the tags and save them. Nothing reaches the file
// before savePendingChanges.
class QW_EXPORT TagWriter : public TagDecoder {
public:
    // Writer kinds, as the desktop client knows them.
    static constexpr int id3Kind = 1;
    static constexpr int oggKind = 2;
    static constexpr int flacKind = 3;

    explicit TagWriter(int kind) : kind(kind) {}
    ~TagWriter() override;

    bool isWriter() const override { return true; }

    virtual std::wstring getFile() = 0;
    virtual bool setName(std::wstring value) = 0;
    virtual bool setArtist(std::wstring value) = 0;
    virtual bool setAlbum(std::wstring value) = 0;
    virtual bool setGenre(std::wstring value) = 0;
    virtual bool setTrack(std::wstring value) = 0;
    virtual bool setYear(std::wstring value) = 0;
    virtual bool setLyrics(std::wstring value) = 0;
    virtual bool setComposer(std::wstring value) = 0;
    virtual bool setLyricist(std::wstring value) = 0;
    virtual bool setOrchestra(std::wstring value) = 0;
    virtual bool setConductor(std::wstring value) = 0;
    virtual bool setPublisher(std::wstring value) = 0;
    virtual bool setPartOfSet(std::wstring value) = 0;
    virtual bool setComments(std::wstring value) = 0;
    // 0 = saved, anything else = failure. With keepFileTime the previous
    // modification time is put back.
    virtual int savePendingChanges(bool keepFileTime) = 0;
    // A non-empty target receives a changed copy; empty means the own file.
    virtual int savePendingChanges(std::wstring target, bool keepFileTime) = 0;
    // The writer takes ownership of a new[] payload and frees the one it
    // held; null removes the payload.
    virtual bool setAnalysis(unsigned char* data, int length) = 0;
    virtual bool setFingerprint(unsigned char* data, int length) = 0;
    virtual bool setImage(std::wstring imageFile) = 0;
    virtual bool clearAllImages() = 0;
    // Why the last save wrote nothing, when the file itself is the cause
    // (its layout leaves no sure place for the tag, say), in words that
    // follow the file's name ("the file's data size was never set ...");
    // empty when the last save gave no reason of its own.
    virtual std::string saveRefusal() const { return std::string(); }

    // The desktop client's object for this writer; only the bridge uses it.
    void* peer = nullptr;
    const int kind;
};

}  // namespace Quillwater
