// Bringing files into a library: folder scans, single files and the sorted
// song list.
#include "library/scan/MusicAdder.h"

#include "library/scan/AddMusic.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <sys/stat.h>
#include <utility>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/ReadFile.h"
#include "foundation/TemporaryFiles.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/SongWalk.h"
#include "library/model/EngineListener.h"
#include "library/scan/FileFormat.h"
#include "library/scan/FieldSetter.h"
#include "library/scan/FileImporter.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/EmptyTags.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"

namespace Quillwater {

bool fastLoad = false;
bool readArchivedData = true;
bool allowDeleteDuringRefresh = true;
bool addPlaylistsOnScan = false;
bool confirmPlaylistsOnScan = false;
bool loadXSPF = false;
bool logexRefresh = false;
bool show_QuickTime_message = true;

// One thing a walk of a folder met, in the order met: what the library
// does with it is applied apart from the walk, so that the walk can run
// with no lock held.
struct AddStep {
    enum class Kind {
        file,        // folder, name, path: a music file
        linkedFile,  // path: the link; real: the file it leads to
        playlist,    // path
        nothing,     // an entry the add leaves alone, told as not added
        skip,        // skipped: left out and told
        open,        // a folder's entries follow, up to its close
        close,
    };
    Kind kind;
    std::wstring folder, name, path, real;
    SkippedFile skipped;
};

// Applies a walk's steps in order: what each adds, and telling the
// listener of each entry as the walk met it, which may stop the add.
struct StepApplier {
    MusicAdder& adder;
    Engine& engine;
    std::vector<Song*>* touched;
    std::vector<Song*>* added;
    SongFilter* addFilter;
    void* ctx;
    std::vector<bool> folders;  // whether each open folder added anything
    bool result = false;
    bool stopped = false;

    // `read`: the file step's file as read before, when it was;
    // `playlistRead`: the playlist step's file as read before (read here
    // when null, by a caller that holds the library through the walk).
    void apply(AddStep& step, NewFileState* read, const std::optional<PlaylistText>* playlistRead = nullptr);
    void told(bool addedHere);
};

namespace {

// A folder by device and inode: a scan enters each once, so links that lead
// back up the tree (or twice into one folder) cannot make it run forever.
using FolderId = std::pair<dev_t, ino_t>;

struct Scan {
    MusicAdder& adder;
    std::function<void(AddStep&&)> take;
    // Set by whoever applies the steps as they come: the walk ends.
    const bool* stopped;
    std::set<FolderId> visited;
    // Links the walk met, taken after every folder it reaches without one:
    // a file it reaches both ways is then held under its own path, never
    // the link's, whatever order the folders list their entries in.
    std::deque<std::wstring> links;

