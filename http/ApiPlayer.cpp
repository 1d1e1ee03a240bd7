// The player commands: choosing the default player, driving a player and
// queueing songs on it, and asking what it plays. Songs are gathered under
// innerLock; the player is talked to only after the lock is released, and
// only about paths: a song may be removed while the player answers.
#include "http/ApiPlayer.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCommandRows.h"
#include "http/ApiParameters.h"
#include "http/ApiCommands.h"
#include "http/ApiSongLists.h"
#include "http/ApiSongSelection.h"
#include "http/BrowseFilter.h"
#include "http/PlaylistFileArgument.h"
#include "http/SocketSend.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/PieceRead.h"
#include "library/model/PlayerController.h"
#include "library/model/Song.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/UserPlaylist.h"
#include "services/SlimServer.h"

using Quillwater::Engine;
using Quillwater::PlayerController;
using Quillwater::Song;

std::atomic<bool> usePlayer{true};

namespace {

constexpr int playerLockSite = 93;

// The controller of one request, deleted with it when the request made it.
class ChosenPlayer {
public:
    ChosenPlayer(Engine* engine, const std::string& target) {
        bool owned = false;
        player = getController(engine, target, owned);
        if (owned) made.reset(player);
    }

    PlayerController* get() const { return player; }

private:
    PlayerController* player = nullptr;
    std::unique_ptr<PlayerController> made;
};

// Commands without an argument, answered 1 or 0; the questions change nothing.
// The player's calls of the actions and questions, in the order of their keys.
struct PlayerAction {
    int (PlayerController::*call)();
    bool question = false;
};
const PlayerAction playerActions[] = {
    {&PlayerController::play},     {&PlayerController::pause},          {&PlayerController::previous},
    {&PlayerController::next},     {&PlayerController::stop},           {&PlayerController::resume},
    {&PlayerController::clear},    {&PlayerController::isPaused, true}, {&PlayerController::isPlaying, true},
    {&PlayerController::isScanning, true},
};
static_assert(std::size(playerActions) == isEnabledKey);

// Places (songs, playlist entries, an artist's songs looked at) an "add"
// gathers per shared hold, so no change waits for a long artist or list.
constexpr size_t placesPerQueueHold = 1024;

// The songs an "add" names, in argument order, gathered a piece per shared
// hold: the artist, playlist and filter each argument names are looked up
// again at each piece, as they may be freed in a gap.
class QueueGathering {
public:
    QueueGathering(Engine& engine, const PlayerArguments& asked, const PlaylistFileSongs& files)
        : engine(engine), asked(asked), files(files) {}

    // Under a shared hold of `read`: goes on with up to placesPerQueueHold
    // places (with the argument under way to its end once its tries in
    // pieces were spoilt); false once every argument is gathered. Each
    // argument gathered stands whatever comes.
    bool gatherPiece(Quillwater::PieceRead& read) {
        reading = &read;
        if (filterText) filter.findAgain(&engine, *filterText);
        for (size_t looked = 0; argument < asked.songs.size() && (oneHold() || looked < placesPerQueueHold);) {
            if (gatherArgument(asked.songs[argument], looked)) {
                ++argument;
                at = Place{};
                started = queue.size();
                read.settle();
            }
        }
        // With no argument under way, a change before the next piece spoils nothing.
        if (at == Place{}) read.idle();
        return argument < asked.songs.size();
    }

    // A try the library moved under: the argument under way starts over.
    void startOver() {
        queue.resize(started);
        at = Place{};
    }

    std::vector<Quillwater::HeldSong> queue;

private:
    struct Place {
        size_t list = 0;  // an artist's album, or a playlist's entry
        size_t song = 0;  // the song in that album
        bool operator==(const Place&) const = default;
    };

    // The argument under way is gathered to its end in this hold.
    bool oneHold() const { return reading->whole(); }

    void add(Song* song) {
        if (song != nullptr) queue.push_back(engine.hold(song));
    }

    // Goes on with the argument, counting the places it looks at; true once it is done.
    bool gatherArgument(const MarkedText& named, size_t& looked) {
        static constexpr std::string_view fileScheme = "file://";
        std::string value = named.text;
        ++looked;
        if (named.mark == queueSong) {
            if (value.compare(0, fileScheme.size(), fileScheme) == 0) value.erase(0, fileScheme.size());
            add(::getSong(&engine, trim(value)));
        } else if (named.mark == queuePlaylist) {
            return gatherPlaylist(value, looked);
        } else if (named.mark == queueArtist) {
            return gatherArtist(value, looked);
        } else if (named.mark == queueAlbum) {
            std::vector<const Quillwater::Album*> albums;
            std::vector<Song*> songs;
            Quillwater::getAlbums(&engine, expand(value.c_str()), albums);
            for (const Quillwater::Album* album : albums) album->addSongs(songs, filter.get());
            for (Song* song : songs) add(song);
        } else if (named.mark == queueStored) {
            std::vector<Song*> stored;
            currentPlaylistSongs(stored);
            for (Song* song : stored) add(song);
        } else {
            filter.reset(&engine, value);
            filterText = value;
        }
        return true;
    }

