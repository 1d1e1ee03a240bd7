#include "tags/ogg/OggFormat.h"

#include "tags/ogg/OggDecoder.h"

OggFormat oggFormat;
const wchar_t* const oggFormats[] = {L".ogg", nullptr};

namespace {

bool endsWithIgnoringCase(const wchar_t* name, int length, const wchar_t* ending, int endingLength) {
    if (length < endingLength) return false;
    for (int i = 0; i < endingLength; ++i) {
        wchar_t c = name[length - endingLength + i];
        // ASCII folding only: the process locale must not change the answer.
        if (c >= L'A' && c <= L'Z') c += L'a' - L'A';
        if (c != ending[i]) return false;
    }
    return true;
}

}  // namespace

const wchar_t* OggFormat::getDescription() {
    return L"Ogg Vorbis";
}

const wchar_t* const* OggFormat::getExtensions() {
    return oggFormats;
}

bool OggFormat::matches(const wchar_t* name, int length) {
    return name != nullptr && length > 4 && endsWithIgnoringCase(name, length, L".ogg", 4);
}

Quillwater::TagDecoder* OggFormat::getDecoder(std::wstring path, bool /*skipFrameScan*/) {
    return getOggDecoder(std::move(path));
}

bool OggFormat::tagWriterCanCreateNewFile(const wchar_t* /*path*/) {
    return true;
}

void OggFormat::freeDecoder(Quillwater::TagDecoder* decoder) {
    delete decoder;
}

bool OggFormat::load(Quillwater::SongObj* song, const wchar_t* path, int arg) {
    return Quillwater::_loadOgg != nullptr && Quillwater::_loadOgg(song, path, arg);
}

OggDecoder* getOggDecoder(std::wstring path) {
    return new OggDecoder(std::move(path));
}

void initializeOgg(Quillwater::QuillwaterMixer* /*mixer*/) {
    Quillwater::QuillwaterMixer::addFormat(&oggFormat);
}