    bool ended() const { return stopped != nullptr && *stopped; }
    void step(AddStep::Kind kind, std::wstring path = std::wstring()) {
        AddStep step{kind, {}, {}, std::move(path), {}, {}};
        take(std::move(step));
    }
    void skip(SkippedFile skipped) {
        AddStep step{AddStep::Kind::skip, {}, {}, {}, {}, std::move(skipped)};
        take(std::move(step));
    }
};

bool hasEnding(const wchar_t* path, const wchar_t* ending) {
    size_t length = wcslen(path);
    size_t endingLength = wcslen(ending);
    return length > endingLength && wcscasecmp(path + length - endingLength, ending) == 0;
}

bool isPlaylistFile(const wchar_t* path) {
    return hasEnding(path, L".m3u") || (loadXSPF && hasEnding(path, L".xspf"));
}

bool skippedName(const wchar_t* name) {
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0 || wcsncmp(name, L"._", 2) == 0 ||
           wcscasecmp(name, L".Trash") == 0;
}

int contributorField(int mode) {
    switch (mode) {
    case 14: return SongCustomField::composer;
    case 15: return SongCustomField::conductor;
    case 16: return SongCustomField::orchestra;
    case 17: return SongCustomField::lyricist;
    default: return 0;
    }
}

void announce(Engine& engine, Artist* artist, void* ctx) {
    if (artist == nullptr || (artist->flags & artistHidden) == 0) return;
    artist->flags &= ~static_cast<uint32_t>(artistHidden);
    if (engine.engineListener != nullptr) engine.engineListener->addArtist(&engine, artist, ctx);
}

// Makes a new song's groups visible as the current filter and the artist-list
// mode allow, telling the listener of each group that appears.
void showNewSong(Engine& engine, Song* song, void* ctx) {
    bool visible = true;
    if (engine.currentFilter != nullptr) {
        visible = engine.currentFilter->applyFilter(&engine, song);
    } else if (showInArtistList == -1) {
        return;
    }
    int field = contributorField(showInArtistList);
    if (visible && field != 0 && song->getCustomField(field) == nullptr) visible = false;
    if (!visible) {
        song->flags |= songHidden;
        return;
    }
    EngineListener* listener = engine.engineListener;
    if (Genre* genre = song->genre; genre != nullptr && genre->hidden != 0) {
        genre->hidden = 0;
        if (listener != nullptr) listener->addGenre(&engine, genre, ctx);
    }
    if (showInArtistList == 1) {
        announce(engine, song->artist, ctx);
    } else if (field != 0) {
        announce(engine, static_cast<Artist*>(song->getCustomField(field)), ctx);
    } else if (showInArtistList == -1) {
        std::vector<Artist*> roles;
        song->getArtists(roles);
        for (Artist* artist : roles) announce(engine, artist, ctx);
    }
    if (Album* album = song->album; album != nullptr && album->hidden != 0) {
        album->hidden = 0;
        if (listener != nullptr) listener->addAlbum(&engine, album, ctx);
    }
}

// Undoes what setFields linked a song into before the song is dropped.
void discardNewSong(Engine& engine, Song* song, void* ctx) {
    if (Album* album = song->album) {
        song->setAlbum(nullptr);
        if (album->songs.empty()) engine.remove(album, ctx);
    }
    song->selfDestruct(ctx);
}

std::wstring joinedPath(const wchar_t* folder, const wchar_t* name) {
    return std::wstring(folder) + L"/" + name;
}

// A name as the folder listing gave it, every byte outside printable ASCII
// as \xNN: shown, never used as a path.
std::wstring escapedName(const char* name) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring shown;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        if (*p >= 0x20 && *p < 0x7F) {
            shown += static_cast<wchar_t>(*p);
        } else {
            shown += L"\\x";
            shown += digits[*p >> 4];
            shown += digits[*p & 0xF];
        }
    }
    return shown;
}

// Whether the decoded name leads back to the entry. One that is not UTF-8
// is read as Windows-1252, which names another file or none.
bool namesEntry(const wchar_t* name, const struct dirent* entry) {
    std::unique_ptr<char[]> named(createFileString(name));
    return named != nullptr && std::strcmp(named.get(), entry->d_name) == 0;
}

// An entry whose name is not UTF-8 cannot be named by the library, its
// playlists or a request. A folder, or a file a format claims by its
// ending, is told; anything else would be left out anyway.
bool worthTelling(const std::wstring& folder, const struct dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    if (getFormat(expand(entry->d_name).c_str()) != nullptr) return true;
    if (entry->d_type == DT_REG) return false;
    struct stat status;
    const std::string path = squashFile(folder.c_str()) + "/" + entry->d_name;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The errno of opening the file and reading its first byte; 0 when both
// work (an empty file reads as fine). Not waiting on a pipe or a device.
int readError(const wchar_t* path) {
    const ReadFile opened = ReadFile::open(std::wstring(path));
    if (!opened) {
        switch (opened.kind()) {
            case FileKind::missing:
            case FileKind::linkToNothing:
                return ENOENT;
            case FileKind::folder:
                return EISDIR;
            case FileKind::unreadable:
                return opened.error() != 0 ? opened.error() : EIO;
            default:
                return EINVAL;  // a pipe, a socket or a device
        }
    }
    const int fd = opened.fd();
    char first = 0;
    if (readAll(fd, &first, 1) < 0) return errno != 0 ? errno : EIO;
    return 0;
}

void logAdded(const wchar_t* folder, const wchar_t* name) {
    if (!noPopups) return;
    log((L"Added: " + joinedPath(folder, name)).c_str());
}

void scanFolder(const std::wstring& folder, Scan& scan) {
    struct stat folderStatus;
    if (wcsstat(folder.c_str(), &folderStatus) != 0) return;
    if (!scan.visited.insert(FolderId(folderStatus.st_dev, folderStatus.st_ino)).second) return;
    // What a killed save or move left here goes before the walk lists it.
    removeLeftoverTemporaryFiles(folder);
    DIR* directory = wcsopendir(folder.c_str());
    if (directory == nullptr) return;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(directory, closedir);

    wchar_t name[256];
    const std::wstring prefix = folder.back() == L'/' ? folder : folder + L"/";
    while (struct dirent* entry = readdir(directory)) {
        const bool decoded = getNextFile(entry, name);
        if (decoded && skippedName(name)) continue;
        if (!decoded || !namesEntry(name, entry)) {
            if (scan.adder.skipped != nullptr && worthTelling(folder, entry))
                scan.skip({prefix + escapedName(entry->d_name), SkippedFile::Reason::nameNotUTF8, std::wstring()});
            continue;
        }
        std::wstring path = prefix + name;
        bool isFolder = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        bool isLink = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            // File systems without entry types need a look at the entry.
            struct stat status;
            if (wcslstat(path.c_str(), &status) != 0) continue;
            isFolder = S_ISDIR(status.st_mode);
            isFile = S_ISREG(status.st_mode);
            isLink = S_ISLNK(status.st_mode);
        }
        if (isLink) {
            scan.links.push_back(std::move(path));
            continue;
        }
        if (!isFolder && !isFile) {
            // Devices, pipes and sockets: a tag reader could wait on them forever.
            scan.step(AddStep::Kind::nothing);
        } else if (isFolder) {
            scan.step(AddStep::Kind::open);
            scanFolder(path, scan);
            scan.step(AddStep::Kind::close);
        } else if (getFormat(name) != nullptr) {
            scan.take({AddStep::Kind::file, folder, name, std::move(path), {}, {}});
        } else if (isPlaylistFile(name) && (confirmPlaylistsOnScan || scan.adder.confirmsPlaylists || addPlaylistsOnScan)) {
            scan.step(AddStep::Kind::playlist, std::move(path));
        } else {
            scan.step(AddStep::Kind::nothing);
        }
        if (scan.ended()) break;
    }
}

