#include "library/playlists/SongReference.h"

#include <string>

#include "library/model/Engine.h"

namespace Quillwater {

SongReference::~SongReference() {
    // path stays the owned wide-text field that playlist writers and the bridge read.
    delete[] path;
}

Song* SongReference::getSong(const Engine* engine) {
    Song* cached = song.load();
    if (cached != nullptr || engine == nullptr) return cached;
    std::wstring full = path == nullptr ? std::wstring() : std::wstring(path);
    size_t slash = full.rfind(L'/');
    if (slash == std::wstring::npos) return nullptr;
    std::wstring folder = full.substr(0, slash);
    std::wstring file = full.substr(slash + 1);
    Song* found = engine->getSongByFile(folder.c_str(), file.c_str());
    // Two readers that look it up at once find the same song.
    song.store(found);
    return found;
}

}  // namespace Quillwater
