// The Ogg Vorbis file format: claims names ending in ".ogg" and hands out
// OggDecoder writers.
#pragma once

#include "foundation/Export.h"

#include <string>

#include "library/scan/FileFormat.h"

class OggDecoder;

class OggFormat : public Quillwater::FileFormat {
public:
    const wchar_t* getDescription() override;
    const wchar_t* const* getExtensions() override;
    bool matches(const wchar_t* name, int length) override;
    Quillwater::TagDecoder* getDecoder(std::wstring path, bool skipFrameScan) override;
    bool tagWriterCanCreateNewFile(const wchar_t* path) override;
    void freeDecoder(Quillwater::TagDecoder* decoder) override;
    bool load(Quillwater::SongObj* song, const wchar_t* path, int arg) override;
    bool holdsAudio(const std::wstring& path) override;
};

extern OggFormat& oggFormat;
extern const wchar_t* const oggFormats[];

// Never null: a file that cannot be read gives a writer with empty fields.
OggDecoder* getOggDecoder(std::wstring path);
// Registers oggFormat.
QW_EXPORT void initializeOgg(Quillwater::QuillwaterMixer* mixer);