// One link the walk met: a folder is walked under its own path unless the
// walk has been there; a file is held under its own path.
void takeLink(const std::wstring& link, Scan& scan) {
    struct stat status;
    if (wcsstat(link.c_str(), &status) != 0) {
        // Named like every file left out, when it would have been music.
        if (scan.adder.skipped != nullptr && getFormat(link.c_str()) != nullptr)
            scan.skip({link, SkippedFile::Reason::linkLeadsNowhere, std::wstring(), errno});
        scan.step(AddStep::Kind::nothing);
        return;
    }
    const std::wstring real = wcsrealpath(link.c_str());
    if (real.empty()) {
        scan.step(AddStep::Kind::nothing);
    } else if (S_ISDIR(status.st_mode)) {
        const bool walked = scan.visited.count(FolderId(status.st_dev, status.st_ino)) != 0;
        if (scan.adder.skipped != nullptr)
            scan.skip({link,
                       walked ? SkippedFile::Reason::folderLinkPassedOver : SkippedFile::Reason::folderLinkFollowed,
                       real});
        if (walked) {
            scan.step(AddStep::Kind::nothing);
        } else {
            scan.step(AddStep::Kind::open);
            scanFolder(real, scan);
            scan.step(AddStep::Kind::close);
        }
    } else if (S_ISREG(status.st_mode) && getFormat(real.c_str()) != nullptr) {
        scan.take({AddStep::Kind::linkedFile, {}, {}, link, real, {}});
    } else if (S_ISREG(status.st_mode) && isPlaylistFile(link.c_str()) &&
               (confirmPlaylistsOnScan || scan.adder.confirmsPlaylists || addPlaylistsOnScan)) {
        scan.step(AddStep::Kind::playlist, link);
    } else {
        scan.step(AddStep::Kind::nothing);
    }
}

// The folder, then the links met in it and in every folder they lead to.
void walk(const std::wstring& folder, Scan& scan) {
    scanFolder(folder, scan);
    while (!scan.links.empty() && !scan.ended()) {
        const std::wstring link = std::move(scan.links.front());
        scan.links.pop_front();
        takeLink(link, scan);
    }
}

// How long one hold of the library alone may apply an add's steps, and how
// many files are read between holds.
constexpr auto mostHeld = std::chrono::milliseconds(20);
constexpr size_t filesPerHold = 64;
// How many of the library's paths one shared hold copies.
constexpr size_t pathsPerHold = 512;
// Steps of an add's preparation (entries walked, paths copied, looked up or
// resolved) between two questions whether the add was cancelled.
constexpr size_t stepsPerQuestion = 256;
constexpr int addLockSite = 59;

}  // namespace

void MusicAdder::holdLibrary(bool alone, const std::function<void()>& work) {
    if (alone) {
        LockOn hold(innerLock, addLockSite, 0);
        work();
    } else {
        SharedLockOn hold(innerLock, addLockSite);
        work();
    }
}

