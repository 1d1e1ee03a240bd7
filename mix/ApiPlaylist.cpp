#include "mix/ApiPlaylist.h"

namespace Quillwater {

BySongs* apiPlaylist = nullptr;

std::mutex& apiPlaylistMutex() {
    static std::mutex readingOrReplacing;
    return readingOrReplacing;
}

}  // namespace Quillwater
