// The player commands: choosing the default player, driving a player and
// queueing songs on it, and asking what it plays. Songs are gathered under
// innerLock; the player is talked to only after the lock is released, and
// only about paths: a song may be removed while the player answers.
#include "http/ApiPlayer.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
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
#include "library/model/PlayerController.h"
#include "library/model/Song.h"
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
struct PlayerAction {
    const ApiParameter* row;
    int (PlayerController::*call)();
    bool question = false;
};
const PlayerAction playerActions[] = {
    {&apiparameter::play, &PlayerController::play},
    {&apiparameter::pause, &PlayerController::pause},
    {&apiparameter::previous, &PlayerController::previous},
    {&apiparameter::next, &PlayerController::next},
    {&apiparameter::playerStop, &PlayerController::stop},
    {&apiparameter::resume, &PlayerController::resume},
    {&apiparameter::clear, &PlayerController::clear},
    {&apiparameter::isPaused, &PlayerController::isPaused, true},
    {&apiparameter::isPlaying, &PlayerController::isPlaying, true},
    {&apiparameter::isScanning, &PlayerController::isScanning, true},
};
// The keys with a value that act on the player.
const ApiParameter* const playerSettings[] = {&apiparameter::setIndex, &apiparameter::volume, &apiparameter::add};

std::string lastTarget(const std::vector<std::string>& arguments) {
    std::string target;
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        if (argument.is(apiparameter::target)) target = argument.value;
    }
    return target;
}

// A playlist of the library was loaded before the shared hold was taken;
// under it nothing is loaded.
void appendPlaylistSongs(Engine* engine, const std::string& value, const PlaylistFileSongs& files,
                         std::vector<Song*>& queue) {
    if (Quillwater::UserPlaylist* playlist = findPlaylist(engine, value)) {
        std::vector<Song*> songs;
        playlist->getSongs(songs, engine);
        for (Song* song : songs)
            if (song != nullptr) queue.push_back(song);
        return;
    }
    auto file = files.find(value);
    if (file == files.end()) return;
    for (const std::wstring& entry : file->second)
        if (Song* song = ::getSong(engine, toUTF8(entry.c_str()))) queue.push_back(song);
}

// The paths of the songs the request names, in argument order; the caller
// holds innerLock.
std::vector<std::wstring> songsToQueue(Engine* engine, const std::vector<std::string>& arguments,
                                       const PlaylistFileSongs& files) {
    static constexpr std::string_view fileScheme = "file://";
    std::vector<Song*> queue;
    BrowseFilter filter;
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        std::string value = argument.value;
        if (argument.is(apiparameter::song)) {
            if (value.compare(0, fileScheme.size(), fileScheme) == 0) value.erase(0, fileScheme.size());
            if (Song* song = ::getSong(engine, trim(value))) queue.push_back(song);
        } else if (argument.is(apiparameter::playlist)) {
            appendPlaylistSongs(engine, value, files, queue);
        } else if (argument.is(apiparameter::artist)) {
            if (Quillwater::Artist* artist = engine->getArtist(expand(value.c_str()).c_str(), nullptr))
                artist->addSongs(queue, filter.get(), nullptr, 1);
        } else if (argument.is(apiparameter::album)) {
            std::vector<const Quillwater::Album*> albums;
            Quillwater::getAlbums(engine, expand(value.c_str()), albums);
            for (const Quillwater::Album* album : albums) album->addSongs(queue, filter.get());
        } else if (argument.is(apiparameter::stored)) {
            std::vector<Song*> stored;
            currentPlaylistSongs(stored);
            queue.insert(queue.end(), stored.begin(), stored.end());
        } else if (argument.is(apiparameter::filter)) {
            filter.reset(engine, value);
        }
    }
    std::vector<std::wstring> paths;
    paths.reserve(queue.size());
    for (const Song* song : queue) paths.push_back(song->getFull());
    return paths;
}

// The songs of the paths a player answered that are still in the library;
// the caller holds innerLock.
std::vector<Song*> songsOfPaths(Engine* engine, const std::vector<std::wstring>& paths) {
    std::vector<Song*> songs;
    if (engine == nullptr) return songs;
    for (const std::wstring& path : paths)
        if (Song* song = engine->getSong(path)) songs.push_back(song);
    return songs;
}

// Refuses a request for a player when there is none: none is set, or the
// target names none.
bool refuseNoPlayer(const std::vector<std::string>& arguments) {
    const std::string target = lastTarget(arguments);
    if (target.empty()) return refuseRequest(ApiMistake::conflict, "No player is set.");
    return refuseRequest(ApiMistake::notFound, noneNamed("player", target));
}