void StepApplier::apply(AddStep& step, NewFileState* read, const std::optional<PlaylistText>* playlistRead) {
    if (stopped) return;
    switch (step.kind) {
        case AddStep::Kind::skip:
            adder.skip(std::move(step.skipped.path), step.skipped.reason, std::move(step.skipped.heldAs),
                       step.skipped.error);
            return;
        case AddStep::Kind::open:
            folders.push_back(false);
            return;
        case AddStep::Kind::close: {
            const bool addedHere = folders.back();
            folders.pop_back();
            told(addedHere);
            return;
        }
        case AddStep::Kind::file:
            told(read != nullptr ? adder.addFile(step.folder.c_str(), step.name.c_str(), step.path.c_str(), *read,
                                                 touched, added, addFilter, ctx)
                                 : adder.addFile(step.folder.c_str(), step.name.c_str(), step.path.c_str(), touched,
                                                 added, addFilter, nullptr, ctx));
            return;
        case AddStep::Kind::linkedFile:
            told(adder.addLinkedFile(step.path, step.real, touched, added, addFilter, ctx));
            return;
        case AddStep::Kind::playlist: {
            const std::optional<PlaylistText> readHere =
                playlistRead == nullptr ? UserPlaylist::readFile(step.path) : std::nullopt;
            const std::optional<PlaylistText>& text = playlistRead != nullptr ? *playlistRead : readHere;
            told(engine.addPlaylist(step.path.c_str(), addPlaylistsOnScan, ctx, text ? &*text : nullptr) != nullptr);
            return;
        }
        case AddStep::Kind::nothing:
            told(false);
            return;
    }
}

void StepApplier::told(bool addedHere) {
    if (folders.empty())
        result |= addedHere;
    else if (addedHere)
        folders.back() = true;
    if (engine.engineListener != nullptr && !engine.engineListener->scanFile(&engine, addedHere, ctx))
        stopped = true;
}

bool MusicAdder::addMusic(const wchar_t* path, std::vector<Song*>* touched, std::vector<Song*>* added,
                      SongFilter* addFilter, FileImporter* importer, void* ctx) {
    show_QuickTime_message = false;
    if (path == nullptr || *path == 0) return false;
    // One spelling per file ("Music", "/home/u//Music/."), or a folder added
    // again under another would bring every song in twice.
    const std::wstring full = absolutePath(path);
    std::vector<Song*> collected;
    std::vector<Song*>* newSongs = added != nullptr ? added : &collected;
    bool result = false;
    if (importer == nullptr && isDirectory(full.c_str())) {
        result = addDirectory(full.c_str(), touched, newSongs, addFilter, ctx);
    } else if (importer != nullptr || getFormat(full.c_str()) != nullptr) {
        // Only '/' separates: '\' is an ordinary character of a file name here.
        size_t slash = full.rfind(L'/');
        if (slash != std::wstring::npos)
            result = addFile(full.substr(0, slash).c_str(), full.substr(slash + 1).c_str(), full.c_str(), touched,
                             newSongs, addFilter, importer, ctx);
    } else if (isPlaylistFile(full.c_str())) {
        const std::optional<PlaylistText> read = UserPlaylist::readFile(full);
        result = engine.addPlaylist(full.c_str(), true, ctx, read ? &*read : nullptr) != nullptr;
    }
    if (added == nullptr && !collected.empty()) addTracks(collected);
    return result;
}

bool MusicAdder::addDirectory(const wchar_t* folder, std::vector<Song*>* touched, std::vector<Song*>* added,
                          SongFilter* addFilter, void* ctx) {
    if (folder == nullptr || *folder == 0) return false;
    StepApplier applier{*this, engine, touched, added, addFilter, ctx, {}, false, false};
    Scan scan{*this, [&](AddStep&& step) { applier.apply(step, nullptr); }, &applier.stopped, {}, {}};
    walk(folder, scan);
    return applier.result;
}

