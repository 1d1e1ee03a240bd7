// The user fields of artists (custom field 201), albums and user playlists
// (custom field 200), the list of user playlists and the client's moods.
#include <span>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCommandRows.h"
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
bool setFields(Engine* engine, std::span<const StoredParameter<FieldSetArguments>> rows,
               const std::vector<ApiArgument>& arguments, unsigned int socket, int number, Resolve resolve) {
    // True is returned only after a reply has gone out on the socket. False means that nothing was
    // sent here.
    if (engine == nullptr) return false;
    FieldSetArguments asked;
    if (!readStoredArguments(rows, arguments, asked)) return false;
    FieldAssignment field;
    if (!readFieldAssignment(asked, field)) return false;
    // A refused assignment is answered before the lock is taken and before any object is looked
    // up, so it changes nothing.
    if (!field.refusal.empty()) {
        sendApiRefusal(socket, "400 Bad Request", field.refusal);
        return true;
    }
    // Counts calls of the setter, not distinct objects: an artist named twice in one request
    // counts 2.
    int count = 0;
    {
        CommandLock hold(groupFieldsLockSite);
        for (const MarkedText& named : asked.named) {
            // resolve calls the setter once for each object it finds, possibly not at all. Lookup
            // and write happen under the same hold of the lock.
            resolve(named, [&](Quillwater::CustomFieldContainer* object) {
                object->setMapField(number, field.name, field.text);
                ++count;
            });
        }
        if (count > 0) engine->setDirty(false);
    }
    // Names that reached nothing are no refusal: one known and one unknown playlist answer 1, and
    // only unknown ones answer 0.
    sendApiReply(socket, std::to_string(count) + "\n");
    return true;
}

// The cause of a refusal for a name of that kind the library does not hold.
auto notHeld(const char* kind) {
    // The lambda copies the pointer, not the text, so kind must outlive it. The callers pass
    // string literals.
    return [kind](const std::string& name) { return noneNamed(kind, name); };
}

// One text may match several albums, and no match gives an empty vector. The pointers are borrowed
// from the library; both callers hold the lock while they use them.
std::vector<const Album*> albumsOf(Engine* engine, const std::string& text) {
    std::vector<const Album*> albums;
    Quillwater::getAlbums(engine, expand(text.c_str()), albums);
    return albums;
}

}  // namespace

// The playlist must not be null. One without a path gets no file line, but still its modified and
// added lines.
std::string playlistDetails(const UserPlaylist* playlist) {
    std::string body;
    if (playlist->fullPath != nullptr) body += "file " + Quillwater::toSingleLine(toUTF8(playlist->fullPath)) + "\n";
    body += "modified " + std::to_string(playlist->fileTime) + "\n";
    body += "added " + std::to_string(playlist->dateAdded) + "\n";
    return body;
}

bool APIImplementation::setArtistField(Engine* engine, Arguments& arguments, unsigned int socket) {
    return setFields(engine, artistFieldSetRows, arguments, socket, Artist::userFields,
                     [engine](const MarkedText& named, auto set) {
                         // A name reaches one artist at most. Any other mark is resolved through
                         // its number, which can reach several.
                         if (named.mark == namedByName) {
                             if (Artist* artist = engine->getArtist(expand(named.text.c_str()).c_str(), nullptr))
                                 set(artist);
                             return;
                         }
                         // Zero and negative numbers select no artist and add nothing to the
                         // count.
                         if (named.number <= 0) return;
                         std::vector<Artist*> artists;
                         engine->getArtists(static_cast<int>(named.number), artists);
                         for (Artist* artist : artists) set(artist);
                     });
}

bool APIImplementation::setAlbumField(Engine* engine, Arguments& arguments, unsigned int socket) {
    // Every album the text matches is set and counted, so a title shared by two albums answers 2.
    return setFields(engine, albumFieldSetRows, arguments, socket, Album::userFields,
                     [engine](const MarkedText& named, auto set) {
                         for (const Album* album : albumsOf(engine, named.text)) set(const_cast<Album*>(album));
                     });
}

