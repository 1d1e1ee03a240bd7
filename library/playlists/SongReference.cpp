#include "library/playlists/SongReference.h"

#include <string>

#include "library/model/Engine.h"

namespace Quillwater {

SongReference::~SongReference() {
    // path stays the owned wide-text field that playlist writers and the bridge read.
    delete[] path;
}

Song* SongReference::getSong(const Engine* engine) {
    if (song != nullptr || engine == nullptr) return song;
    std::wstring full = path == nullptr ? std::wstring() : std::wstring(path);
    size_t slash = full.rfind(L'/');
    if (slash == std::wstring::npos) return nullptr;
    std::wstring folder = full.substr(0, slash);
    std::wstring file = full.substr(slash + 1);
    song = engine->getSongByFile(folder.c_str(), file.c_str());
    return song;
}

}  // namespace Quillwater