bool MusicAdder::addMusicInPieces(const wchar_t* path, size_t& songsAdded, void* ctx, const LibraryHold& hold,
                                  SongFilter* addFilter, std::vector<std::wstring>* touched) {
    show_QuickTime_message = false;
    songsAdded = 0;
    if (path == nullptr || *path == 0) return false;
    const std::wstring full = absolutePath(path);
    // Every step of the preparation that grows with the folder or the
    // library asks now and then whether the add was cancelled.
    EngineListener* const listener = engine.engineListener;
    bool cut = false;
    const auto cancelled = [&] {
        if (!cut && listener != nullptr && listener->isCanceled(ctx)) cut = true;
        return cut;
    };
    std::vector<AddStep> steps;
    // A single file is told to nobody, as addMusic adds it.
    const bool single = !isDirectory(full.c_str());
    if (!single) {
        Scan scan{*this,
                  [&](AddStep&& step) {
                      steps.push_back(std::move(step));
                      if (steps.size() % stepsPerQuestion == 0) cancelled();
                  },
                  &cut, {}, {}};
        walk(full, scan);
    } else if (getFormat(full.c_str()) != nullptr) {
        const size_t slash = full.rfind(L'/');
        if (slash != std::wstring::npos)
            steps.push_back({AddStep::Kind::file, full.substr(0, slash), full.substr(slash + 1), full, {}, {}});
    } else if (isPlaylistFile(full.c_str())) {
        // Read with nothing held: a pipe or a slow disk keeps nobody waiting.
        const std::optional<PlaylistText> read = UserPlaylist::readFile(full);
        bool added = false;
        hold(true, [&] { added = engine.addPlaylist(full.c_str(), true, ctx, read ? &*read : nullptr) != nullptr; });
        return added;
    }

    std::vector<Song*> newSongs;
    // The songs one hold met; their paths are taken before it ends.
    std::vector<Song*> met;
    std::vector<Song*>* const metHere = touched != nullptr ? &met : nullptr;
    StepApplier applier{*this, engine, metHere, &newSongs, addFilter, ctx, {}, false, false};
    // The library's songs as the add starts: files it holds are not read,
    // and a new file that is a song's file under another path is told.
    // Copied a piece a hold: the list stays sorted by file, so each hold
    // goes on after the last file copied (its texts are pooled for the
    // library's life), whatever came or went meanwhile.
    std::vector<std::wstring> songPaths;
    for (SongWalkPlace place; !cancelled();) {
        bool more = false;
        hold(false, [&] {
            more = walkSongs(engine, place, pathsPerHold, [&](Song* song) { songPaths.push_back(song->getFull()); });
        });
        if (!more) break;
    }
    // Looked up by a hash, built a piece at a time: a sort of the whole
    // could not be asked in between.
    std::unordered_set<std::wstring_view> held;
    held.reserve(songPaths.size());
    for (size_t i = 0; i < songPaths.size() && !cut; ++i) {
        if (i % stepsPerQuestion == 0 && cancelled()) break;
        held.insert(songPaths[i]);
    }
    std::map<std::wstring, std::wstring> byRealPath;
    bool realPathsMade = false;
    const auto heldAs = [&](const std::wstring& realPath) {
        if (!realPathsMade) {
            for (size_t i = 0; i < songPaths.size(); ++i) {
                if (i % stepsPerQuestion == 0 && cancelled()) return std::wstring();
                const std::wstring real = wcsrealpath(songPaths[i].c_str());
                if (!real.empty()) byRealPath.emplace(real, songPaths[i]);
            }
            realPathsMade = true;
        }
        const auto found = byRealPath.find(realPath);
        return found != byRealPath.end() ? found->second : std::wstring();
    };

    bool addedSingle = false;
    std::vector<std::unique_ptr<NewFileState>> reads;
    std::vector<std::optional<PlaylistText>> playlistReads;
    for (size_t next = 0; next < steps.size() && !applier.stopped && !cut;) {
        // Read with nothing held: the next files the library does not hold,
        // and the playlists among them.
        size_t end = next;
        reads.clear();
        playlistReads.clear();
        for (size_t files = 0; end < steps.size() && files < filesPerHold; ++end) {
            std::unique_ptr<NewFileState> read;
            std::optional<PlaylistText> playlistRead;
            if (steps[end].kind == AddStep::Kind::file) {
                ++files;
                if (held.count(steps[end].path) == 0)
                    read = std::make_unique<NewFileState>(readFile(steps[end].path, heldAs));
            } else if (steps[end].kind == AddStep::Kind::playlist) {
                ++files;
                playlistRead = UserPlaylist::readFile(steps[end].path);
            }
            reads.push_back(std::move(read));
            playlistReads.push_back(std::move(playlistRead));
        }
        // Cancelled while the library's paths were resolved: nothing read is added.
        if (cut) break;
        const size_t first = next;
        while (next < end && !applier.stopped) {
            hold(true, [&] {
                // Songs may have gone since the last hold: none is kept.
                realPaths.reset();
                const auto until = std::chrono::steady_clock::now() + mostHeld;
                do {
                    AddStep& step = steps[next];
                    NewFileState* read = reads[next - first].get();
                    // A link finds the songs added before it by their paths.
                    if (step.kind == AddStep::Kind::linkedFile && !newSongs.empty()) {
                        songsAdded += newSongs.size();
                        insertTracks(newSongs);
                        newSongs.clear();
                    }
                    if (single)
                        addedSingle = read != nullptr ? addFile(step.folder.c_str(), step.name.c_str(),
                                                                step.path.c_str(), *read, metHere, &newSongs,
                                                                addFilter, ctx)
                                                      : addFile(step.folder.c_str(), step.name.c_str(),
                                                                step.path.c_str(), metHere, &newSongs, addFilter,
                                                                nullptr, ctx);
                    else
                        applier.apply(step, read, &playlistReads[next - first]);
                    ++next;
                } while (next < end && !applier.stopped && std::chrono::steady_clock::now() < until);
                for (const Song* song : met) touched->push_back(song->getFull());
                met.clear();
                songsAdded += newSongs.size();
                insertTracks(newSongs);
                newSongs.clear();
            });
        }
    }
    return single ? addedSingle : applier.result;
}

