// One audio file type, and the process-wide registry of the types the
// program knows.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

#include "library/model/QuillwaterMixer.h"

namespace Quillwater {

class TagDecoder;
// An object of an embedding program, opaque here.
class SongObj;

class FileFormat {
public:
    virtual ~FileFormat();

    // Display name; other subsystems compare it with "MP3", "Wave",
    // "Ogg Vorbis" and "FLAC".
    virtual const wchar_t* getDescription() = 0;
    // Extensions with their dot, ending with a null entry.
    virtual const wchar_t* const* getExtensions() = 0;
    // Whether the format claims the file name of the given length.
    virtual bool matches(const wchar_t* name, int length) = 0;
    // A new reader (for the four built-in formats always a TagWriter), or null.
    virtual TagDecoder* getDecoder(std::wstring path, bool skipFrameScan) = 0;
    // Whether the writer can save a tagged copy to another path.
    virtual bool tagWriterCanCreateNewFile(const wchar_t* path) = 0;
    // Deletes a reader made by this format; null is ignored.
    virtual void freeDecoder(TagDecoder* decoder) = 0;
    // Hands the file to the format's load hook.
    virtual bool load(SongObj* song, const wchar_t* path, int arg) = 0;
    // Whether the file holds any audio: one without (an empty file) is no
    // song. A format that cannot tell answers true.
    virtual bool holdsAudio(const std::wstring& path);
    // When the file is of a kind of this format that the program neither
    // reads nor tags, that kind in words ("an RF64 file (...)"); else empty.
    virtual std::string kindNotTagged(const std::wstring& path);
};

// Filled during start-up, read without a lock afterwards; never shrinks.
// Entries are static objects of the subsystems that registered them.
extern std::vector<FileFormat*>& formats;

// The first registered format that claims the name; null when none does (or
// for a null name).
FileFormat* getFormat(const wchar_t* name, int length);
FileFormat* getFormat(const wchar_t* name);

// Load hooks an embedding program may set; nothing in the system does.
// MP3 and Wave get the path in UTF-8, Ogg and FLAC the wide path.
extern QW_EXPORT bool (*_loadMP3)(SongObj* song, const char* path, int arg);
extern QW_EXPORT bool (*_loadWave)(SongObj* song, const char* path, int arg);
extern QW_EXPORT bool (*_loadOgg)(SongObj* song, const wchar_t* path, int arg);
extern QW_EXPORT bool (*_loadFLAC)(SongObj* song, const wchar_t* path, int arg);

}  // namespace Quillwater
