// Tag readers and writers over no file, for tests that need only a few of
// their answers: every tag is empty, and a writer accepts every change.
#pragma once

#include <string>

#include "library/scan/TagDecoder.h"

namespace qwtest {

// Every text empty, every number 0, no payload and no picture; a test
// overrides what it hands out.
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
    unsigned char* getImage(int* size, std::string&) override {
        *size = 0;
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

class BlankDecoder : public BlankTags<Quillwater::TagDecoder> {
public:
    bool isWriter() const override { return false; }
};

// Takes every change and saves nothing; payloads handed over are freed.
class BlankWriter : public BlankTags<Quillwater::TagWriter> {
public:
    explicit BlankWriter(int kind, std::wstring file = {}) : BlankTags(kind), file(std::move(file)) {}

    std::wstring getFile() override { return file; }
    bool setName(std::wstring) override { return true; }
    bool setArtist(std::wstring) override { return true; }
    bool setAlbum(std::wstring) override { return true; }
    bool setGenre(std::wstring) override { return true; }
    bool setTrack(std::wstring) override { return true; }
    bool setYear(std::wstring) override { return true; }
    bool setLyrics(std::wstring) override { return true; }
    bool setComposer(std::wstring) override { return true; }
    bool setLyricist(std::wstring) override { return true; }
    bool setOrchestra(std::wstring) override { return true; }
    bool setConductor(std::wstring) override { return true; }
    bool setPublisher(std::wstring) override { return true; }
    bool setPartOfSet(std::wstring) override { return true; }
    bool setComments(std::wstring) override { return true; }
    int savePendingChanges(bool) override { return 0; }
    int savePendingChanges(std::wstring, bool) override { return 0; }
    bool setAnalysis(unsigned char* data, int) override {
        delete[] data;
        return true;
    }
    bool setFingerprint(unsigned char* data, int) override {
        delete[] data;
        return true;
    }
    bool setImage(std::wstring) override { return true; }
    bool clearAllImages() override { return true; }

    std::wstring file;
};

}  // namespace qwtest