NewFileState MusicAdder::readFile(const std::wstring& path, const std::vector<std::wstring>& songPaths) {
    return readFile(path, [&](const std::wstring& realPath) {
        for (const std::wstring& songPath : songPaths)
            if (songPath != path && wcsrealpath(songPath.c_str()) == realPath) return songPath;
        return std::wstring();
    });
}

NewFileState MusicAdder::readFile(const std::wstring& path,
                                  const std::function<std::wstring(const std::wstring&)>& heldAs) {
    NewFileState file;
    file.file = Refresher::statFile(path);
    if (!file.file.present) return file;
    const std::wstring realPath = wcsrealpath(path.c_str());
    if (!realPath.empty()) {
        file.sameFileAs = heldAs(realPath);
        if (file.sameFileAs == path) file.sameFileAs.clear();
    }
    const size_t slash = path.rfind(L'/');
    if (FileFormat* format = getFormat(path.c_str() + (slash == std::wstring::npos ? 0 : slash + 1))) {
        file.readError = readError(path.c_str());
        if (file.readError != 0) return file;
        file.kindNotTagged = format->kindNotTagged(path);
        if (!file.kindNotTagged.empty()) return file;
        file.holdsAudio = format->holdsAudio(path);
        if (!file.holdsAudio) return file;
    }
    file.file.tags.reset(getTagWriter(path.c_str(), fastLoad));
    return file;
}

bool MusicAdder::addFile(const wchar_t* folder, const wchar_t* name, const wchar_t* fullPath,
                         std::vector<Song*>* touched, std::vector<Song*>* added, SongFilter* addFilter,
                         FileImporter* importer, void* ctx) {
    return addFile(folder, name, fullPath, nullptr, touched, added, addFilter, importer, ctx);
}

bool MusicAdder::addFile(const wchar_t* folder, const wchar_t* name, const wchar_t* fullPath, NewFileState& file,
                         std::vector<Song*>* touched, std::vector<Song*>* added, SongFilter* addFilter, void* ctx) {
    return addFile(folder, name, fullPath, &file, touched, added, addFilter, nullptr, ctx);
}

