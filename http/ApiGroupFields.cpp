// The user fields of artists (custom field 201), albums and user playlists
// (custom field 200), the list of user playlists and the client's moods.
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiParameters.h"
#include "http/ApiCommands.h"
#include "http/ApiSongSelection.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/playlists/UserPlaylist.h"

using Quillwater::Album;
using Quillwater::Artist;
using Quillwater::Engine;
using Quillwater::UserPlaylist;

namespace {

// Sets the field on every object each item argument reaches and answers
// how many were set.
template <typename Resolve>
bool setFields(Engine* engine, std::vector<std::string>& arguments, unsigned int socket, int number,
               Resolve resolve) {
    if (engine == nullptr) return false;
    FieldAssignment field;
    if (!readFieldAssignment(arguments, field)) return false;
    if (!field.refusal.empty()) {
        sendApiRefusal(socket, "400 Bad Request", field.refusal);
        return true;
    }
    int count = 0;
    {
        CommandLock hold(groupFieldsLockSite);
        for (const std::string& argumentText : arguments) {
            ApiArgument argument = splitArgument(argumentText);
            resolve(argument, [&](Quillwater::CustomFieldContainer* object) {
                object->setMapField(number, field.name, field.text);
                ++count;
            });
        }
        if (count > 0) engine->setDirty(false);
    }
    sendApiReply(socket, std::to_string(count) + "\n");
    return true;
}

// The cause of a refusal for a name of that kind the library does not hold.
auto notHeld(const char* kind) {
    return [kind](const std::string& name) { return noneNamed(kind, name); };
}

std::vector<const Album*> albumsOf(Engine* engine, const std::string& text) {
    std::vector<const Album*> albums;
    Quillwater::getAlbums(engine, expand(text.c_str()), albums);
    return albums;
}

}  // namespace

std::string playlistDetails(const UserPlaylist* playlist) {
    std::string body;
    if (playlist->fullPath != nullptr) body += "file " + Quillwater::toSingleLine(toUTF8(playlist->fullPath)) + "\n";
    body += "modified " + std::to_string(playlist->fileTime) + "\n";
    body += "added " + std::to_string(playlist->dateAdded) + "\n";
    return body;
}

bool APIImplementation::setArtistField(Engine* engine, Arguments& arguments, unsigned int socket) {
    return setFields(engine, arguments, socket, Artist::userFields, [engine](const ApiArgument& argument, auto set) {
        if (argument.is(apiparameter::artist)) {
            if (Artist* artist = engine->getArtist(expand(argument.value.c_str()).c_str(), nullptr)) set(artist);
        } else if (argument.is(apiparameter::artistId)) {
            int id = 0;
            if (!readNumberArgument(argument, apiparameter::artistId, id) || id <= 0) return;
            std::vector<Artist*> artists;
            engine->getArtists(id, artists);
            for (Artist* artist : artists) set(artist);
        }
    });
}

bool APIImplementation::setAlbumField(Engine* engine, Arguments& arguments, unsigned int socket) {
    return setFields(engine, arguments, socket, Album::userFields, [engine](const ApiArgument& argument, auto set) {
        if (!argument.is(apiparameter::album)) return;
        for (const Album* album : albumsOf(engine, argument.value)) set(const_cast<Album*>(album));
    });
}

bool APIImplementation::setPlaylistField(Engine* engine, Arguments& arguments, unsigned int socket) {
    return setFields(engine, arguments, socket, UserPlaylist::userFields,
                     [engine](const ApiArgument& argument, auto set) {
                         if (!argument.is(apiparameter::playlist)) return;
                         if (UserPlaylist* playlist = findPlaylist(engine, argument.value)) set(playlist);
                     });
}

bool APIImplementation::getArtistField(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    std::string body;
    {
        CommandLock hold(groupFieldsLockSite);
        Artist* artist = nullptr;
        std::string key;
        // One artist only, as getAlbumField takes one album text.
        auto find = [engine](const std::string& name) {
            return engine->getArtist(expand(name.c_str()).c_str(), nullptr);
        };
        if (!readOneAndKey(arguments, apiparameter::artist, find, notHeld("artist"), artist, key)) return false;
        body = toUTF8(artist->getMapField(Artist::userFields, expand(key.c_str())).c_str());
    }
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::getAlbumField(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    std::string body;
    {
        CommandLock hold(groupFieldsLockSite);
        std::vector<const Album*> albums;
        std::string key;
        auto find = [engine](const std::string& text) { return albumsOf(engine, text); };
        if (!readOneAndKey(arguments, apiparameter::album, find, notHeld("album"), albums, key)) return false;
        const std::wstring name = expand(key.c_str());
        for (size_t i = 0; i < albums.size(); ++i) {
            if (i > 0) body += "\r\n";
            // One line for each album.
            body += Quillwater::toSingleLine(toUTF8(albums[i]->getMapField(Album::userFields, name).c_str()));
        }
    }
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::getPlaylistField(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    std::string body;
    {
        CommandLock hold(groupFieldsLockSite);
        UserPlaylist* playlist = nullptr;
        std::string key;
        auto find = [engine](const std::string& name) { return findPlaylist(engine, name); };
        if (!readOneAndKey(arguments, apiparameter::playlist, find, notHeld("playlist"), playlist, key)) return false;
        body = toUTF8(playlist->getMapField(UserPlaylist::userFields, expand(key.c_str())).c_str());
    }
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::getPlaylists(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    const bool detail = givenFlag(arguments, apiparameter::detail);
    std::string body;
    {
        CommandLock hold(groupFieldsLockSite);
        for (const UserPlaylist* playlist : engine->playlists) {
            if (playlist == nullptr) continue;
            std::string name = playlist->name != nullptr ? Quillwater::toSingleLine(toUTF8(playlist->name)) : std::string();
            if (!detail) {
                body += name + "\n";
                continue;
            }
            body += "name " + name + "\n" + playlistDetails(playlist) + "\n";
        }
    }
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::getMoods(Engine* engine, Arguments&, unsigned int socket) {
    std::vector<std::wstring> moods;
    if (Quillwater::Client* client = engine != nullptr ? engine->getClient() : nullptr) client->getMoods(moods);
    std::string body;
    for (const std::wstring& mood : moods) body += Quillwater::toSingleLine(toUTF8(mood.c_str())) + "\n";
    sendApiReply(socket, body);
    return true;
}
