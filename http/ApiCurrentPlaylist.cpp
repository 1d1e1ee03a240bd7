// The API's current playlist (the last stored mix): reading it and any user
// playlist back, refining it (replace, moreLike, lessLike), saving it and
// selecting a stored one; also duplicates and recipes. The current playlist
// is read and changed under innerLock, never while a reply is sent.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCurrentPlaylistArguments.h"
#include "http/ApiParameters.h"
#include "http/ApiCommands.h"
#include "mix/ApiPlaylist.h"
#include "http/ApiPlaylistFiles.h"
#include "http/ApiRefusal.h"
#include "http/ApiUsage.h"
#include "http/ApiSongLists.h"
#include "http/ApiSongSelection.h"
#include "http/PlaylistFileArgument.h"
#include "http/BrowseFilter.h"
#include "http/SocketSend.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/scan/Duplicates.h"
#include "library/model/EngineListener.h"
#include "library/filters/GenreFilter.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/MixFunctions.h"
#include "mix/RecipeBook.h"
#include "mix/ScoringGap.h"

using Quillwater::BySongs;
using Quillwater::Engine;
using Quillwater::Song;
using Quillwater::UserPlaylist;
using Quillwater::apiPlaylist;

namespace {

// Reply choices of the list replies.
struct ReplyOptions {
    std::string content = "text";
    std::string remote;
    int options = 0;
};

// The current playlist holds songs of the library in service only: a
// request still running on one that a reload replaced leaves it alone.
bool inService(const Engine* engine) {
    return engine != nullptr && !engine->replaced;
}

enum class Refinement { replace, moreLike, lessLike };

void apply(Refinement refinement, Song* song) {
    switch (refinement) {
        case Refinement::replace:
            if (!apiPlaylist->containsSeed(song)) apiPlaylist->addExclusion(song);
            break;
        case Refinement::moreLike:
            if (apiPlaylist->containsSeed(song) || apiPlaylist->containsPositive(song)) break;
            if (apiPlaylist->seeds.size() <= 1)
                apiPlaylist->addPositive(song);
            else
                apiPlaylist->addSeed(song);
            break;
        case Refinement::lessLike:
            if (!apiPlaylist->containsSeed(song)) apiPlaylist->addNegative(song);
            break;
    }
}

// The mix settings of a refinement, from the client's preferences.
struct RemixSettings {
    int size = 12;
    int sizeUnit = 0;
    int rejectSize = 0;
    int rejectUnit = 0;
    int variety = 0;
    Quillwater::SongFilter* mixFilter = nullptr;
    bool restrictToSeedGenres = false;

    explicit RemixSettings(Engine* engine) {
        Quillwater::Client* client = engine->getClient();
        if (client == nullptr) return;
        size = client->getPreferredMixSize();
        sizeUnit = client->getPreferredMixType();
        rejectSize = client->getPreferredRejectSize();
        rejectUnit = client->getPreferredRejectType();
        variety = client->getPreferredMixVariety();
        mixFilter = client->getMixFilter();
        restrictToSeedGenres = client->getRestrictMixGenre();
    }