// With `file`, what it says of the disk stands for what is read here; the
// song that is the same file is the one the library holds at its path now.
bool MusicAdder::addFile(const wchar_t* folder, const wchar_t* name, const wchar_t* fullPath, NewFileState* file,
                         std::vector<Song*>* touched, std::vector<Song*>* added, SongFilter* addFilter,
                         FileImporter* importer, void* ctx) {
    Song* song = nullptr;
    bool placed = false;
    if (progress != nullptr) ++progress->filesFound;
    try {
        if (importer == nullptr) {
            if (Song* known = engine.getSongByFile(folder, name)) {
                known->flags |= songSeen;
                if (touched != nullptr) touched->push_back(known);
                return false;
            }
        }
        FileIdentity onDisk;
        const bool haveStatus = file != nullptr ? file->file.present : readFileIdentity(fullPath, onDisk);
        if (file != nullptr) onDisk = file->file.file;
        // One file is one song, whatever path reaches it.
        std::wstring realPath;
        if (importer == nullptr && haveStatus) {
            if (file == nullptr) realPath = wcsrealpath(fullPath);
            Song* held = file != nullptr    ? (file->sameFileAs.empty() ? nullptr : engine.getSong(file->sameFileAs))
                         : realPath.empty() ? nullptr
                                            : songAtRealPath(realPath);
            if (held != nullptr) {
                held->flags |= songSeen;
                if (touched != nullptr) touched->push_back(held);
                skip(fullPath, SkippedFile::Reason::sameFile, held->getFull());
                return false;
            }
            if (FileFormat* format = getFormat(name); format != nullptr) {
                // A file that cannot be read is no file without audio: the
                // user is told why, and does not delete a good song.
                if (const int error = file != nullptr ? file->readError : readError(fullPath); error != 0) {
                    skip(fullPath, SkippedFile::Reason::unreadable, std::wstring(), error);
                    return false;
                }
                // Named for what it is, never taken for a file without audio.
                if (std::string kind = file != nullptr ? file->kindNotTagged : format->kindNotTagged(fullPath);
                    !kind.empty()) {
                    skip(fullPath, SkippedFile::Reason::kindNotTagged, expand(kind.c_str()));
                    return false;
                }
                if (file != nullptr ? !file->holdsAudio : !format->holdsAudio(fullPath)) {
                    skip(fullPath, SkippedFile::Reason::noAudio);
                    return false;
                }
            }
        }
        int64_t modified = 0;
        int64_t size = 0;
        int64_t dateAdded = 0;
        if (importer != nullptr) {
            modified = importer->getLastModified();
            size = importer->getSize();
            dateAdded = importer->getDateAdded();
        }
        // The file as the song is made from it; an importer's own time and
        // size say nothing more of it.
        FileIdentity songFile;
        if (importer == nullptr || modified == 0 || size == 0) {
            if (haveStatus) {
                songFile = onDisk;
                modified = onDisk.seconds;
                size = onDisk.size;
            } else if (importer == nullptr) {
                logAdded(folder, name);
                return false;
            }
        }
        if (dateAdded == 0) dateAdded = currentTime();
        if (addFilter != nullptr && addFilter->count > 0 && addFilter->applyFilter(fullPath, modified, size))
            return false;

        // The engine's song list holds raw songs (each may gain a Java peer); the engine frees them.
        song = new Song();
        song->dateAdded = dateAdded;
        songFile.seconds = modified;
        songFile.size = size;
        song->setFileIdentity(songFile);
        song->folder = engine.getCachedString(folder);
        song->fileName = engine.getCachedString(name);
        song->flags = songCheckName | songSeen;
        TagDecoder* decoder = importer != nullptr ? importer->getDecoder() : nullptr;
        std::unique_ptr<TagWriter> opened;
        EmptyTags noTags;
        if (decoder == nullptr) {
            if (file != nullptr)
                opened = std::move(file->file.tags);
            else
                opened.reset(getTagWriter(fullPath, fastLoad));
            decoder = opened.get();
        }
        if (decoder == nullptr) {
            // A damaged tag must not hide the file: it is named from its file name.
            log((L"Tags unreadable, added by file name: " + joinedPath(folder, name)).c_str());
            decoder = &noTags;
        }
        FieldSetter(engine).setFields(fullPath, song, decoder, ctx, fastLoad);
        if (song->artist == nullptr || song->album == nullptr || song->genre == nullptr) {
            // No tags could be read at all: a song without its groups would
            // break every listing, so the file is left out.
            discardNewSong(engine, song, ctx);
            return false;
        }
        engine.setDirty(true);
        engine.updateContentID();
        if (engine.ownerTag) song->setCustomField(SongCustomField::engine, &engine);

        if (added != nullptr)
            added->push_back(song);
        else
            engine.songs.insert(
                std::upper_bound(engine.songs.begin(), engine.songs.end(), song, SongFileCompare()), song);
        noteAnalysisChange(song);
        placed = true;
        if (!realPath.empty() && realPaths != nullptr) (*realPaths)[realPath] = song;
        if (touched != nullptr) touched->push_back(song);
        showNewSong(engine, song, ctx);
        logAdded(folder, name);
        if (progress != nullptr) ++progress->songsAdded;
        return true;
    } catch (...) {
        if (song != nullptr && !placed) discardNewSong(engine, song, ctx);
        if (folder != nullptr && name != nullptr)
            log((L"Exception adding " + joinedPath(folder, name)).c_str());
        return false;
    }
}

