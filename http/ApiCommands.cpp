#include "http/ApiCommands.h"

#include <iterator>
#include <strings.h>

#include "foundation/Encoders.h"
#include "foundation/Log.h"
#include "http/ApiArguments.h"
#include "http/ApiPlayer.h"
#include "library/model/Engine.h"

namespace {

// Whether the mix becomes the current playlist.
ApiEffect mixEffect(const std::vector<std::string>& arguments) {
    for (const std::string& text : arguments)
        if (splitArgument(text).is("store")) return ApiEffect::storesMix;
    return ApiEffect::reads;
}

// The bare page only shows the state; starting, stopping and the thread
// count change it.
ApiEffect analysisEffect(const std::vector<std::string>& arguments) {
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        if (argument.is("start") || argument.is("stop") || argument.is("threads")) return ApiEffect::changes;
    }
    return ApiEffect::reads;
}

using enum ApiEffect;

const ApiCommand apiCommands[] = {
    {"chat", &APIImplementation::p2p_chat, none},
    // Writes the cache, the library unchanged: reads go on beside it.
    {"flush", &APIImplementation::flush, drives},
    {"getStatus", &APIImplementation::getStatus, none},
    {"getCurrentMixGenre", &getCurrentMixGenre, none},
    {"getCurrentMixSize", &getCurrentMixSize, none},
    {"getCurrentMixSizeType", &getCurrentMixSizeType, none},
    {"getCurrentMixStyle", &getCurrentMixStyle, none},
    {"getCurrentMixVariety", &getCurrentMixVariety, none},
    {"getCurrentRejectSize", &getCurrentRejectSize, none},
    {"getCurrentRejectType", &getCurrentRejectType, none},
    {"getCurrentSong", &getCurrentTrack, none},
    {"getCurrentTrack", &getCurrentTrack, none},
    {"shutdown", &shutdownServer, drives},
    {"mix", &APIImplementation::mix, &mixEffect},
    {"getSong", &APIImplementation::getSong, reads},
    {"getSongCount", &APIImplementation::getSongCount, reads},
    {"getSongField", &APIImplementation::getSongField, reads},
    {"setSongField", &APIImplementation::setSongField, changes},
    {"getRating", &APIImplementation::getSongRating, reads},
    {"getSongRating", &APIImplementation::getSongRating, reads},
    {"setRating", &APIImplementation::setSongRating, changes},
    {"setSongRating", &APIImplementation::setSongRating, changes},
    {"getPlayCount", &APIImplementation::getPlayCount, reads},
    {"setPlayCount", &APIImplementation::setPlayCount, changes},
    {"incrementPlayCount", &APIImplementation::incrementPlayCount, changes},
    {"getLastPlayed", &APIImplementation::getLastPlayed, reads},
    {"setLastPlayed", &APIImplementation::setLastPlayed, changes},
    {"getLyrics", &APIImplementation::getLyrics, reads},
    {"setLyrics", &APIImplementation::setLyrics, changes},
    {"getArtistField", &APIImplementation::getArtistField, reads},
    {"setArtistField", &APIImplementation::setArtistField, changes},
    {"getAlbumField", &APIImplementation::getAlbumField, reads},
    {"setAlbumField", &APIImplementation::setAlbumField, changes},
    {"getPlaylistField", &APIImplementation::getPlaylistField, reads},
    {"setPlaylistField", &APIImplementation::setPlaylistField, changes},
    {"playlists", &APIImplementation::getPlaylists, reads},
    {"moods", &APIImplementation::getMoods, none},
    {"getImage", &APIImplementation::getImage, reads},
    {"getAudio", &getAudioForCaller, reads},
    {"hello", &APIImplementation::p2p_hello, drives},
    {"goodbye", &APIImplementation::p2p_goodbye, drives},
    {"receive", &APIImplementation::p2p_receive, none},
    // Writing the library out numbers its genres afresh.
    {"send", &APIImplementation::p2p_send, changes},
    {"status", &APIImplementation::status, reads},
    {"cacheid", &APIImplementation::cacheid, reads},
    {"parse", &APIImplementation::parse, none},
    {"version", &APIImplementation::version, none},
    {"genres", &APIImplementation::getGenres, reads},
    {"filters", &APIImplementation::getFilters, reads},
    {"artists", &APIImplementation::getArtists, reads},
    {"albums", &APIImplementation::getAlbums, reads},
    {"songs", &APIImplementation::getSongs, reads},
    {"getPlaylist", &APIImplementation::getPlaylist, reads},
    {"replace", &APIImplementation::replace, changes},
    {"moreLike", &APIImplementation::moreLike, changes},
    {"lessLike", &APIImplementation::lessLike, changes},
    {"save", &APIImplementation::save, changes},
    {"select", &APIImplementation::select, changes},
    // Marks the duplicates it finds in the songs.
    {"duplicates", &APIImplementation::duplicates, changes},
    {"recipes", &APIImplementation::getRecipes, none},
    {"setTarget", &APIImplementation::setTarget, drives},
    {"player", &APIImplementation::player, &playerEffect},
    {"getNowPlaying", &APIImplementation::getNowPlaying, reads},
    {"analysis", &APIImplementation::analysis, &analysisEffect},
};