    // A playlist of the library was loaded before the first hold; under the
    // holds nothing is loaded. A playlist file's paths were read before too.
    bool gatherPlaylist(const std::string& value, size_t& looked) {
        if (Quillwater::UserPlaylist* playlist = findPlaylist(&engine, value)) {
            const auto& references = playlist->references;
            for (; at.list < references.size(); ++at.list, ++looked) {
                if (looked >= placesPerQueueHold && !oneHold()) return false;
                add(references[at.list]->getSong(&engine));
            }
            return true;
        }
        auto file = files.find(value);
        if (file == files.end()) return true;
        for (; at.list < file->second.size(); ++at.list, ++looked) {
            if (looked >= placesPerQueueHold && !oneHold()) return false;
            add(::getSong(&engine, toUTF8(file->second[at.list].c_str())));
        }
        return true;
    }

    // The artist's songs as Artist::addSongs lists them for the artist list.
    bool gatherArtist(const std::string& value, size_t& looked) {
        const Quillwater::Artist* artist = engine.getArtist(expand(value.c_str()).c_str(), nullptr);
        if (artist == nullptr) return true;
        for (; at.list < artist->albums.size(); ++at.list, at.song = 0) {
            const std::vector<Song*>& songs = artist->albums[at.list]->songs;
            for (; at.song < songs.size(); ++at.song, ++looked) {
                if (looked >= placesPerQueueHold && !oneHold()) return false;
                Song* song = songs[at.song];
                if (song->containsArtist(artist, 1) && (filter.get() == nullptr || filter.get()->checkSong(*song)))
                    add(song);
            }
        }
        return true;
    }

    Engine& engine;
    const PlayerArguments& asked;
    const PlaylistFileSongs& files;
    BrowseFilter filter;
    std::optional<std::string> filterText;  // the filter in force, looked up again at each piece
    const Quillwater::PieceRead* reading = nullptr;  // the read the piece under way is of
    size_t argument = 0;  // the argument under way
    Place at;             // the place in its list
    size_t started = 0;   // the queue's size as it began
};

// Refuses a request for a player when there is none: none is set, or the
// target names none.
bool refuseNoPlayer(const std::string& target) {
    if (target.empty()) return refuseRequest(ApiMistake::conflict, "No player is set.");
    return refuseRequest(ApiMistake::notFound, noneNamed("player", target));
}

// Refuses an "add" that found no song to queue.
bool refuseNothingToAdd(const PlayerArguments& asked) {
    for (const MarkedText& named : asked.songs)
        if (named.mark != queueFilter)
            return refuseRequest(ApiMistake::notFound, "The request names no song of the library to add.");
    return refuseRequest(ApiMistake::badRequest, missingParameter("song"));
}

// The playlists the request names, to load before the shared hold.
std::vector<std::string> playlistsOf(const PlayerArguments& asked) {
    std::vector<std::string> playlists;
    for (const MarkedText& named : asked.songs)
        if (named.mark == queuePlaylist) playlists.push_back(named.text);
    return playlists;
}

// Runs the player keys in order; false when one needs a player and there is none.
bool drive(PlayerController* player, const PlayerArguments& asked, bool& queueing, int& result) {
    for (const MarkedText& key : asked.keys) {
        if (key.mark == isEnabledKey) {
            result = player != nullptr && player->isEnabled() ? 1 : 0;
            continue;
        }
        if (player == nullptr) return refuseNoPlayer(asked.target);
        if (key.mark < isEnabledKey) {
            result = (player->*playerActions[key.mark].call)() ? 1 : 0;
        } else if (key.mark == getIndexKey) {
            int index = 0;
            result = player->getIndex(index) ? index : -1;
        } else if (key.mark == setIndexKey) {
            result = player->setIndex(static_cast<int>(key.number)) ? 1 : 0;
        } else if (key.mark == volumeKey) {
            result = player->setVolume(static_cast<int>(key.number)) ? 1 : 0;
        } else {
            queueing = true;
        }
    }
    return true;
}

}  // namespace

