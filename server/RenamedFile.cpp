#include "server/RenamedFile.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <utility>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Song.h"
#include "library/scan/AddMusic.h"
#include "library/scan/Refresher.h"
#include "library/scan/FileFormat.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "tags/FileDigest.h"

namespace {

// Where the search asks the library which files its songs hold, in the lock log.
constexpr int renameSearchLockSite = 92;
// Files asked about in one shared hold.
constexpr size_t filesPerHold = 256;

// Whether the file's tags name the song as they named it when it was read:
// a rename keeps them, while a song deleted beside a renamed one of the same
// size and time has other tags.
bool sameTags(const Quillwater::Engine& engine, const Quillwater::MissingSong& song, const std::wstring& path) {
    std::unique_ptr<Quillwater::TagWriter> tags(Quillwater::getTagWriter(path.c_str(), true));
    if (tags == nullptr || !song.grouped) return false;
    bool empty = false;
    // A title taken from the old file name is matched by a title tag as empty.
    const std::wstring title = Quillwater::fix(tags->getName(), L"", empty);
    const bool sameTitle = empty ? song.emptyTitle : title == song.title;
    // Names compare as the library's artist sort says; only a sort of names
    // reads the library, and the song's copy tells which.
    return sameTitle &&
           !Quillwater::artistTagsDiffer(song.artistSort != 0 ? &engine : nullptr, song.artist.c_str(),
                                         Quillwater::fix(tags->getArtist(), L"", empty).c_str()) &&
           !Quillwater::albumTagsDiffer(song.album.c_str(), Quillwater::fix(tags->getAlbum(), L"", empty).c_str());
}

// A rename keeps the time to the nanosecond; a song read from a cache knows the second alone.
bool sameModificationTime(const Quillwater::FileIdentity& song, const Quillwater::FileIdentity& file) {
    return song.seconds == file.seconds && (!song.placeKnown() || song.nanoseconds == file.nanoseconds);
}

std::mutex ambiguousLock;
std::vector<AmbiguousRename> ambiguous;

}  // namespace

const std::vector<FolderRenameSearch::Entry>& FolderRenameSearch::listing(const std::wstring& folder) {
    auto [place, isNew] = listings.try_emplace(folder);
    if (!isNew) return place->second;
    std::vector<Entry>& entries = place->second;
    DIR* opened = wcsopendir(folder.empty() ? L"/" : folder.c_str());
    if (opened == nullptr) return entries;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(opened, closedir);
    wchar_t name[256];
    while (struct dirent* entry = readdir(opened)) {
        if (!getNextFile(entry, name) || Quillwater::getFormat(name) == nullptr) continue;
        struct stat status;
        if (wcsstat((folder + L"/" + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        entries.push_back({name, Quillwater::fileIdentityOf(status)});
    }
    return entries;
}

const FolderRenameSearch::Digests& FolderRenameSearch::digestsOf(const std::wstring& path) {
    auto [place, isNew] = digests.try_emplace(path);
    if (isNew) place->second.bits = Quillwater::generateSHA1(path, place->second.whole.data(), place->second.audio.data());
    return place->second;
}

std::vector<const FolderRenameSearch::Entry*> FolderRenameSearch::heldByNone(
    const std::wstring& folder, const std::vector<const Entry*>& files) const {
    std::vector<const Entry*> free;
    for (size_t first = 0; first < files.size(); first += filesPerHold) {
        SharedLockOn hold(Quillwater::innerLock, renameSearchLockSite);
        for (size_t i = first; i < std::min(files.size(), first + filesPerHold); ++i) {
            const Quillwater::Song* holder = engine.getSongByFile(folder.c_str(), files[i]->name.c_str());
            if (holder == nullptr || Quillwater::isAnotherFile(holder->fileIdentity(), files[i]->file))
                free.push_back(files[i]);
        }
    }
    return free;
}

std::wstring FolderRenameSearch::find(const Quillwater::MissingSong& song) {
    const size_t slash = song.path.rfind(L'/');
    if (slash == std::wstring::npos) return std::wstring();
    const std::wstring folder = song.path.substr(0, slash);
    std::vector<const Entry*> sized;
    std::vector<const Entry*> very;
    for (const Entry& entry : listing(folder)) {
        if (entry.file.size != song.file.size || taken.contains(folder + L"/" + entry.name)) continue;
        sized.push_back(&entry);
        if (song.file.placeKnown() && Quillwater::isSameFile(song.file, entry.file)) very.push_back(&entry);
    }
    const bool keepsDigest = song.audioDigest.has_value() || song.fileDigest.has_value();
    // What the file holds is the song's: by its digest when the song keeps
    // one, else by its tags.
    const auto holdsTheSong = [&](const std::wstring& path) {
        if (!keepsDigest) return sameTags(engine, song, path);
        const Digests& file = digestsOf(path);
        if (song.audioDigest.has_value() && (file.bits & Quillwater::audioDigestBit) != 0)
            return *song.audioDigest == file.audio;
        if (song.fileDigest.has_value() && (file.bits & Quillwater::wholeFileDigestBit) != 0)
            return *song.fileDigest == file.whole;
        return false;
    };
    // Its very file, renamed: no other file is asked about. (A deleted
    // file's inode may come back to a new one, of the same size and time
    // when copied so: what it holds tells.)
    very = heldByNone(folder, very);
    if (very.size() == 1 && holdsTheSong(folder + L"/" + very.front()->name)) {
        const std::wstring path = folder + L"/" + very.front()->name;
        taken.insert(path);
        return path;
    }
    // The files no song holds: asked a few at a time, as songs come and go meanwhile.
    const std::vector<const Entry*> free = heldByNone(folder, sized);
    std::vector<std::wstring> alike;
    for (const Entry* entry : free) {
        const std::wstring path = folder + L"/" + entry->name;
        if ((keepsDigest || sameModificationTime(song.file, entry->file)) && holdsTheSong(path)) alike.push_back(path);
    }
    if (alike.size() == 1) {
        taken.insert(alike.front());
        return alike.front();
    }
    // Files alike: neither is taken for the song, and the report says why.
    if (alike.size() > 1) {
        std::lock_guard<std::mutex> hold(ambiguousLock);
        ambiguous.push_back({song.path, std::move(alike)});
    }
    return std::wstring();
}

std::wstring findRenamedFile(Quillwater::Engine& engine, const std::wstring& oldPath) {
    const Quillwater::Song* song = engine.getSong(oldPath);
    if (song == nullptr) return std::wstring();
    return FolderRenameSearch(engine).find(Quillwater::MissingSong::of(engine, *song));
}

std::vector<AmbiguousRename> takeAmbiguousRenames() {
    std::lock_guard<std::mutex> hold(ambiguousLock);
    return std::exchange(ambiguous, {});
}
