// What the Ogg Vorbis and FLAC tag writers share: the fields read from Vorbis
// comments, their getters and setters, and the mapping of one comment onto
// them. The formats differ in how they read and save the comments.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "library/scan/TagDecoder.h"
#include "tags/vorbis/CommentKeys.h"

class VorbisCommentTags : public Quillwater::TagWriter {
public:
    VorbisCommentTags(int kind, std::wstring path);
    ~VorbisCommentTags() override;

    std::wstring getName() override { return text(TextField::title); }
    std::wstring getArtist() override { return text(TextField::artist); }
    std::wstring getAlbum() override { return text(TextField::album); }
    std::wstring getGenre() override { return text(TextField::genre); }
    int getTrack() override;
    int getYear() override;
    std::wstring getTrackString() override { return text(TextField::track); }
    std::wstring getYearString() override { return text(TextField::year); }
    int getSeconds() override { return seconds; }
    std::wstring getLyrics() override { return text(TextField::lyrics); }
    std::wstring getComposer() override { return text(TextField::composer); }
    std::wstring getLyricist() override { return text(TextField::lyricist); }
    std::wstring getOrchestra() override { return text(TextField::orchestra); }
    std::wstring getConductor() override { return text(TextField::conductor); }
    std::wstring getPublisher() override { return text(TextField::publisher); }
    std::wstring getPartOfSet() override { return partOfSet; }
    std::wstring getComments() override { return text(TextField::comments); }
    bool supportsComments() override { return true; }
    int getBitRate() override { return bitRate; }
    bool isProtected() override { return false; }
    // No NUL between owner text and base64 in these files.
    bool getAnalysis(unsigned char*& data, int& length, bool& separator) override;
    bool getFingerprint(unsigned char*& data, int& length, bool& separator) override;
    unsigned char* getImage(int* size, std::string& mimeType) override;
    bool hasImage() override { return !image.empty(); }
    double getTrackGain() const override { return gains[0]; }
    double getTrackPeak() const override { return gains[1]; }
    double getAlbumGain() const override { return gains[2]; }
    double getAlbumPeak() const override { return gains[3]; }

    std::wstring getFile() override { return path; }
    bool setName(std::wstring value) override { return setText(TextField::title, std::move(value)); }
    bool setArtist(std::wstring value) override { return setText(TextField::artist, std::move(value)); }
    bool setAlbum(std::wstring value) override { return setText(TextField::album, std::move(value)); }
    bool setGenre(std::wstring value) override { return setText(TextField::genre, std::move(value)); }
    bool setTrack(std::wstring value) override { return setText(TextField::track, std::move(value)); }
    bool setYear(std::wstring value) override { return setText(TextField::year, std::move(value)); }
    bool setLyrics(std::wstring value) override { return setText(TextField::lyrics, std::move(value)); }
    bool setComposer(std::wstring value) override { return setText(TextField::composer, std::move(value)); }
    bool setLyricist(std::wstring value) override { return setText(TextField::lyricist, std::move(value)); }
    bool setOrchestra(std::wstring value) override { return setText(TextField::orchestra, std::move(value)); }
    bool setConductor(std::wstring value) override { return setText(TextField::conductor, std::move(value)); }
    bool setPublisher(std::wstring value) override { return setText(TextField::publisher, std::move(value)); }
    // Part of set has no comment key: kept in memory only, and false.
    bool setPartOfSet(std::wstring value) override;
    bool setComments(std::wstring value) override { return setText(TextField::comments, std::move(value)); }
    bool setAnalysis(unsigned char* data, int length) override;
    bool setFingerprint(unsigned char* data, int length) override;
    // The whole picture file becomes the base64 image text.
    bool setImage(std::wstring imageFile) override;
    bool clearAllImages() override;

protected:
    // A payload array of the writer's own; held even when empty.
    struct Payload {
        std::unique_ptr<unsigned char[]> data;
        int length = 0;

        bool held() const { return data != nullptr; }
        std::string_view bytes() const;
        void take(unsigned char* newData, int newLength);
        void copy(std::string_view bytes);
    };

    // Remembers the values as the file held them when read: a save rewrites
    // only the keys whose values differ from these, and keeps every value of
    // the others as it stands.
    void keepAsRead();
    bool changed(TextField field) const;
    bool imageChanged() const { return image != asRead.image; }
    bool analysisChanged() const { return !asRead.analysis.same(analysis); }
    bool fingerprintChanged() const { return !asRead.fingerprint.same(fingerprint); }

    // Maps one comment onto the fields as reading does: the first text, image
    // and payload of a key win, the last ReplayGain value wins. With
    // withEnsemble, ENSEMBLE is read as the orchestra too.
    void readComment(std::string_view entry, bool withEnsemble);

    std::wstring& text(TextField field) { return texts[static_cast<size_t>(field)]; }
    const std::wstring& text(TextField field) const { return texts[static_cast<size_t>(field)]; }

    std::wstring path;
    std::array<std::wstring, textFieldCount> texts;
    std::wstring partOfSet;
    int32_t seconds = 0;
    int32_t bitRate = 0;
    // Base64 text, byte for byte the COVERART value.
    std::string image;
    Payload analysis;
    Payload fingerprint;
    std::array<double, 4> gains{};

private:
    bool setText(TextField field, std::wstring value);

    struct HeldPayload {
        bool held = false;
        std::string bytes;
        bool same(const Payload& payload) const { return held == payload.held() && bytes == payload.bytes(); }
    };
    struct AsRead {
        std::array<std::wstring, textFieldCount> texts;
        std::string image;
        HeldPayload analysis, fingerprint;
    } asRead;
};

// The UTF-8 form of a field's text for a comment value, of any length
// (characters above U+FFFF as four bytes, invalid ones as U+FFFD).
std::string commentText(const std::wstring& text);

// Whole seconds or bits per second held in 32 bits, out-of-range values
// pinned to the largest.
int32_t clampDoubleToInt32(double value);
