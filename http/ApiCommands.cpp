#include "http/ApiCommands.h"

#include <iterator>
#include <strings.h>

namespace {

const ApiCommand apiCommands[] = {
    {"chat", &APIImplementation::p2p_chat},
    {"flush", &APIImplementation::flush},
    {"getStatus", &APIImplementation::getStatus},
    {"getCurrentMixGenre", &getCurrentMixGenre},
    {"getCurrentMixSize", &getCurrentMixSize},
    {"getCurrentMixSizeType", &getCurrentMixSizeType},
    {"getCurrentMixStyle", &getCurrentMixStyle},
    {"getCurrentMixVariety", &getCurrentMixVariety},
    {"getCurrentRejectSize", &getCurrentRejectSize},
    {"getCurrentRejectType", &getCurrentRejectType},
    {"getCurrentSong", &getCurrentTrack},
    {"getCurrentTrack", &getCurrentTrack},
    {"shutdown", &shutdownServer},
    {"mix", &APIImplementation::mix},
    {"getSong", &APIImplementation::getSong},
    {"getSongCount", &APIImplementation::getSongCount},
    {"getSongField", &APIImplementation::getSongField},
    {"setSongField", &APIImplementation::setSongField},
    {"getRating", &APIImplementation::getSongRating},
    {"getSongRating", &APIImplementation::getSongRating},
    {"setRating", &APIImplementation::setSongRating},
    {"setSongRating", &APIImplementation::setSongRating},
    {"getPlayCount", &APIImplementation::getPlayCount},
    {"setPlayCount", &APIImplementation::setPlayCount},
    {"incrementPlayCount", &APIImplementation::incrementPlayCount},
    {"getLastPlayed", &APIImplementation::getLastPlayed},
    {"setLastPlayed", &APIImplementation::setLastPlayed},
    {"getLyrics", &APIImplementation::getLyrics},
    {"setLyrics", &APIImplementation::setLyrics},
    {"getArtistField", &APIImplementation::getArtistField},
    {"setArtistField", &APIImplementation::setArtistField},
    {"getAlbumField", &APIImplementation::getAlbumField},
    {"setAlbumField", &APIImplementation::setAlbumField},
    {"getPlaylistField", &APIImplementation::getPlaylistField},
    {"setPlaylistField", &APIImplementation::setPlaylistField},
    {"playlists", &APIImplementation::getPlaylists},
    {"moods", &APIImplementation::getMoods},
    {"getImage", &APIImplementation::getImage},
    {"getAudio", &getAudioForCaller},
    {"hello", &APIImplementation::p2p_hello},
    {"goodbye", &APIImplementation::p2p_goodbye},
    {"receive", &APIImplementation::p2p_receive},
    {"send", &APIImplementation::p2p_send},
    {"status", &APIImplementation::status},
    {"cacheid", &APIImplementation::cacheid},
    {"parse", &APIImplementation::parse},
    {"version", &APIImplementation::version},
    {"genres", &APIImplementation::getGenres},
    {"filters", &APIImplementation::getFilters},
    {"artists", &APIImplementation::getArtists},
    {"albums", &APIImplementation::getAlbums},
    {"songs", &APIImplementation::getSongs},
    {"getPlaylist", &APIImplementation::getPlaylist},
    {"replace", &APIImplementation::replace},
    {"moreLike", &APIImplementation::moreLike},
    {"lessLike", &APIImplementation::lessLike},
    {"save", &APIImplementation::save},
    {"select", &APIImplementation::select},
    {"duplicates", &APIImplementation::duplicates},
    {"recipes", &APIImplementation::getRecipes},
    {"setTarget", &APIImplementation::setTarget},
    {"player", &APIImplementation::player},
    {"getNowPlaying", &APIImplementation::getNowPlaying},
    {"analysis", &APIImplementation::analysis},
};

}  // namespace

bool ApiCommand::run(const ApiCall& call) const {
    if (handler != nullptr) return (call.api.*handler)(call.engine, call.arguments, call.socket);
    if (peerHandler != nullptr) {
        std::string address = call.connection != nullptr ? call.connection->clientAddress : std::string();
        return (call.api.*peerHandler)(address, call.engine, call.arguments, call.socket);
    }
    return inlineHandler(call);
}

const ApiCommand* findApiCommand(const std::string& word) {
    for (const ApiCommand& command : apiCommands)
        if (strcasecmp(command.name, word.c_str()) == 0) return &command;
    return nullptr;
}