    // A size, unit or variety the request gives, read by its row already.
    void take(const MarkedText& sent) {
        const int value = static_cast<int>(sent.number);
        switch (sent.mark) {
            case refineMixSize: size = value; break;
            case refineRejectSize: rejectSize = value; break;
            case refineVariety: variety = value; break;
            case refineSizeType: sizeUnit = value; break;
            case refineRejectType:
            case refineMixRejectType: rejectUnit = value; break;
            default: break;
        }
    }
};

const char* const noMixKept = "No mix is kept: make one with mix and store first.";

// The library a reload replaced takes no change, as CommandLock tells.
void needInService(const Engine* engine) {
    if (!inService(engine)) throw LibraryOutOfService{};
}

// The filter a refinement's remix keeps to: the request's, the client's mix
// filter, and with restrictToSeedGenres the seeds' genres. Made from the
// arguments, read already.
struct RemixFilter {
    // False, the refusal noted, when the request names a filter the library lacks.
    bool read(Engine* engine, const RefineArguments& asked) {
        for (const MarkedText& sent : asked.sent)
            if (sent.mark == refineFilter && !sent.text.empty() && !filter.reset(engine, sent.text) &&
                !refuseFilter(sent.text))
                return false;
        return true;
    }
    Quillwater::GenreFilter* use(Engine* engine, const RemixSettings& settings, std::vector<Quillwater::MusicData*>& seeds) {
        combined.emplace(engine, settings.mixFilter, filter.get());
        Quillwater::GenreFilter* inUse = filter.get();
        if (settings.mixFilter != nullptr && settings.mixFilter->count > 0) inUse = &*combined;
        if (settings.restrictToSeedGenres) {
            if (inUse == nullptr) inUse = &*combined;
            Quillwater::resetFilter(inUse, seeds);
        }
        return inUse;
    }
    BrowseFilter filter;
    std::optional<Quillwater::EngineFilter> combined;
};

// replace, moreLike and lessLike, under the lock alone: the current
// playlist's lists changed, false when the request fails (the refusal noted
// when it is the client's).
bool refineLists(Engine* engine, const std::vector<ApiArgument>& arguments, RefineArguments& asked,
                 Refinement refinement) {
    needInService(engine);
    if (apiPlaylist == nullptr) {
        refuseRequest(ApiMistake::conflict, noMixKept);
        return false;
    }
    if (!readStoredArguments<RefineArguments>(refineRows, arguments, asked)) return false;
    BrowseFilter filter;
    bool found = false;
    bool failed = false;
    std::string unheld;  // the last song or artist named that the library does not hold
    for (const MarkedText& sent : asked.sent) {
        if (sent.text.empty()) continue;
        if (sent.mark == refineRemote && !allowRemoteAccess) {
            refuseRemoteAccessOff();
            return false;
        }
        if (sent.mark == refineFilter && !filter.reset(engine, sent.text)) failed = !refuseFilter(sent.text);
    }
    // The playlist changes only once every other argument was read.
    if (failed) return false;
    for (const MarkedText& sent : asked.sent) {
        const std::string& value = sent.text;
        if (value.empty()) {
            continue;
        } else if (sent.mark == refineSong) {
            if (Song* song = ::getSong(engine, value)) {
                found = true;
                apply(refinement, song);
            } else {
                unheld = noSongAt(value);
            }
        } else if (sent.mark == refineArtist && refinement == Refinement::replace) {
            if (Quillwater::Artist* artist = engine->getArtist(expand(value.c_str()).c_str(), nullptr)) {
                found = true;
                for (Song* song : artist->getSongs(nullptr)) apiPlaylist->addExclusion(song);
            } else {
                unheld = noneNamed("artist", value);
            }
        }
    }
    if (!found) {
        if (unheld.empty())
            refuseRequest(ApiMistake::badRequest, missingParameter("song"));
        else
            refuseRequest(ApiMistake::notFound, unheld);
        return false;
    }
    return true;
}

// The remix of the current playlist, sharing the lock: a copy of it is
// remixed, giving the lock up between pieces (its songs kept by identity),
// and its songs become the current playlist's unless another mix replaced
// that meanwhile. Its songs, kept by identity, and the reply's choices;
// false when the request fails.
bool remixCurrent(Engine* engine, const RefineArguments& asked, uint64_t replacementsSeen,
                  std::vector<Quillwater::HeldSong>& held, ReplyOptions& reply) {
    needInService(engine);
    std::unique_ptr<BySongs> copy;
    {
        std::lock_guard<std::mutex> reading(Quillwater::apiPlaylistMutex());
        if (apiPlaylist != nullptr && Quillwater::apiPlaylistReplacements() == replacementsSeen)
            copy.reset(apiPlaylist->copy());
    }
    RemixSettings settings(engine);
    for (const MarkedText& sent : asked.sent) {
        if (sent.mark == refineShowPuid) reply.options |= showIdentifierOption;
        else if (sent.mark == refineShowData) reply.options |= showDataOption;
        else if (sent.mark == refineMixGenre) settings.restrictToSeedGenres = !isNegativeWord(sent.text);
        else if (sent.text.empty()) continue;
        else if (sent.mark == refineContent) reply.content = sent.text;
        else if (sent.mark == refineRemote) reply.remote = sent.text;
        else settings.take(sent);
    }
    if (copy != nullptr) {
        RemixFilter filter;
        if (!filter.read(engine, asked)) return false;
        Quillwater::GenreFilter* inUse = filter.use(engine, settings, copy->seeds);
        Quillwater::ScoringGap gap(Quillwater::innerLock);
        Quillwater::remix(engine, copy.get(), inUse, settings.variety, settings.size, settings.sizeUnit,
                          settings.rejectSize, settings.rejectUnit, &gap);
        // A remix its client's leaving or the stop cut keeps the playlist as it was.
        throwIfCancelled();
        needInService(engine);
        std::lock_guard<std::mutex> storing(Quillwater::apiPlaylistMutex());
        if (apiPlaylist != nullptr && Quillwater::apiPlaylistReplacements() == replacementsSeen)
            apiPlaylist->setSongs(copy->songs);
    }
    std::vector<Song*> songs;
    currentPlaylistSongs(songs);
    held = holdSongs(*engine, songs);
    return true;
}

// The lists change under the lock alone; the remix shares it.
bool refineAndAnswer(Engine* engine, const std::vector<ApiArgument>& arguments, unsigned int socket,
                     Refinement refinement) {
    uint64_t replacementsSeen = 0;
    RefineArguments asked;
    {
        CommandLock hold(currentPlaylistLockSite);
        if (!refineLists(engine, arguments, asked, refinement)) return false;
        replacementsSeen = Quillwater::apiPlaylistReplacements();
    }
    std::vector<Quillwater::HeldSong> held;
    ReplyOptions reply;
    {
        SharedLockOn hold(Quillwater::innerLock, currentPlaylistLockSite);
        if (!remixCurrent(engine, asked, replacementsSeen, held, reply)) return false;
    }
    sendText(static_cast<int>(socket), playlistResponseInPieces(*engine, held, getMimeType(reply.content), reply.remote,
                                                                0, reply.options, currentPlaylistLockSite));
    return true;
}

// A new user playlist of that name, added to the library.
UserPlaylist* newPlaylist(Engine* engine, const std::string& name) {
    auto playlist = std::make_unique<UserPlaylist>();
    const std::wstring unique = engine->makePlaylistUnique(expand(name.c_str()), nullptr, L"Playlist");
    playlist->setName(unique.c_str());
    playlist->setDirty(true);
    playlist->loaded = true;
    playlist->dateAdded = Quillwater::currentTime();
    engine->playlists.push_back(playlist.release());
    engine->setDirty(false);
    if (engine->engineListener != nullptr) engine->engineListener->addPlaylist(engine, engine->playlists.back(), nullptr);
    return engine->playlists.back();
}

}  // namespace

