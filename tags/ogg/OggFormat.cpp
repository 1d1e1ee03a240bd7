#include "tags/ogg/OggFormat.h"

#include "tags/FormatNames.h"
#include "tags/FileDigest.h"
#include "tags/ogg/OggDecoder.h"

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
OggFormat& oggFormat = *new OggFormat;
const wchar_t* const oggFormats[] = {L".ogg", nullptr};

const wchar_t* OggFormat::getDescription() {
    return L"Ogg Vorbis";
}

const wchar_t* const* OggFormat::getExtensions() {
    return oggFormats;
}

bool OggFormat::matches(const wchar_t* name, int length) {
    return name != nullptr && Quillwater::endsWithIgnoringCase(name, length, L".ogg");
}

Quillwater::TagDecoder* OggFormat::getDecoder(std::wstring path, bool /*skipFrameScan*/) {
    return getOggDecoder(std::move(path));
}

bool OggFormat::tagWriterCanCreateNewFile(const wchar_t* /*path*/) {
    return true;
}

void OggFormat::freeDecoder(Quillwater::TagDecoder* decoder) {
    // Decoders reach their users as raw pointers from getDecoder; this is their way back.
    delete decoder;
}

bool OggFormat::holdsAudio(const std::wstring& path) {
    return Quillwater::holdsAudio(path);
}

bool OggFormat::load(Quillwater::SongObj* song, const wchar_t* path, int arg) {
    return Quillwater::_loadOgg != nullptr && Quillwater::_loadOgg(song, path, arg);
}

OggDecoder* getOggDecoder(std::wstring path) {
    // The caller owns the decoder and frees it through freeDecoder.
    return new OggDecoder(std::move(path));
}

void initializeOgg(Quillwater::QuillwaterMixer* /*mixer*/) {
    Quillwater::QuillwaterMixer::addFormat(&oggFormat);
}