// The command this thread runs: its effect and the library it started on.
struct CommandInProgress {
    ApiEffect effect;
    const Quillwater::Engine* engine;
};

// Null outside a command.
thread_local const CommandInProgress* runningCommand = nullptr;

class RunningCommand {
public:
    RunningCommand(ApiEffect effect, const Quillwater::Engine* engine)
        : command{effect, engine}, outer(runningCommand) {
        runningCommand = &command;
    }
    ~RunningCommand() { runningCommand = outer; }
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

private:
    CommandInProgress command;
    const CommandInProgress* outer;
};

const char* const libraryReplacedReason =
    "The library was reloaded while this request waited: nothing was changed. Send it again.";

// Length of "getAudio/" and "getImage/", the path forms that carry the song's
// path in the command word itself.
constexpr size_t pathFormPrefix = 9;


}  // namespace

bool refusedFromOtherSites(ApiEffect effect) {
    return effect == storesMix || effect == drives || effect == changes;
}

ApiEffect ApiCommand::effect(const std::vector<std::string>& arguments) const {
    return effectRule.byArguments != nullptr ? effectRule.byArguments(arguments) : effectRule.fixed;
}

CommandLock::CommandLock(int site) {
    if (runningCommand != nullptr && runningCommand->effect != changes) {
        shared.emplace(Quillwater::innerLock, site);
        return;
    }
    alone.emplace(Quillwater::innerLock, site, 0);
    // Asked under the lock, under which a reload saves the library and
    // later puts another in its place.
    if (runningCommand != nullptr && runningCommand->engine != nullptr && !runningCommand->engine->takesChanges()) {
        alone.reset();
        throw LibraryOutOfService{};
    }
}

bool ApiCommand::run(const ApiCall& call) const {
    RunningCommand running(effect(call.arguments), call.engine);
    try {
        if (handler != nullptr) return (call.api.*handler)(call.engine, call.arguments, call.socket);
        if (peerHandler != nullptr) {
            std::string address = call.connection != nullptr ? call.connection->clientAddress : std::string();
            return (call.api.*peerHandler)(address, call.engine, call.arguments, call.socket);
        }
        return inlineHandler(call);
    } catch (const LibraryOutOfService&) {
        sendApiRefusal(call.socket, "503 Service Unavailable", libraryReplacedReason);
        return true;
    } catch (const LockUpgradeRefused& refused) {
        // A fault of this program: said once, with the command it stopped.
        const std::string what = std::string("/api/") + name + ": " + refused.what();
        log(0, ("Refused in " + what).c_str());
        sendApiRefusal(call.socket, "500 Internal Server Error", what);
        return true;
    }
}

const ApiCommand* findApiCommand(const std::string& word) {
    for (const ApiCommand& command : apiCommands)
        if (strcasecmp(command.name, word.c_str()) == 0) return &command;
    return nullptr;
}

const ApiCommand* resolveApiCommand(const std::string& word, std::vector<std::string>& arguments) {
    if (const ApiCommand* entry = findApiCommand(word)) return entry;
    if (word.size() <= pathFormPrefix) return nullptr;
    const std::string prefix = word.substr(0, pathFormPrefix);
    const char* target = nullptr;
    if (strcasecmp(prefix.c_str(), "getAudio/") == 0) target = "getAudio";
    if (strcasecmp(prefix.c_str(), "getImage/") == 0) target = "getImage";
    if (target == nullptr) return nullptr;
    arguments.push_back("song=" + URLDecode(word.substr(pathFormPrefix)));
    return findApiCommand(target);
}