bool currentPlaylistSongs(std::vector<Song*>& songs) {
    std::lock_guard<std::mutex> reading(Quillwater::apiPlaylistMutex());
    songs.clear();
    if (apiPlaylist == nullptr) return false;
    Quillwater::EmptyListFilter everything;
    apiPlaylist->getSongs(everything, songs);
    return true;
}

namespace {

// The user playlist the "index" and "name" arguments choose, the last one
// that names one winning (a name that matches none chooses none); null when
// none does.
UserPlaylist* chosenPlaylist(Engine* engine, const PlaylistChoiceArguments& asked) {
    UserPlaylist* chosen = nullptr;
    for (const MarkedText& choice : asked.chosen) {
        if (choice.mark == chosenByIndex) {
            if (static_cast<unsigned long long>(choice.number) < engine->playlists.size())
                chosen = engine->playlists[static_cast<size_t>(choice.number)];
            continue;
        }
        chosen = nullptr;
        for (UserPlaylist* playlist : engine->playlists)
            if (playlist != nullptr && playlist->name != nullptr && toUTF8(playlist->name) == choice.text) {
                chosen = playlist;
                break;
            }
    }
    return chosen;
}

// Refuses a getPlaylist that chose no playlist: the last "index" or "name"
// names none, or the current playlist asked for is not there.
bool refuseNoPlaylist(const PlaylistChoiceArguments& asked) {
    if (!asked.chosen.empty()) {
        const MarkedText& last = asked.chosen.back();
        return refuseRequest(ApiMistake::notFound, last.mark == chosenByIndex
                                                       ? "No playlist at the index " + quoted(last.text) + "."
                                                       : noneNamed("playlist", last.text));
    }
    if (asked.stored) return refuseRequest(ApiMistake::conflict, noMixKept);
    return refuseRequest(ApiMistake::badRequest, "Missing parameter \"name\", \"index\" or \"stored\".");
}

}  // namespace

