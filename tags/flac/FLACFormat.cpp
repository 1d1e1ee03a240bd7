#include "tags/flac/FLACFormat.h"

#include "tags/FormatNames.h"
#include "tags/FileDigest.h"
#include "tags/flac/FLACDecoder.h"

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
FLACFormat& flacFormat = *new FLACFormat;
const wchar_t* const flacFormats[] = {L".flac", L".fla", nullptr};

namespace {

// A track inside a FLAC file: the text after the last dot starts "flac#".
bool namesTrack(const wchar_t* name, int length) {
    int dot = length - 1;
    while (dot >= 0 && name[dot] != L'.') --dot;
    if (dot < 0 || length - dot - 1 < 5) return false;
    return Quillwater::sameIgnoringCase(name + dot + 1, L"flac#", 5);
}

}  // namespace

const wchar_t* FLACFormat::getDescription() {
    return L"FLAC";
}

const wchar_t* const* FLACFormat::getExtensions() {
    return flacFormats;
}

bool FLACFormat::matches(const wchar_t* name, int length) {
    if (name == nullptr) return false;
    if (Quillwater::endsWithIgnoringCase(name, length, L".fla")) return true;
    if (Quillwater::endsWithIgnoringCase(name, length, L".flac")) return true;
    return namesTrack(name, length);
}

Quillwater::TagDecoder* FLACFormat::getDecoder(std::wstring path, bool /*skipFrameScan*/) {
    return getFLACDecoder(std::move(path));
}

bool FLACFormat::tagWriterCanCreateNewFile(const wchar_t* /*path*/) {
    return false;
}

void FLACFormat::freeDecoder(Quillwater::TagDecoder* decoder) {
    // Decoders reach their users as raw pointers from getDecoder; this is their way back.
    delete decoder;
}

bool FLACFormat::holdsAudio(const std::wstring& path) {
    return Quillwater::holdsAudio(path);
}

bool FLACFormat::load(Quillwater::SongObj* song, const wchar_t* path, int arg) {
    return Quillwater::_loadFLAC != nullptr && Quillwater::_loadFLAC(song, path, arg);
}

FLACDecoder* getFLACDecoder(std::wstring path) {
    // The caller owns the decoder and frees it through freeDecoder.
    return new FLACDecoder(std::move(path));
}

void initializeFLAC(Quillwater::QuillwaterMixer* /*mixer*/) {
    Quillwater::QuillwaterMixer::addFormat(&flacFormat);
}
