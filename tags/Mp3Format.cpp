#include "tags/Mp3Format.h"

#include <cwchar>
#include <sys/stat.h>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/ReadFile.h"
#include "foundation/WideText.h"
#include "tags/FileDigest.h"
#include "tags/id3/ID3Reader.h"
#include "tags/mpeg/WavHeader.h"

namespace Quillwater {

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
MP3Format& mp3Format = *new MP3Format;
WaveFormat& waveFormat = *new WaveFormat;
const wchar_t* const mp3Formats[] = {L".mp3", nullptr};
const wchar_t* const waveFormats[] = {L".wav", L".wave", nullptr};

namespace {

// Longer than the ending itself, and ending in it in any letter case.
bool endsWith(const wchar_t* name, int length, const wchar_t* end) {
    const int endLength = static_cast<int>(wcslen(end));
    return name && length > endLength && wcsncasecmp(name + length - endLength, end, endLength) == 0;
}

bool loadThroughHook(bool (*hook)(SongObj*, const char*, int), SongObj* song, const wchar_t* path, int arg) {
    if (!hook) return false;
    return hook(song, squash(path).c_str(), arg);
}

}  // namespace

const wchar_t* MP3Format::getDescription() { return L"MP3"; }
const wchar_t* const* MP3Format::getExtensions() { return mp3Formats; }
bool MP3Format::matches(const wchar_t* name, int length) { return endsWith(name, length, L".mp3"); }
TagDecoder* MP3Format::getDecoder(std::wstring path, bool skipFrameScan) {
    return getID3Decoder(std::move(path), skipFrameScan);
}
bool MP3Format::tagWriterCanCreateNewFile(const wchar_t*) { return true; }
// Decoders reach their users as raw pointers from getDecoder; this is their way back.
void MP3Format::freeDecoder(TagDecoder* decoder) { delete decoder; }
bool MP3Format::load(SongObj* song, const wchar_t* path, int arg) { return loadThroughHook(_loadMP3, song, path, arg); }
bool MP3Format::holdsAudio(const std::wstring& path) { return Quillwater::holdsAudio(path); }

const wchar_t* WaveFormat::getDescription() { return L"Wave"; }
const wchar_t* const* WaveFormat::getExtensions() { return waveFormats; }
bool WaveFormat::matches(const wchar_t* name, int length) {
    return endsWith(name, length, L".wav") || endsWith(name, length, L".wave");
}
TagDecoder* WaveFormat::getDecoder(std::wstring path, bool skipFrameScan) {
    return getID3Decoder(std::move(path), skipFrameScan);
}
bool WaveFormat::tagWriterCanCreateNewFile(const wchar_t*) { return true; }
// As for MP3: frees a decoder that getDecoder handed out raw.
void WaveFormat::freeDecoder(TagDecoder* decoder) { delete decoder; }
bool WaveFormat::load(SongObj* song, const wchar_t* path, int arg) { return loadThroughHook(_loadWave, song, path, arg); }
bool WaveFormat::holdsAudio(const std::wstring& path) { return Quillwater::holdsAudio(path); }
std::string WaveFormat::kindNotTagged(const std::wstring& path) {
    const ReadFile file = ReadFile::open(path);
    if (!file.ok()) return std::string();
    return isRf64(file.fd()) ? rf64Words : std::string();
}

void initializeMP3(QuillwaterMixer*) { QuillwaterMixer::addFormat(&mp3Format); }
void initializeWave(QuillwaterMixer*) { QuillwaterMixer::addFormat(&waveFormat); }

}  // namespace Quillwater
