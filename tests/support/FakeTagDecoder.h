// Tag readers and writers over no file, for tests that need only a few of
// their answers: every tag is empty, and a writer accepts every change.
#pragma once

#include <string>

#include "library/scan/TagDecoder.h"
#include "library/scan/EmptyTags.h"

namespace qwtest {

using Quillwater::BlankTags;
using BlankDecoder = Quillwater::EmptyTags;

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
