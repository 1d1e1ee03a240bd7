// The FLAC file format: claims ".flac" and ".fla" names and tracks inside a
// FLAC file ("live.flac#3"), and hands out FLACDecoder writers.
#pragma once

#include "foundation/Export.h"

#include <string>

#include "library/scan/FileFormat.h"

class FLACDecoder;

class FLACFormat : public Quillwater::FileFormat {
public:
    const wchar_t* getDescription() override;
    const wchar_t* const* getExtensions() override;
    bool matches(const wchar_t* name, int length) override;
    Quillwater::TagDecoder* getDecoder(std::wstring path, bool skipFrameScan) override;
    // False: callers copy the file first and save the copy in place.
    bool tagWriterCanCreateNewFile(const wchar_t* path) override;
    void freeDecoder(Quillwater::TagDecoder* decoder) override;
    bool load(Quillwater::SongObj* song, const wchar_t* path, int arg) override;
    bool holdsAudio(const std::wstring& path) override;
};

extern FLACFormat& flacFormat;
extern const wchar_t* const flacFormats[];

// Never null: a file that cannot be read gives a writer with empty fields.
FLACDecoder* getFLACDecoder(std::wstring path);
// Registers flacFormat.
QW_EXPORT void initializeFLAC(Quillwater::QuillwaterMixer* mixer);