std::vector<Quillwater::HeldSong> songsToQueue(Engine& engine, const std::vector<ApiArgument>& arguments,
                                              const std::function<void()>& betweenHolds) {
    const PlayerArguments asked = storedArgumentsAsSent<PlayerArguments>(playerRows, arguments);
    const std::vector<std::string> playlists = playlistsOf(asked);
    const PlaylistFileSongs files = readPlaylistFiles(&engine, playlists);
    loadPlaylistValuesFirst(&engine, playlists);
    QueueGathering gathering(engine, asked, files);
    const std::function<Engine*()> library = [&engine] { return &engine; };
    Quillwater::readInPieces(playerLockSite, library, betweenHolds, true, [&](Quillwater::PieceRead& read) {
        gathering.startOver();
        return read.pieces([&](Engine&) { return gathering.gatherPiece(read); });
    });
    return std::move(gathering.queue);
}

ApiEffect playerEffect(const std::vector<ApiArgument>& arguments) {
    for (const MarkedText& key : storedArgumentsAsSent<PlayerArguments>(playerRows, arguments).keys) {
        const bool question = key.mark < isEnabledKey ? playerActions[key.mark].question
                                                      : key.mark == isEnabledKey || key.mark == getIndexKey;
        if (!question) return ApiEffect::drives;
    }
    return ApiEffect::reads;
}

PlayerController* getController(Engine* engine, std::string target, bool& owned) {
    owned = false;
    if (target.empty()) target = apiText(defaultController);
    if (target.empty()) return engine != nullptr ? engine->getPlayer() : nullptr;
    owned = true;
    return getSlimController(target);
}

bool APIImplementation::setTarget(Engine*, Arguments& arguments, unsigned int socket) {
    SetTargetArguments asked;
    if (!readStoredArguments<SetTargetArguments>(setTargetRows, arguments, asked)) return false;
    int result = 0;
    if (asked.target) {
        std::lock_guard<std::mutex> hold(apiTextsLock);
        defaultController = *asked.target;
        result = 1;
    }
    sendApiReply(socket, std::to_string(result) + "\n");
    return true;
}

bool APIImplementation::player(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (!usePlayer) return false;
    PlayerArguments asked;
    if (!readStoredArguments<PlayerArguments>(playerRows, arguments, asked)) return false;
    ChosenPlayer chosen(engine, asked.target);
    std::vector<std::wstring> queue;
    if (engine != nullptr) {
        // A long list's paths are made a piece at a time, so no change waits for them.
        queue = pathsInPieces(*engine, songsToQueue(*engine, arguments), playerLockSite);
    }
    bool queueing = false;
    int result = 0;
    if (!drive(chosen.get(), asked, queueing, result)) return false;
    if (queueing) {
        if (queue.empty()) return refuseNothingToAdd(asked);
        result = chosen.get()->add(queue) ? 1 : 0;
    }
    sendApiReply(socket, std::to_string(result) + "\n");
    return true;
}

bool APIImplementation::getNowPlaying(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (!usePlayer) return false;
    NowPlayingArguments asked;
    if (!readStoredArguments<NowPlayingArguments>(nowPlayingRows, arguments, asked)) return false;
    const bool current = asked.current;
    std::vector<std::wstring> paths;
    {
        ChosenPlayer chosen(engine, asked.target);
        PlayerController* player = chosen.get();
        if (player == nullptr) return refuseNoPlayer(asked.target);
        bool answered;
        if (current) {
            std::wstring path;
            int position = 0;
            answered = player->getNowPlaying(path, position) && !path.empty();
            if (answered) paths.push_back(path);
        } else {
            answered = player->getNowPlaying(paths) != 0;
        }
        if (!answered)
            return refuseRequest(ApiMistake::conflict, current ? "The player tells no song it plays now."
                                                               : "The player does not tell what it plays.");
    }
    if (asked.remote && !allowRemoteAccess) return refuseRemoteAccessOff();
    const std::string& content = asked.content;
    const std::string remote = asked.remote.value_or(std::string());
    int options = 0;
    if (asked.showIdentity) options |= showIdentifierOption;
    if (asked.showData) options |= showDataOption;
    // The player's list may be as long as the library: its songs are looked
    // up and their text made a piece at a time, so no change waits for it.
    std::vector<Quillwater::HeldSong> songs;
    if (engine != nullptr) songs = songsOfPathsInPieces(*engine, paths, playerLockSite);
    // The song playing now has left the library: there is none to tell.
    if (current && songs.empty())
        return refuseRequest(ApiMistake::notFound, "The song the player plays now is not in the library.");
    std::string answer;
    if (engine != nullptr) {
        answer = playlistResponseInPieces(*engine, songs, getMimeType(content), remote, 0, options, playerLockSite);
    } else {
        std::vector<Song*> none;
        answer = playlistResponse(none, getMimeType(content), remote, 0, options);
    }
    sendText(static_cast<int>(socket), answer);
    return true;
}