bool APIImplementation::getPlaylist(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    PlaylistChoiceArguments asked;
    if (!readStoredArguments<PlaylistChoiceArguments>(playlistChoiceRows, arguments, asked)) return false;
    if (asked.remote && !allowRemoteAccess) return refuseRemoteAccessOff();
    ReplyOptions reply;
    reply.content = asked.content;
    reply.remote = asked.remote.value_or(std::string());
    if (asked.showIdentity) reply.options |= showIdentifierOption;
    if (asked.showData) reply.options |= showDataOption;
    const bool detail = asked.detail;
    const bool stored = asked.stored;
    loadPlaylistsFirst(engine, [&asked](Engine* library) {
        UserPlaylist* chosen = chosenPlaylist(library, asked);
        return chosen != nullptr ? std::vector<UserPlaylist*>{chosen} : std::vector<UserPlaylist*>{};
    });
    std::string answer;
    std::vector<Quillwater::HeldSong> held;
    {
        CommandLock hold(currentPlaylistLockSite);
        UserPlaylist* chosen = chosenPlaylist(engine, asked);
        std::vector<Song*> songs;
        const bool fromStored = stored && currentPlaylistSongs(songs);
        if (!fromStored && chosen == nullptr) return refuseNoPlaylist(asked);
        if (!fromStored && detail) {
            answer = apiReplyHead() + playlistDetails(chosen);
        } else if (!fromStored) {
            // Loaded above when it could be; under the shared hold nothing is.
            chosen->getSongs(songs, engine);
        }
        held = holdSongs(*engine, songs);
    }
    // A long list's text is made a piece at a time, so no change waits for it.
    if (answer.empty())
        answer = playlistResponseInPieces(*engine, held, getMimeType(reply.content), reply.remote, 0, reply.options,
                                          currentPlaylistLockSite);
    sendText(static_cast<int>(socket), answer);
    return true;
}

bool APIImplementation::replace(Engine* engine, Arguments& arguments, unsigned int socket) {
    return refineAndAnswer(engine, arguments, socket, Refinement::replace);
}

bool APIImplementation::moreLike(Engine* engine, Arguments& arguments, unsigned int socket) {
    return refineAndAnswer(engine, arguments, socket, Refinement::moreLike);
}

bool APIImplementation::lessLike(Engine* engine, Arguments& arguments, unsigned int socket) {
    return refineAndAnswer(engine, arguments, socket, Refinement::lessLike);
}

