#include "server/RenamedFile.h"

#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <utility>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "library/model/Engine.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Song.h"
#include "library/scan/AddMusic.h"
#include "library/scan/FileFormat.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "tags/FileDigest.h"

namespace {

// Whether the file holds the digest the song keeps; a song without one
// leaves the choice to size and time alone.
bool sameDigest(const Quillwater::Song& song, const std::wstring& path) {
    const auto* audio = static_cast<const uint8_t*>(song.getCustomField(Quillwater::SongCustomField::audioDigest));
    const auto* whole = static_cast<const uint8_t*>(song.getCustomField(Quillwater::SongCustomField::fileDigest));
    uint8_t fileWhole[Quillwater::Song::digestSize];
    uint8_t fileAudio[Quillwater::Song::digestSize];
    const int bits = Quillwater::generateSHA1(path, fileWhole, fileAudio);
    if (audio != nullptr && (bits & Quillwater::audioDigestBit) != 0)
        return std::memcmp(audio, fileAudio, sizeof fileAudio) == 0;
    if (whole != nullptr && (bits & Quillwater::wholeFileDigestBit) != 0)
        return std::memcmp(whole, fileWhole, sizeof fileWhole) == 0;
    return false;
}

// Whether the file's tags name the song as they named it when it was read:
// a rename keeps them, while a song deleted beside a renamed one of the same
// size and time has other tags.
bool sameTags(const Quillwater::Engine& engine, const Quillwater::Song& song, const std::wstring& path) {
    std::unique_ptr<Quillwater::TagWriter> tags(Quillwater::getTagWriter(path.c_str(), true));
    if (tags == nullptr || song.artist == nullptr || song.album == nullptr) return false;
    auto text = [](const wchar_t* value) { return value != nullptr ? value : L""; };
    bool empty = false;
    // A title taken from the old file name is matched by a title tag as empty.
    const std::wstring title = Quillwater::fix(tags->getName(), L"", empty);
    const bool sameTitle = empty ? (song.flags & Quillwater::songEmptyTitle) != 0 : title == text(song.title);
    return sameTitle &&
           !Quillwater::artistTagsDiffer(&engine, text(song.artist->name),
                                         Quillwater::fix(tags->getArtist(), L"", empty).c_str()) &&
           !Quillwater::albumTagsDiffer(text(song.album->name), Quillwater::fix(tags->getAlbum(), L"", empty).c_str());
}

std::mutex ambiguousLock;
std::vector<AmbiguousRename> ambiguous;

}  // namespace

std::wstring findRenamedFile(Quillwater::Engine& engine, const std::wstring& oldPath) {
    const size_t slash = oldPath.rfind(L'/');
    if (slash == std::wstring::npos) return std::wstring();
    const std::wstring folder = oldPath.substr(0, slash);
    const Quillwater::Song* song = engine.getSongByFile(folder.c_str(), oldPath.c_str() + slash + 1);
    if (song == nullptr) return std::wstring();
    const bool keepsDigest = song->getCustomField(Quillwater::SongCustomField::audioDigest) != nullptr ||
                             song->getCustomField(Quillwater::SongCustomField::fileDigest) != nullptr;

    DIR* listing = wcsopendir(folder.empty() ? L"/" : folder.c_str());
    if (listing == nullptr) return std::wstring();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, closedir);
    std::vector<std::wstring> alike;
    wchar_t name[256];
    while (struct dirent* entry = readdir(listing)) {
        if (!getNextFile(entry, name) || Quillwater::getFormat(name) == nullptr) continue;
        if (engine.getSongByFile(folder.c_str(), name) != nullptr) continue;
        const std::wstring path = folder + L"/" + name;
        struct stat status;
        if (wcsstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (static_cast<int64_t>(status.st_size) != song->size) continue;
        if (keepsDigest ? !sameDigest(*song, path)
                        : static_cast<int64_t>(status.st_mtime) != song->modified || !sameTags(engine, *song, path))
            continue;
        alike.push_back(path);
    }
    if (alike.size() == 1) return alike.front();
    // Files alike: neither is taken for the song, and the report says why.
    if (alike.size() > 1) {
        std::lock_guard<std::mutex> hold(ambiguousLock);
        ambiguous.push_back({oldPath, std::move(alike)});
    }
    return std::wstring();
}

std::vector<AmbiguousRename> takeAmbiguousRenames() {
    std::lock_guard<std::mutex> hold(ambiguousLock);
    return std::exchange(ambiguous, {});
}
