#include "bridge/PeerNatives.h"

#include "bridge/OpenLibraries.h"
#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

using namespace Quillwater;

namespace bridge {

std::vector<Engine*> knownLibraries() {
    std::vector<Engine*> known = openEngines();
    for (const DeviceThunk* device : thunks)
        if (device != nullptr && device->engine != nullptr) known.push_back(device->engine);
    return known;
}

std::wstring fullPathOf(const Song* song) {
    std::wstring path = song->folder != nullptr ? song->folder : L"";
    path += L"/";
    if (song->fileName != nullptr) path += song->fileName;
    return path;
}

}  // namespace bridge
