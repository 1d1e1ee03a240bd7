#include "library/scan/FileFormat.h"

#include <cwchar>

namespace Quillwater {

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::vector<FileFormat*>& formats = *new std::vector<FileFormat*>;

bool (*_loadMP3)(SongObj*, const char*, int) = nullptr;
bool (*_loadWave)(SongObj*, const char*, int) = nullptr;
bool (*_loadOgg)(SongObj*, const wchar_t*, int) = nullptr;
bool (*_loadFLAC)(SongObj*, const wchar_t*, int) = nullptr;

FileFormat::~FileFormat() = default;

std::string FileFormat::kindNotTagged(const std::wstring&) { return std::string(); }

bool FileFormat::holdsAudio(const std::wstring&) {
    return true;
}

FileFormat* getFormat(const wchar_t* name, int length) {
    if (name == nullptr || length < 0) return nullptr;
    for (FileFormat* format : formats)
        if (format->matches(name, length)) return format;
    return nullptr;
}

FileFormat* getFormat(const wchar_t* name) {
    if (name == nullptr) return nullptr;
    return getFormat(name, static_cast<int>(wcslen(name)));
}

}  // namespace Quillwater