bool APIImplementation::save(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    PlaylistsNamedArguments asked;
    if (!readStoredArguments<PlaylistsNamedArguments>(saveRows, arguments, asked)) return false;
    int result = 0;
    std::string why;
    {
        CommandLock hold(currentPlaylistLockSite);
        needInService(engine);
        if (apiPlaylist == nullptr) return refuseRequest(ApiMistake::conflict, noMixKept);
        const bool fileNamed = asked.file.has_value();
        bool playlistNamed = false;
        const std::string fileName = asked.file.value_or(std::string());
        for (const MarkedText& named : asked.playlists) {
            if (named.text.empty()) continue;
            playlistNamed = true;
            UserPlaylist* playlist = findPlaylist(engine, named.text);
            if (playlist == nullptr) playlist = newPlaylist(engine, named.text);
            playlist->update(apiPlaylist->copy());
            engine->setDirty(false);
            result = 1;
        }
        if (fileNamed) {
            // Only a bare ".m3u" name, inside the playlists folder.
            const std::wstring path = apiPlaylistFilePath(fileName);
            std::vector<Song*> songs;
            currentPlaylistSongs(songs);
            result = !path.empty() && Quillwater::savePlaylistAsM3U(path.c_str(), engine, songs, true) ? 1 : 0;
            // The result stays the first line; the second says why nothing was written.
            if (result == 0) {
                why = "Not written: " + quoted(fileName) + ": " +
                      (path.empty() ? std::string("a playlist file is a plain name ending in .m3u, saved as a new or "
                                                  "ordinary file of the playlists folder")
                                    : whyNotWritten(path, "the file could not be written")) +
                      ".\n";
                log(-1, ("save: " + why).c_str());
            }
        } else if (!playlistNamed) {
            why = "Not saved: the request names no playlist file (file=NAME.m3u) and no playlist (playlist=).\n";
        }
    }
    sendApiReply(socket, std::to_string(result) + "\n" + why);
    return true;
}

bool APIImplementation::select(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    int result = 0;
    // A playlist file counts only inside the library's folders.
    PlaylistsNamedArguments asked;
    if (!readStoredArguments<PlaylistsNamedArguments>(selectRows, arguments, asked)) return false;
    const std::map<std::string, std::wstring> files = allowedPlaylistFiles(engine, asked.names());
    // Their files read with no lock held; a playlist loaded meanwhile is left as it is.
    loadPlaylistValuesFirst(engine, asked.names());
    {
        CommandLock hold(currentPlaylistLockSite);
        needInService(engine);
        for (const MarkedText& named : asked.playlists) {
            if (UserPlaylist* playlist = findPlaylist(engine, named.text)) {
                if (BySongs* mix = playlist->getMix()) Quillwater::storeAPIPlaylist(mix->copy());
                result = 1;
                continue;
            }
            if (files.contains(named.text)) result = 1;
        }
    }
    sendApiReply(socket, std::to_string(result) + "\n");
    return true;
}

bool APIImplementation::duplicates(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    DuplicatesArguments asked;
    if (!readStoredArguments<DuplicatesArguments>(duplicatesRows, arguments, asked)) return false;
    ReplyOptions reply;
    reply.content = asked.content;
    if (asked.showIdentity) reply.options |= showIdentifierOption;
    if (asked.showData) reply.options |= showDataOption;
    // In short holds: the prints read shared, compared with no lock, the
    // marks set holding the lock alone.
    const std::vector<Quillwater::HeldSong> held = Quillwater::DuplicateSearch(*engine).inShortHolds(
        nullptr,
        [](const std::function<void()>& step) {
            SharedLockOn hold(Quillwater::innerLock, currentPlaylistLockSite);
            step();
        },
        [](const std::function<void()>& step) {
            CommandLock hold(currentPlaylistLockSite);
            step();
        });
    sendText(static_cast<int>(socket), playlistResponseInPieces(*engine, held, getMimeType(reply.content), std::string(),
                                                                0, reply.options, currentPlaylistLockSite));
    return true;
}

bool APIImplementation::getRecipes(Engine* engine, Arguments&, unsigned int socket) {
    std::string body;
    Quillwater::Client* client = engine != nullptr ? engine->getClient() : nullptr;
    Quillwater::RecipeBook* book = client != nullptr ? client->getRecipeBook() : nullptr;
    if (book != nullptr)
        for (const std::wstring& name : book->getRecipesByName()) body += Quillwater::toSingleLine(squash(name.c_str())) + "\n";
    sendApiReply(socket, body);
    return true;
}
