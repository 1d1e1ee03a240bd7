// Keeping a library in step with the disk: changed, moved and missing
// files, playlist files, song locations and the songs still needing work.
#include "library/scan/Refresher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <strings.h>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/TemporaryFiles.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/scan/AddMusic.h"
#include "library/scan/FieldSetter.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "library/model/Album.h"
#include "library/model/SongWalk.h"
#include "library/model/Artist.h"
#include "library/scan/Duplicates.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/RemovalListener.h"
#include "library/model/RenameSearch.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"

namespace Quillwater {

namespace {

// Where the whole-library refresh takes the engine lock, in the lock log.
constexpr int refreshLockSite = 98;

void logStep(const wchar_t* text) {
    if (logexRefresh) log(text);
}

std::string trimTrailing(const char* text) {
    std::string line(text);
    while (!line.empty() && std::strchr(" \t\r\n\v\f", line.back()) != nullptr) line.pop_back();
    return line;
}

bool endsWithM3U(const wchar_t* path) {
    size_t length = wcslen(path);
    return length > 4 && wcscasecmp(path + length - 4, L".m3u") == 0;
}

// Moves a song whose file the listener found elsewhere; with albums bound to
// folders, a song entering another folder takes the album of that name there.
void followMove(Engine& engine, Song* song, const std::wstring& newPath, void* ctx) {
    size_t slash = newPath.rfind(L'/');
    const wchar_t* folder = engine.getCachedString(newPath.substr(0, slash));
    const wchar_t* name = engine.getCachedString(newPath.substr(slash + 1));
    Album* oldAlbum = nullptr;
    if (engine.restrictAlbumsToDirectories && song->album != nullptr &&
        wcscasecmp(folder, song->folder != nullptr ? song->folder : L"") != 0) {
        oldAlbum = song->album;
        song->setAlbum(nullptr);
    }
    engine.setSongLocation(song, folder, name);
    if (oldAlbum == nullptr) return;
    Album* album = engine.createAlbum(oldAlbum->name, song, ctx);
    song->setAlbum(album);
    if (song->artist != nullptr) {
        song->artist->add(album);
        song->artist->refreshAlbums();
    }
    if (oldAlbum->songs.empty()) engine.remove(oldAlbum, ctx);
}

}  // namespace

SongFileState::SongFileState() = default;
SongFileState::SongFileState(SongFileState&&) noexcept = default;
SongFileState& SongFileState::operator=(SongFileState&&) noexcept = default;
SongFileState::~SongFileState() = default;

std::wstring Refresher::pathOf(const Song& song) {
    return std::wstring(song.folder != nullptr ? song.folder : L"") + L"/" +
           (song.fileName != nullptr ? song.fileName : L"");
}

SongFileState Refresher::statFile(const std::wstring& path) {
    SongFileState file;
    file.path = path;
    file.present = readFileIdentity(path.c_str(), file.file);
    return file;
}

bool isAnotherFile(const FileIdentity& song, const FileIdentity& now) {
    return song.placeKnown() && now.placeKnown() && !song.samePlace(now);
}

SongFileState Refresher::readFile(const std::wstring& path, const FileIdentity& songFile, bool force) {
    SongFileState file = statFile(path);
    if (!file.present) return file;
    if (force || !isSameFile(songFile, file.file)) file.tags.reset(getTagWriter(path.c_str(), false));
    return file;
}

bool Refresher::refresh(Song* song, std::vector<Song*>* removed, bool force, void* ctx) {
    SongFileState file = readFile(pathOf(*song), song->fileIdentity(), force);
    return refresh(song, file, removed, force, ctx);
}

bool Refresher::refresh(Song* song, SongFileState& file, std::vector<Song*>* removed, bool force, void* ctx) {
    std::wstring path = file.path;
    if (logexRefresh) log((L"Refreshing " + path).c_str());
    bool present = file.present;
    FileIdentity onDisk = file.file;
    TagWriter* tags = file.tags.get();
    const auto follow = [&](const std::wstring& found, const FileIdentity& foundFile) {
        followMove(engine, song, found, ctx);
        // The new place must reach the cache even when nothing else changed.
        engine.setDirty(false);
        if (report != nullptr) report->followedSongs.emplace_back(path, found);
        path = found;
        present = true;
        onDisk = foundFile;
    };
    if (file.searched) {
        // Found with nothing held: taken unless a song holds that file by now.
        if (!file.movedTo.empty() && file.movedTo != path && engine.getSong(file.movedTo) == nullptr)
            follow(file.movedTo, file.movedFile);
    } else if (!present && engine.engineListener != nullptr) {
        std::wstring found = path;
        struct stat status;
        // Only '/' separates: a file name may hold '\'.
        if (engine.engineListener->findFile(&engine, found, ctx) && wcsstat(found.c_str(), &status) == 0 &&
            found.find(L'/') != std::wstring::npos)
            follow(found, fileIdentityOf(status));
    }
    if (!present) {
        if (!allowDeleteDuringRefresh) return false;
        if (removed != nullptr) {
            removed->push_back(song);
            return false;
        }
        if (!engine.remove(song, ctx)) return false;
        if (report != nullptr) report->removedSongs.push_back(path);
        return true;
    }
    const FileIdentity songFile = song->fileIdentity();
    if (!force && isSameFile(songFile, onDisk)) {
        // A song read from a cache learns where its file is: the cache
        // keeps nothing of it, so nothing is marked changed.
        if (!songFile.placeKnown()) song->setFileIdentity(onDisk);
        return false;
    }
    engine.setDirty(false);
    song->setFileIdentity(onDisk);
    // Tags read for another path or file are not this file's: it is opened here.
    if (path != file.path) tags = nullptr;
    return FieldSetter(engine).setFields(path.c_str(), song, tags, ctx, false);
}

void Refresher::searchFor(RenameSearch& search, const MissingSong& song, SongFileState& file) {
    file.searched = true;
    file.movedTo = search.find(song);
    // Only '/' separates: a file name may hold '\'.
    const SongFileState there = file.movedTo.find(L'/') != std::wstring::npos ? statFile(file.movedTo) : SongFileState();
    if (!there.present) {
        file.movedTo.clear();
        return;
    }
    file.movedFile = there.file;
}

// A song of a piece that was searched for: as it stood when its file was
// read, and what was found.
struct Refresher::Searched {
    HeldSong* held;      // taken on by a move, let go by a removal
    std::wstring* path;  // taken on by a move
    const FileIdentity* songFile;
    SongFileState* file;
};

bool Refresher::followTogether(std::vector<Searched>& searched, void* ctx) {
    struct Move {
        Searched* entry;
        Song* song;
        bool certain;  // the very file the song was read from
        bool valid = true;
    };
    std::vector<Move> moves;
    // Another file stands at their paths, and their own were found nowhere.
    std::map<const Song*, Searched*> staying;
    for (Searched& searchedSong : searched) {
        Searched* entry = &searchedSong;
        Song* song = engine.findSongAgainOrNull(*entry->held);
        // Moved or written meanwhile: its own refresh reads it again.
        if (song == nullptr || pathOf(*song) != *entry->path || song->fileIdentity() != *entry->songFile) continue;
        const SongFileState& file = *entry->file;
        if (!file.movedTo.empty() && file.movedTo != *entry->path)
            moves.push_back(
                {entry, song, entry->songFile->placeKnown() && isSameFile(*entry->songFile, file.movedFile)});
        else if (file.present)
            staying.emplace(song, entry);
    }
    if (moves.empty()) return false;
    // A move into a path a song holds waits for that song to leave it in the
    // same hold: it moves too (two files that swapped names), or the file
    // there is the mover's very own, so the song there has lost its file.
    std::set<const Song*> displaced;
    for (bool changed = true; changed;) {
        changed = false;
        std::set<const Song*> moving;
        displaced.clear();
        for (const Move& move : moves) {
            if (!move.valid) continue;
            moving.insert(move.song);
            const Song* holder = engine.getSong(move.entry->file->movedTo);
            if (move.certain && holder != nullptr && staying.contains(holder)) displaced.insert(holder);
        }
        for (Move& move : moves) {
            if (!move.valid) continue;
            const Song* holder = engine.getSong(move.entry->file->movedTo);
            if (holder == nullptr || moving.contains(holder) || displaced.contains(holder)) continue;
            move.valid = false;
            changed = true;
        }
    }
    bool changed = false;
    if (!displaced.empty()) {
        RemovalBatch batch;
        for (const Song* gone : displaced) {
            const std::wstring path = gone->getFull();
            staying[gone]->held->song = nullptr;
            if (!engine.remove(const_cast<Song*>(gone), ctx)) continue;
            changed = true;
            if (report != nullptr) report->removedSongs.push_back(path);
        }
    }
    for (Move& move : moves) {
        SongFileState& file = *move.entry->file;
        if (!move.valid) {
            // Not taken: the song is gone, or keeps its path, as nothing was found.
            file.movedTo.clear();
            continue;
        }
        followMove(engine, move.song, file.movedTo, ctx);
        engine.setDirty(false);
        if (report != nullptr) report->followedSongs.emplace_back(*move.entry->path, file.movedTo);
        *move.entry->held = engine.hold(move.song);
        *move.entry->path = file.movedTo;
        file.path = file.movedTo;
        file.present = true;
        file.file = file.movedFile;
        file.tags.reset();
        file.searched = true;
        file.movedTo.clear();
    }
    return changed;
}

bool Refresher::refresh(bool force, void* ctx) {
    bool result = false;
    // Songs whose files were gone, kept across the gaps by identity (a
    // removal meanwhile frees the song) with the path that was missing.
    struct Gone {
        HeldSong held;
        std::wstring path;
    };
    std::vector<Gone> removed;
    const size_t step = std::max<size_t>(piece, 1);
    EngineListener* const listener = engine.engineListener;
    // Asked between pieces of the steps that grow with the library; a
    // refresh stopped early leaves the rest for the next one.
    bool stopped = false;
    bool cut = false;
    const auto cancelled = [&] {
        if (!stopped && listener != nullptr && listener->isCanceled(ctx)) stopped = true;
        return stopped;
    };
    try {
        logStep(L"Refreshing songs");
        // A song as it stood when the walk began. A copy: a song that moves
        // takes another place in `songs`, and other writers come between.
        struct Kept {
            HeldSong held;
            std::wstring path;
            FileIdentity file;
        };
        std::vector<Kept> kept;
        std::unique_ptr<RenameSearch> search;
        {
            SharedLockOn hold(innerLock, refreshLockSite);
            kept.reserve(engine.songs.size());
            if (report != nullptr) report->songsToLookAt = engine.songs.size();
            if (engine.engineListener != nullptr) search = engine.engineListener->startRenameSearch(&engine, ctx);
        }
        // Copied a piece per shared hold, each going on after the last song
        // copied (the library is in file order): a large library's copy
        // makes no change wait.
        for (SongWalkPlace place; !cancelled();) {
            SharedLockOn hold(innerLock, refreshLockSite);
            const bool more = walkSongs(engine, place, step, [&](Song* song) {
                kept.push_back({engine.hold(song), pathOf(*song), song->fileIdentity()});
            });
            if (!more) break;
        }
        // Each song by where its file was on the disk, for a song whose very
        // file stands at another song's path now.
        std::map<std::pair<uint64_t, uint64_t>, size_t> byPlace;
        if (search != nullptr)
            for (size_t i = 0; i < kept.size(); ++i)
                if (kept[i].file.placeKnown())
                    byPlace.emplace(std::make_pair(kept[i].file.device, kept[i].file.inode), i);
        // Folder texts are pooled for the library's life: one pointer per folder.
        std::set<const wchar_t*> swept;
        for (size_t first = 0; first < kept.size() && !stopped; first += step) {
            const size_t end = std::min(kept.size(), first + step);
            std::vector<SongFileState> files;
            files.reserve(end - first);
            for (size_t i = first; i < end; ++i) {
                const wchar_t* folder = kept[i].held.folder;
                // What a killed save or move left beside the songs goes first.
                if (folder != nullptr && swept.insert(folder).second)
                    removeLeftoverTemporaryFiles(std::wstring(folder));
                files.push_back(readFile(kept[i].path, kept[i].file, force));
            }
            // Songs of other pieces whose paths this piece's songs were found
            // at, or whose very files stand at this piece's paths, while their
            // own are not where they were: searched for with this piece, so
            // that two files that swapped names swap songs in one hold.
            std::deque<Kept> others;
            std::deque<SongFileState> otherFiles;
            if (search != nullptr) {
                // The songs gone, or with another file at their paths, as they
                // stand now, are searched for with no lock held.
                std::vector<std::pair<SongFileState*, MissingSong>> missing;
                std::set<std::wstring> inGroup;
                {
                    SharedLockOn hold(innerLock, refreshLockSite);
                    for (size_t i = first; i < end; ++i) {
                        inGroup.insert(kept[i].path);
                        const SongFileState& file = files[i - first];
                        if (file.present && !isAnotherFile(kept[i].file, file.file)) continue;
                        const Song* song = engine.findSongAgainOrNull(kept[i].held);
                        if (song != nullptr && pathOf(*song) == kept[i].path)
                            missing.emplace_back(&files[i - first], MissingSong::of(engine, *song));
                    }
                }
                while (!missing.empty()) {
                    std::vector<std::wstring> holdersAt;
                    std::vector<size_t> claimants;
                    for (auto& [file, song] : missing) {
                        searchFor(*search, song, *file);
                        if (!file->movedTo.empty()) holdersAt.push_back(file->movedTo);
                        if (!file->present) continue;
                        const auto owner = byPlace.find({file->file.device, file->file.inode});
                        if (owner != byPlace.end() && isSameFile(kept[owner->second].file, file->file))
                            claimants.push_back(owner->second);
                    }
                    missing.clear();
                    std::vector<Kept> joining;
                    std::vector<MissingSong> joiningSongs;
                    {
                        SharedLockOn hold(innerLock, refreshLockSite);
                        const auto join = [&](Song* song) {
                            if (song == nullptr || others.size() + joining.size() >= step ||
                                !inGroup.insert(pathOf(*song)).second)
                                return;
                            joining.push_back({engine.hold(song), pathOf(*song), song->fileIdentity()});
                            joiningSongs.push_back(MissingSong::of(engine, *song));
                        };
                        for (const std::wstring& path : holdersAt) join(engine.getSong(path));
                        for (size_t j : claimants) {
                            Song* song = engine.findSongAgainOrNull(kept[j].held);
                            if (song != nullptr && pathOf(*song) == kept[j].path) join(song);
                        }
                    }
                    for (size_t j = 0; j < joining.size(); ++j) {
                        SongFileState file = readFile(joining[j].path, joining[j].file, force);
                        // Its own file is where it was: it stays, and nothing moves into its path.
                        if (file.present && !isAnotherFile(joining[j].file, file.file)) continue;
                        others.push_back(std::move(joining[j]));
                        otherFiles.push_back(std::move(file));
                        missing.emplace_back(&otherFiles.back(), std::move(joiningSongs[j]));
                    }
                }
            }
            if (betweenHolds) betweenHolds();
            LockOn hold(innerLock, refreshLockSite, 0);
            std::vector<Searched> searched;
            for (size_t i = first; i < end; ++i)
                if (files[i - first].searched)
                    searched.push_back({&kept[i].held, &kept[i].path, &kept[i].file, &files[i - first]});
            for (size_t h = 0; h < others.size(); ++h)
                searched.push_back({&others[h].held, &others[h].path, &others[h].file, &otherFiles[h]});
            if (followTogether(searched, ctx)) result = true;
            for (size_t i = first; i < end && !stopped; ++i) {
                // A song freed meanwhile is skipped: its file is no longer the library's.
                Song* song = engine.findSongAgainOrNull(kept[i].held);
                if (song != nullptr) {
                    std::vector<Song*> gone;
                    bool changed;
                    if (pathOf(*song) == kept[i].path && song->fileIdentity() == kept[i].file)
                        changed = refresh(song, files[i - first], &gone, force, ctx);
                    else
                        // Moved or written meanwhile: what was read may not be its
                        // file now, so it is read again here, as one hold would.
                        changed = refresh(song, &gone, force, ctx);
                    if (changed) result = true;
                    if (!gone.empty()) removed.push_back({engine.hold(song), pathOf(*song)});
                }
                if (report != nullptr) ++report->songsLookedAt;
                if (listener != nullptr && !listener->scanFile(&engine, true, ctx)) stopped = true;
            }
        }
        logStep(L"Refreshing songs (cleanup)");
        if (betweenHolds) betweenHolds();
        cut = stopped;
        // The songs found gone so far leave, unless the refresh is cancelled.
        stopped = false;
        for (size_t first = 0; first < removed.size() && !cancelled(); first += step) {
            const size_t end = std::min(removed.size(), first + step);
            // The disk is looked at again, with no lock: a file put back
            // since (and perhaps added again as a new song) keeps its song.
            std::vector<bool> stillGone;
            stillGone.reserve(end - first);
            for (size_t i = first; i < end; ++i) stillGone.push_back(!statFile(removed[i].path).present);
            LockOn hold(innerLock, refreshLockSite, 0);
            // The lists that hold songs take out the piece's songs at once.
            RemovalBatch batch;
            for (size_t i = first; i < end; ++i) {
                if (!stillGone[i - first]) continue;
                Song* song = engine.findSongAgainOrNull(removed[i].held);
                if (song == nullptr || pathOf(*song) != removed[i].path) continue;
                // Told by its path: the song is freed by its removal.
                const std::wstring path = song->getFull();
                if (!engine.remove(song, ctx)) continue;
                result = true;
                if (report != nullptr) report->removedSongs.push_back(path);
            }
        }
        cut = cut || stopped;
    } catch (...) {
        logcrash(L"refresh (1)");
    }
    if (report != nullptr) report->cut = cut;
    if (cut) return result;
    try {
        logStep(L"Refreshing playlists");
        // Each file is looked at and read with no lock held, and what was
        // read applied under one hold alone to the playlists found again by
        // their paths: a file that is a pipe, or on a slow disk, keeps
        // nobody waiting.
        struct Looked {
            int64_t knownTime = 0;
            FileIdentity known;
            bool present = false;
            FileIdentity now;
            std::optional<PlaylistText> text;
        };
        std::map<std::wstring, Looked> looked;
        {
            SharedLockOn hold(innerLock, refreshLockSite);
            for (const UserPlaylist* playlist : engine.playlists)
                if (playlist->fullPath != nullptr) {
                    Looked& file = looked[playlist->fullPath];
                    file.knownTime = playlist->fileTime;
                    file.known = playlist->fileSeen;
                }
        }
        for (auto& [path, file] : looked) {
            file.present = readFileIdentity(path.c_str(), file.now);
            if (!file.present) continue;
            if (!UserPlaylist::isFileAsSeen(file.knownTime, file.known, file.now) && endsWithM3U(path.c_str()))
                file.text = UserPlaylist::readFile(path);
        }
        LockOn hold(innerLock, refreshLockSite, 0);
        std::vector<UserPlaylist*> gone;
        for (UserPlaylist* playlist : engine.playlists) {
            if (playlist->fullPath == nullptr) continue;
            const auto found = looked.find(playlist->fullPath);
            // Added meanwhile: the next refresh looks at it.
            if (found == looked.end()) continue;
            const Looked& file = found->second;
            if (file.present) {
                if (playlist->isFileAsSeen(file.now)) {
                    // One read from a cache learns where its file is.
                    if (!playlist->fileSeen.placeKnown()) playlist->sawFile(file.now);
                    continue;
                }
                // A file that could not be read is tried again next time.
                if (endsWithM3U(playlist->fullPath) && !file.text) continue;
                engine.setDirty(false);
                playlist->sawFile(file.text ? file.text->file : file.now);
                if (file.text) refreshContents(playlist, *file.text);
            } else if (allowDeleteDuringRefresh) {
                gone.push_back(playlist);
            }
        }
        for (UserPlaylist* playlist : gone) {
            const std::wstring path = playlist->fullPath;
            if (!engine.remove(playlist, ctx)) continue;
            result = true;
            if (report != nullptr) report->removedPlaylists.push_back(path);
        }
    } catch (...) {
        logcrash(L"refresh (2)");
    }
    return result;
}

bool Refresher::refreshContents(UserPlaylist* playlist, const PlaylistText& file) {
    if (playlist == nullptr || playlist->fullPath == nullptr || playlist->dirty) return true;
    if (!endsWithM3U(playlist->fullPath)) return false;
    playlist->clear();
    int relative = 0;
    int absolute = 0;
    for (const std::string& text : file.pieces) {
        const char* buffer = text.c_str();
        if (buffer[0] == '#') {
            if (strncasecmp(buffer, "#EXTM3U", 7) == 0) playlist->setExtended(true, true);
            continue;
        }
        if (isUnreadableM3ULine(text)) continue;
        std::string line = trimTrailing(buffer);
        if (line.empty()) continue;
        std::wstring entry = expandUTF8(line.c_str());
        if (isURL(entry)) {
            // A stream is no path inside the playlist's folder.
            playlist->add(entry.c_str());
            continue;
        }
        bool wasRelative = false;
        std::wstring location = playlist->resolvePath(entry, wasRelative);
        ++(wasRelative ? relative : absolute);
        playlist->add(location.c_str());
    }
    if (relative > 0 && absolute == 0)
        playlist->setRelative(true, false);
    else if (absolute > 0 && relative == 0)
        playlist->setRelative(false, false);
    playlist->byteOrderMark = file.marked;
    return true;
}

void Refresher::updateNeedsWork() {
    SongFilter* filter = engine.engineListener != nullptr ? engine.engineListener->getProcessFilter() : nullptr;
    if (filter != nullptr && filter->count == 0) filter = nullptr;
    for (Song* song : engine.songs) {
        if ((song->flags & songNeedsWork) != 0) {
            engine.needsWork = true;
            return;
        }
        if ((song->flags & (songUnanalyzable | songProcessed)) != 0) continue;
        if (filter != nullptr && filter->applyFilter(&engine, song)) continue;
        engine.needsWork = true;
        return;
    }
}

}  // namespace Quillwater
