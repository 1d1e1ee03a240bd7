// The MP3 and WAV file formats: they claim file names by their endings and
// hand out ID3 readers, which serve both kinds of file.
#pragma once

#include "foundation/Export.h"

#include "library/scan/FileFormat.h"

namespace Quillwater {

class MP3Format : public FileFormat {
public:
    const wchar_t* getDescription() override;
    const wchar_t* const* getExtensions() override;
    bool matches(const wchar_t* name, int length) override;
    TagDecoder* getDecoder(std::wstring path, bool skipFrameScan) override;
    bool tagWriterCanCreateNewFile(const wchar_t* path) override;
    void freeDecoder(TagDecoder* decoder) override;
    bool load(SongObj* song, const wchar_t* path, int arg) override;
    bool holdsAudio(const std::wstring& path) override;
};

class WaveFormat : public FileFormat {
public:
    const wchar_t* getDescription() override;
    const wchar_t* const* getExtensions() override;
    bool matches(const wchar_t* name, int length) override;
    TagDecoder* getDecoder(std::wstring path, bool skipFrameScan) override;
    bool tagWriterCanCreateNewFile(const wchar_t* path) override;
    void freeDecoder(TagDecoder* decoder) override;
    bool load(SongObj* song, const wchar_t* path, int arg) override;
    bool holdsAudio(const std::wstring& path) override;
    std::string kindNotTagged(const std::wstring& path) override;
};

extern MP3Format& mp3Format;
extern WaveFormat& waveFormat;
extern const wchar_t* const mp3Formats[];
extern const wchar_t* const waveFormats[];

// Start-up registration; the mixer is only the registration token.
QW_EXPORT void initializeMP3(QuillwaterMixer* mixer);
QW_EXPORT void initializeWave(QuillwaterMixer* mixer);

}  // namespace Quillwater