bool MusicAdder::addLinkedFile(const std::wstring& link, const std::wstring& real, std::vector<Song*>* touched,
                               std::vector<Song*>* added, SongFilter* addFilter, void* ctx) {
    const size_t slash = real.rfind(L'/');
    if (slash == std::wstring::npos) return false;
    const std::wstring folder = real.substr(0, slash);
    const std::wstring name = real.substr(slash + 1);
    Song* held = engine.getSongByFile(folder.c_str(), name.c_str());
    if (held == nullptr) held = songAtRealPath(real);
    if (held != nullptr) {
        held->flags |= songSeen;
        if (touched != nullptr) touched->push_back(held);
        skip(link, SkippedFile::Reason::sameFile, held->getFull());
        return false;
    }
    const bool addedHere = addFile(folder.c_str(), name.c_str(), real.c_str(), touched, added, addFilter, nullptr, ctx);
    if (addedHere) skip(link, SkippedFile::Reason::sameFile, real);
    return addedHere;
}

void MusicAdder::skip(std::wstring path, SkippedFile::Reason reason, std::wstring heldAs, int error) {
    if (skipped != nullptr) skipped->push_back({std::move(path), reason, std::move(heldAs), error});
}

Song* MusicAdder::songAtRealPath(const std::wstring& realPath) {
    if (realPaths == nullptr) {
        realPaths = std::make_unique<std::map<std::wstring, Song*>>();
        for (Song* song : engine.songs) {
            if (song == nullptr) continue;
            const std::wstring real = wcsrealpath(song->getFull().c_str());
            if (!real.empty()) realPaths->emplace(real, song);
        }
    }
    auto found = realPaths->find(realPath);
    return found != realPaths->end() ? found->second : nullptr;
}

void MusicAdder::addTracks(std::vector<Song*>& newSongs) {
    for (const Song* song : newSongs) noteAnalysisChange(song);
    const auto oldEnd = static_cast<std::ptrdiff_t>(engine.songs.size());
    engine.songs.insert(engine.songs.end(), newSongs.begin(), newSongs.end());
    // A sorted library takes the new songs by a merge: what a stable sort of
    // the whole gives, without sorting the whole again for each few songs.
    const auto middle = engine.songs.begin() + oldEnd;
    if (!std::is_sorted(engine.songs.begin(), middle, SongFileCompare())) {
        reSortSongs();
        return;
    }
    std::stable_sort(middle, engine.songs.end(), SongFileCompare());
    std::inplace_merge(engine.songs.begin(), middle, engine.songs.end(), SongFileCompare());
}

void MusicAdder::insertTracks(const std::vector<Song*>& newSongs) {
    // Each after the songs that sort as it does, as the merge of addTracks
    // places them, with no look at the rest of the library.
    for (Song* song : newSongs) {
        noteAnalysisChange(song);
        engine.songs.insert(std::upper_bound(engine.songs.begin(), engine.songs.end(), song, SongFileCompare()), song);
    }
}

void MusicAdder::reSortSongs() {
    // Stable, so songs whose names differ only in case keep their order.
    std::stable_sort(engine.songs.begin(), engine.songs.end(), SongFileCompare());
}

// ---- small helpers ----

std::wstring fix(const std::wstring& text, const wchar_t* fallback, bool& wasEmpty) {
    std::wstring trimmed = trim(text.c_str());
    wasEmpty = trimmed.empty();
    return wasEmpty ? std::wstring(fallback != nullptr ? fallback : L"") : trimmed;
}

bool isDirectory(const wchar_t* path) {
    struct stat status;
    return path != nullptr && wcsstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

std::wstring stripTrailingSlash(const wchar_t* path) {
    std::wstring text = path != nullptr ? path : L"";
    if (!text.empty() && (text.back() == L'/' || text.back() == L'\\')) text.pop_back();
    return text;
}

void countPlaylists(Engine* engine, int& fileBacked, int& saved) {
    fileBacked = 0;
    saved = 0;
    if (engine == nullptr) return;
    for (const UserPlaylist* playlist : engine->playlists) {
        if (playlist->fullPath != nullptr)
            ++fileBacked;
        else if (playlist->kind == 0 || playlist->kind == 5)
            ++saved;
    }
}

bool removePlaylists(Engine* engine, bool fileBacked, void* ctx) {
    if (engine == nullptr) return false;
    std::vector<UserPlaylist*> chosen;
    for (UserPlaylist* playlist : engine->playlists) {
        bool take = fileBacked ? playlist->fullPath != nullptr : playlist->kind == 0 || playlist->kind == 5;
        if (take) chosen.push_back(playlist);
    }
    bool all = true;
    for (UserPlaylist* playlist : chosen) all &= engine->remove(playlist, ctx);
    return all;
}

}  // namespace Quillwater
