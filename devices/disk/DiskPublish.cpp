#include "devices/disk/DiskPublish.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "devices/FileOrganizer.h"
#include "devices/FilePattern.h"
#include "foundation/FileCopy.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/TemporaryFiles.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "library/scan/MusicAdder.h"
#include "library/scan/Refresher.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "tags/FileDigest.h"

namespace Quillwater {

namespace {

// Names tried for one song before it counts as not placed: the target and
// the target with a counter from 2 up.
constexpr int mostNames = 100;

// What stands at a name the copy could take.
enum class Claim {
    free,   // nothing
    copy,   // this source's copy
    ours,   // a copy made earlier for the same song
    taken,  // anything else: a user's file, another song's, a folder
};

// What tells one song's file from another's: the tags that name the track.
// A copy keeps them through a later fix of its other tags.
struct Identity {
    std::wstring name, artist, album, partOfSet;
    int track = 0;
    bool operator==(const Identity&) const = default;
};

// Null when no format reads the file or it names no title.
std::unique_ptr<Identity> identityOf(const std::wstring& path) {
    std::unique_ptr<TagWriter> tags(getTagWriter(path.c_str(), true));
    if (tags == nullptr) return nullptr;
    auto identity = std::make_unique<Identity>();
    identity->name = tags->getName();
    identity->artist = tags->getArtist();
    identity->album = tags->getAlbum();
    identity->partOfSet = tags->getPartOfSet();
    identity->track = tags->getTrack();
    if (identity->name.empty()) return nullptr;
    return identity;
}

Claim claimOf(const std::wstring& source, const std::wstring& target) {
    struct stat existing;
    if (wcslstat(target.c_str(), &existing) != 0) return errno == ENOENT ? Claim::free : Claim::taken;
    if (!S_ISREG(existing.st_mode)) return Claim::taken;
    if (isCopyOf(source.c_str(), target.c_str())) return Claim::copy;
    // An earlier copy of the song whose tags were fixed since: it names the
    // same track and holds the same audio. A user's file with the song's tags
    // holds other audio and stays.
    const std::unique_ptr<Identity> wanted = identityOf(source);
    const std::unique_ptr<Identity> there = wanted != nullptr ? identityOf(target) : nullptr;
    return there != nullptr && *there == *wanted && holdSameAudio(source, target) ? Claim::ours : Claim::taken;
}

// The library's song of a file just placed: the one it has, brought up to
// the file's tags, else a new one. A copy that replaced an earlier one is
// read again even when size and time stayed (a fix saved keeping the time).
// The file is read with no lock held, after a short shared hold that tells
// whether the library has a song there; the library then takes what was
// read with the engine lock held alone, as every change to its lists is
// made, the song found again by the path. Should a song have come or gone
// there meanwhile, the file is read again for what the library holds now.
constexpr int publishedLockSite = 58;
constexpr int mostReadings = 3;

Song* songOf(Engine* engine, const std::wstring& target, bool replaced, void* ctx, std::wstring* publishedPath) {
    const size_t slash = target.rfind(L'/');
    const std::wstring folder = target.substr(0, slash);
    const std::wstring name = target.substr(slash + 1);
    for (int reading = 1;; ++reading) {
        bool known = false;
        FileIdentity knownFile;
        std::vector<std::wstring> songPaths;
        {
            SharedLockOn hold(innerLock, publishedLockSite);
            if (const Song* song = engine->getSong(target)) {
                known = true;
                knownFile = song->fileIdentity();
            } else {
                songPaths.reserve(engine->songs.size());
                for (const Song* song : engine->songs) songPaths.push_back(song->getFull());
            }
        }
        SongFileState changed;
        NewFileState added;
        if (known)
            changed = Refresher::readFile(target, knownFile, replaced);
        else
            added = MusicAdder::readFile(target, songPaths);

        LockOn hold(innerLock, publishedLockSite, 0);
        Song* song = engine->getSong(target);
        // Read for another state of the library: read again, or at last
        // under the lock, as a plain refresh or add does.
        const bool stale = (song != nullptr) != known || (song != nullptr && song->fileIdentity() != knownFile);
        if (stale && reading < mostReadings) continue;
        if (song != nullptr) {
            if (stale)
                Refresher(*engine).refresh(song, nullptr, replaced, ctx);
            else
                Refresher(*engine).refresh(song, changed, nullptr, replaced, ctx);
            song = engine->getSong(target);
        } else {
            Client* client = engine->getClient();
            SongFilter* addFilter = client == nullptr ? nullptr : client->getAddFilter();
            // The new song goes straight into the library; met lists it.
            std::vector<Song*> met;
            if (stale)
                MusicAdder(*engine).addFile(folder.c_str(), name.c_str(), target.c_str(), &met, nullptr, addFilter,
                                            nullptr, ctx);
            else
                MusicAdder(*engine).addFile(folder.c_str(), name.c_str(), target.c_str(), added, &met, nullptr,
                                            addFilter, ctx);
            if (!met.empty()) song = met.front();
        }
        if (song != nullptr && publishedPath != nullptr) *publishedPath = song->getFull();
        return song;
    }
}

}  // namespace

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
              const SongRecords* records, void* ctx, std::wstring* publishedPath) {
    if (engine == nullptr) return nullptr;
    const size_t slash = target.rfind(L'/');
    if (slash == std::wstring::npos || slash + 1 == target.size()) return nullptr;
    const std::wstring folder = target.substr(0, slash + 1);
    const std::wstring name = target.substr(slash + 1);
    // A publish killed midway left its copy here under a temporary name: it
    // goes whether or not this publish copies anything, the first time this
    // run publishes here.
    removeLeftoverTemporaryFilesOnce(folder);
    // Songs whose pattern fills alike, and files of the user's, keep their
    // names: this song takes the next free one.
    for (int n = 1; n <= mostNames; ++n) {
        const std::wstring candidate = n == 1 ? target : folder + numberedFileName(name, n);
        const Claim claim = claimOf(source, candidate);
        if (claim == Claim::taken) continue;
        const CopyPlacement placement = claim == Claim::free ? CopyPlacement::keepTarget : CopyPlacement::replaceTarget;
        if (!copyFile(source, candidate, listener, records, placement)) return nullptr;
        return songOf(engine, candidate, claim == Claim::ours, ctx, publishedPath);
    }
    log((L"Not published, every name is taken: " + target + L" for " + source).c_str());
    return nullptr;
}

}  // namespace Quillwater
