// Tag readers that answer every field as absent: the tags of a file whose
// tags cannot be read (the song is then named from its file name, like a
// file with empty tags), and the base of readers that answer a few fields.
#pragma once

#include <string>

#include "library/scan/TagDecoder.h"

namespace Quillwater {

// Every text empty, every number 0, no payload and no picture; a subclass
// overrides what it answers.
template <typename Base>
class BlankTags : public Base {
public:
    using Base::Base;

    std::wstring getName() override { return {}; }
    std::wstring getArtist() override { return {}; }
    std::wstring getAlbum() override { return {}; }
    std::wstring getGenre() override { return {}; }
    int getTrack() override { return 0; }
    int getYear() override { return 0; }
    std::wstring getTrackString() override { return {}; }
    std::wstring getYearString() override { return {}; }
    int getSeconds() override { return 0; }
    std::wstring getLyrics() override { return {}; }
    std::wstring getComposer() override { return {}; }
    std::wstring getLyricist() override { return {}; }
    std::wstring getOrchestra() override { return {}; }
    std::wstring getConductor() override { return {}; }
    std::wstring getPublisher() override { return {}; }
    std::wstring getPartOfSet() override { return {}; }
    std::wstring getComments() override { return {}; }
    bool supportsComments() override { return false; }
    int getBitRate() override { return 0; }
    bool isVBR() override { return false; }
    bool isProtected() override { return false; }
    bool getAnalysis(unsigned char*& data, int& length, bool& separator) override {
        return noPayload(data, length, separator);
    }
    bool getFingerprint(unsigned char*& data, int& length, bool& separator) override {
        return noPayload(data, length, separator);
    }
    unsigned char* getImage(int* size, std::string& mimeType) override {
        if (size != nullptr) *size = 0;
        mimeType.clear();
        return nullptr;
    }
    bool hasImage() override { return false; }
    double getTrackGain() const override { return 0; }
    double getTrackPeak() const override { return 0; }
    double getAlbumGain() const override { return 0; }
    double getAlbumPeak() const override { return 0; }

protected:
    static bool noPayload(unsigned char*& data, int& length, bool& separator) {
        separator = false;
        data = nullptr;
        length = 0;
        return false;
    }
};

class EmptyTags : public BlankTags<TagDecoder> {
public:
    bool isWriter() const override { return false; }
};

}  // namespace Quillwater
