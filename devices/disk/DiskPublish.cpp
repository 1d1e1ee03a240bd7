#include "devices/disk/DiskPublish.h"

#include <vector>

#include "devices/FileOrganizer.h"
#include "devices/FilePattern.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/scan/MusicAdder.h"

namespace Quillwater {

std::wstring fillInTargetPattern(const std::wstring& pattern, Engine* engine, FieldProvider* provider, bool& ok) {
    ok = false;
    const size_t placeholder = pattern.find(L'%');
    const size_t slash = pattern.rfind(L'/', placeholder == std::wstring::npos ? pattern.size() : placeholder);
    const size_t split = slash == std::wstring::npos ? 0 : slash + 1;
    const std::string filled = fillInPattern(toUTF8(pattern.substr(split).c_str()), engine, provider, ok, true);
    if (!ok) return {};
    return pattern.substr(0, split) + expandUTF8(filled.c_str());
}

Song* publish(Engine* engine, const std::wstring& source, const std::wstring& target, EngineListener* listener,
              Song* song, bool storeAnalysis, void* ctx) {
    if (engine == nullptr) return nullptr;
    if (!copyFile(source, target, listener, song, storeAnalysis)) return nullptr;
    const size_t slash = target.rfind(L'/');
    if (slash == std::wstring::npos) return nullptr;
    const std::wstring folder = target.substr(0, slash);
    const std::wstring name = target.substr(slash + 1);
    if (Song* known = engine->getSongByFile(folder.c_str(), name.c_str())) return known;
    Client* client = engine->getClient();
    SongFilter* addFilter = client == nullptr ? nullptr : client->getAddFilter();
    // The new song goes straight into the library; met lists it.
    std::vector<Song*> met;
    MusicAdder(*engine).addFile(folder.c_str(), name.c_str(), target.c_str(), &met, nullptr, addFilter, nullptr, ctx);
    return met.empty() ? nullptr : met.front();
}

}  // namespace Quillwater