bool APIImplementation::setPlaylistField(Engine* engine, Arguments& arguments, unsigned int socket) {
    return setFields(engine, playlistFieldSetRows, arguments, socket, UserPlaylist::userFields,
                     [engine](const MarkedText& named, auto set) {
                         if (UserPlaylist* playlist = findPlaylist(engine, named.text)) set(playlist);
                     });
}

bool APIImplementation::getArtistField(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    std::string body;
    {
        CommandLock hold(groupFieldsLockSite);
        Artist* artist = nullptr;
        // One artist only, as getAlbumField takes one album text.
        auto find = [engine](const std::string& name) {
            return engine->getArtist(expand(name.c_str()).c_str(), nullptr);
        };
        OneAndKeyArguments asked;
        if (!readStoredArguments<OneAndKeyArguments>(artistFieldGetRows, arguments, asked)) return false;
        // The artist is dereferenced below without a check, so this relies on true being returned
        // only when one was found.
        if (!findOneWithKey(asked, apiparameter::artist, find, notHeld("artist"), artist)) return false;
        const std::string& key = asked.key;
        // The value goes out unaltered, line breaks included, since it is the whole body.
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
        auto find = [engine](const std::string& text) { return albumsOf(engine, text); };
        OneAndKeyArguments asked;
        if (!readStoredArguments<OneAndKeyArguments>(albumFieldGetRows, arguments, asked)) return false;
        if (!findOneWithKey(asked, apiparameter::album, find, notHeld("album"), albums)) return false;
        const std::string& key = asked.key;
        const std::wstring name = expand(key.c_str());
        for (size_t i = 0; i < albums.size(); ++i) {
            // The break goes between values, not after the last: calm and dark give
            // "calm\r\ndark".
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
        auto find = [engine](const std::string& name) { return findPlaylist(engine, name); };
        OneAndKeyArguments asked;
        if (!readStoredArguments<OneAndKeyArguments>(playlistFieldGetRows, arguments, asked)) return false;
        if (!findOneWithKey(asked, apiparameter::playlist, find, notHeld("playlist"), playlist)) return false;
        const std::string& key = asked.key;
        body = toUTF8(playlist->getMapField(UserPlaylist::userFields, expand(key.c_str())).c_str());
    }
    // Sent once the block has ended, so a slow client does not keep the lock held.
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::getPlaylists(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    PlaylistsArguments asked;
    if (!readStoredArguments<PlaylistsArguments>(playlistsRows, arguments, asked)) return false;
    const bool detail = asked.detail;
    std::string body;
    {
        CommandLock hold(groupFieldsLockSite);
        for (const UserPlaylist* playlist : engine->playlists) {
            if (playlist == nullptr) continue;
            // A playlist without a name still gets its line, left empty, while null entries are
            // skipped altogether.
            std::string name = playlist->name != nullptr ? Quillwater::toSingleLine(toUTF8(playlist->name)) : std::string();
            if (!detail) {
                body += name + "\n";
                continue;
            }
            // The details end with their own line break, so the one added here leaves an empty
            // line that closes each record.
            body += "name " + name + "\n" + playlistDetails(playlist) + "\n";
        }
    }
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::getMoods(Engine* engine, Arguments&, unsigned int socket) {
    std::vector<std::wstring> moods;
    // Without an engine or a client the list stays empty and an empty reply is sent, where the
    // other commands here return false for a null engine.
    if (Quillwater::Client* client = engine != nullptr ? engine->getClient() : nullptr) client->getMoods(moods);
    std::string body;
    for (const std::wstring& mood : moods) body += Quillwater::toSingleLine(toUTF8(mood.c_str())) + "\n";
    sendApiReply(socket, body);
    return true;
}