// Refuses an "add" that found no song to queue.
bool refuseNothingToAdd(const std::vector<std::string>& arguments) {
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        for (const ApiParameter* row : {&apiparameter::song, &apiparameter::playlist, &apiparameter::artist,
                                        &apiparameter::album, &apiparameter::stored})
            if (argument.is(*row))
                return refuseRequest(ApiMistake::notFound, "The request names no song of the library to add.");
    }
    return refuseRequest(ApiMistake::badRequest, missingParameter("song"));
}

// Runs the player keys in order; false when one needs a player and there is none.
bool drive(PlayerController* player, const std::vector<std::string>& arguments, bool& queueing, int& result) {
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        if (argument.is(apiparameter::isEnabled)) {
            result = player != nullptr && player->isEnabled() ? 1 : 0;
            continue;
        }
        const PlayerAction* action = nullptr;
        for (const PlayerAction& candidate : playerActions)
            if (argument.is(*candidate.row)) action = &candidate;
        bool needsPlayer = action != nullptr || argument.is(apiparameter::getIndex);
        for (const ApiParameter* row : playerSettings) needsPlayer = needsPlayer || argument.is(*row);
        if (!needsPlayer) continue;
        if (player == nullptr) return refuseNoPlayer(arguments);
        if (action != nullptr) {
            result = (player->*action->call)() ? 1 : 0;
        } else if (argument.is(apiparameter::getIndex)) {
            int index = 0;
            result = player->getIndex(index) ? index : -1;
        } else if (argument.is(apiparameter::setIndex)) {
            int index = 0;
            if (!readNumberArgument(argument, apiparameter::setIndex, index)) return false;
            result = player->setIndex(index) ? 1 : 0;
        } else if (argument.is(apiparameter::volume)) {
            int volume = 0;
            if (!readNumberArgument(argument, apiparameter::volume, volume)) return false;
            result = player->setVolume(volume) ? 1 : 0;
        } else {
            queueing = true;
        }
    }
    return true;
}

}  // namespace

ApiEffect playerEffect(const std::vector<std::string>& arguments) {
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        for (const PlayerAction& action : playerActions)
            if (!action.question && argument.is(*action.row)) return ApiEffect::drives;
        for (const ApiParameter* row : playerSettings)
            if (argument.is(*row)) return ApiEffect::drives;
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
    int result = 0;
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        if (!argument.is(apiparameter::target)) continue;
        std::lock_guard<std::mutex> hold(apiTextsLock);
        defaultController = argument.value;
        result = 1;
    }
    sendApiReply(socket, std::to_string(result) + "\n");
    return true;
}

bool APIImplementation::player(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (!usePlayer) return false;
    ChosenPlayer chosen(engine, lastTarget(arguments));
    std::vector<std::wstring> queue;
    if (engine != nullptr) {
        const PlaylistFileSongs files = readPlaylistFiles(engine, playlistValues(arguments));
        loadPlaylistArgumentsFirst(engine, arguments);
        CommandLock hold(playerLockSite);
        queue = songsToQueue(engine, arguments, files);
    }
    bool queueing = false;
    int result = 0;
    if (!drive(chosen.get(), arguments, queueing, result)) return false;
    if (queueing) {
        if (queue.empty()) return refuseNothingToAdd(arguments);
        result = chosen.get()->add(queue) ? 1 : 0;
    }
    sendApiReply(socket, std::to_string(result) + "\n");
    return true;
}

bool APIImplementation::getNowPlaying(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (!usePlayer) return false;
    bool current = false;
    for (const std::string& text : arguments)
        if (splitArgument(text).is(apiparameter::current)) current = true;
    std::vector<std::wstring> paths;
    {
        ChosenPlayer chosen(engine, lastTarget(arguments));
        PlayerController* player = chosen.get();
        if (player == nullptr) return refuseNoPlayer(arguments);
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
    std::string content = "text";
    std::string remote;
    int options = 0;
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        if (argument.is(apiparameter::showPuid)) options |= showIdentifierOption;
        else if (argument.is(apiparameter::showData)) options |= showDataOption;
        else if (argument.is(apiparameter::content)) content = argument.value;
        else if (argument.is(apiparameter::remote)) {
            if (!allowRemoteAccess) return refuseRemoteAccessOff();
            remote = argument.value;
        }
    }
    std::string answer;
    {
        CommandLock hold(playerLockSite);
        std::vector<Song*> songs = songsOfPaths(engine, paths);
        // The song playing now has left the library: there is none to tell.
        if (current && songs.empty())
            return refuseRequest(ApiMistake::notFound, "The song the player plays now is not in the library.");
        answer = playlistResponse(songs, getMimeType(content), remote, 0, options);
    }
    sendText(static_cast<int>(socket), answer);
    return true;
}
