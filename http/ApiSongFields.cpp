// getSong, getSongCount, getSongField and setSongField: one song's record,
// the number of songs, and the user fields (custom field 200) of songs.
#include <cwchar>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiParameters.h"
#include "http/ApiCommands.h"
#include "http/ApiSongLists.h"
#include "http/ApiSongSelection.h"
#include "http/PlaylistFileArgument.h"
#include "http/SocketSend.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"

using Quillwater::Engine;
using Quillwater::Song;
using Quillwater::UserPlaylist;

namespace {

constexpr int userFields = Quillwater::SongCustomField::userFields;

std::string countLine(int count) {
    return std::to_string(count) + "\n";
}

}  // namespace

Song* firstSongWithServiceId(Engine* engine, int id) {
    if (engine == nullptr) return nullptr;
    for (Song* song : engine->songs)
        if (song != nullptr && song->serviceId == id) return song;
    return nullptr;
}

Song* selectSong(Engine* engine, const std::vector<std::string>& arguments, SongSelectors selectors) {
    if (engine == nullptr) return nullptr;
    Song* selected = nullptr;
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        if (argument.is(apiparameter::song) || (selectors.file && argument.is(apiparameter::file))) {
            selected = ::getSong(engine, argument.value);
        } else if (argument.is(apiparameter::songId)) {
            int id = 0;
            if (!readNumberArgument(argument, apiparameter::songId, id)) return nullptr;
            if (Song* found = firstSongWithServiceId(engine, id)) selected = found;
        } else if (selectors.index && argument.is(apiparameter::songIndex)) {
            int index = 0;
            if (!readNumberArgument(argument, apiparameter::songIndex, index)) return nullptr;
            if (static_cast<size_t>(index) < engine->songs.size()) selected = engine->songs[index];
        }
    }
    return selected;
}

bool refuseNoSelection(const std::vector<std::string>& arguments, SongSelectors selectors) {
    std::optional<ApiArgument> last;
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        if (argument.is(apiparameter::song) || (selectors.file && argument.is(apiparameter::file)) ||
            argument.is(apiparameter::songId) || (selectors.index && argument.is(apiparameter::songIndex)))
            last = std::move(argument);
    }
    if (!last) return refuseRequest(ApiMistake::badRequest, missingParameter("song"));
    if (last->is(apiparameter::songId))
        return refuseRequest(ApiMistake::notFound, "No song with the id " + quoted(last->value) + ".");
    if (selectors.index && last->is(apiparameter::songIndex))
        return refuseRequest(ApiMistake::notFound, "No song at the index " + quoted(last->value) + ".");
    return refuseRequest(ApiMistake::notFound, noSongAt(last->value));
}

Song* getSong(Engine* engine, std::string path) {
    if (engine == nullptr) return nullptr;
    return engine->getSong(expand(path.c_str()));
}

UserPlaylist* findPlaylist(Engine* engine, const std::string& text) {
    if (engine == nullptr) return nullptr;
    const std::wstring path = expand(text.c_str());
    for (UserPlaylist* playlist : engine->playlists) {
        if (playlist == nullptr) continue;
        if (playlist->name != nullptr && toUTF8(playlist->name) == text) return playlist;
        if (playlist->fullPath != nullptr && wcscasecmp(playlist->fullPath, path.c_str()) == 0) return playlist;
    }
    return nullptr;
}

void loadPlaylistsFirst(Engine* engine, const std::function<std::vector<UserPlaylist*>(Engine*)>& named) {
    if (engine == nullptr) return;
    auto anyUnloaded = [&] {
        for (UserPlaylist* playlist : named(engine))
            if (!playlist->isLoaded(false)) return true;
        return false;
    };
    {
        SharedLockOn hold(Quillwater::innerLock, songFieldsLockSite);
        if (!anyUnloaded()) return;
    }
    LockOn hold(Quillwater::innerLock, songFieldsLockSite, 0);
    for (UserPlaylist* playlist : named(engine))
        if (!playlist->isLoaded(false)) playlist->load(engine);
}

void loadPlaylistArgumentsFirst(Engine* engine, const std::vector<std::string>& arguments) {
    loadPlaylistValuesFirst(engine, playlistValues(arguments));
}

void loadPlaylistValuesFirst(Engine* engine, const std::vector<std::string>& values) {
    loadPlaylistsFirst(engine, [&values](Engine* library) {
        std::vector<UserPlaylist*> named;
        for (const std::string& value : values)
            if (UserPlaylist* playlist = findPlaylist(library, value)) named.push_back(playlist);
        return named;
    });
}

bool APIImplementation::getSong(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    std::string reply;
    {
        CommandLock hold(songFieldsLockSite);
        Song* selected = selectSong(engine, arguments, SongSelectors{true, true});
        unsigned int options = 0;
        for (const std::string& text : arguments) {
            ApiArgument argument = splitArgument(text);
            if (argument.is(apiparameter::showPuid)) options |= showIdentifierOption;
            else if (argument.is(apiparameter::showData)) options |= showDataOption;
        }
        if (selected == nullptr) return refuseNoSelection(arguments, SongSelectors{true, true});
        reply = apiReplyHead() + appendSongRecord(selected, options);
    }
    sendText(static_cast<int>(socket), reply);
    return true;
}

bool APIImplementation::getSongCount(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    bool activeOnly = false;
    for (const std::string& text : arguments)
        if (splitArgument(text).is(apiparameter::active)) activeOnly = true;
    Engine::SongCounts counts;
    {
        CommandLock hold(songFieldsLockSite);
        counts = engine->countSongs();
    }
    sendApiReply(socket, std::to_string(activeOnly ? counts.analysed : counts.songs) + "\n");
    return true;
}

bool APIImplementation::getSongField(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    std::string body;
    {
        CommandLock hold(songFieldsLockSite);
        Song* song = nullptr;
        std::string key;
        // One song only: a second one ends the command.
        auto find = [engine](const std::string& path) { return ::getSong(engine, path); };
        if (!readOneAndKey(arguments, apiparameter::song, find, noSongAt, song, key)) return false;
        body = toUTF8(song->getMapField(userFields, expand(key.c_str())).c_str());
    }
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::setSongField(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    FieldAssignment field;
    if (!readFieldAssignment(arguments, field)) return false;
    if (!field.refusal.empty()) {
        sendApiRefusal(socket, "400 Bad Request", field.refusal);
        return true;
    }

    // The artist filter (the last "aid") applies to every title, wherever
    // it stands.
    int artistFilter = 0;
    for (const std::string& argumentText : arguments) {
        ApiArgument argument = splitArgument(argumentText);
        if (argument.is(apiparameter::artistIdFilter) &&
            !readNumberArgument(argument, apiparameter::artistIdFilter, artistFilter))
            return false;
    }

    const PlaylistFileSongs files = readPlaylistFiles(engine, playlistValues(arguments));
    int count = 0;
    {
        CommandLock hold(songFieldsLockSite);
        auto set = [&](Song* song) {
            song->setMapField(userFields, field.name, field.text);
            ++count;
        };
        for (const std::string& argumentText : arguments) {
            ApiArgument argument = splitArgument(argumentText);
            if (argument.is(apiparameter::playlist)) {
                if (UserPlaylist* playlist = findPlaylist(engine, argument.value)) {
                    if (!playlist->isLoaded(false)) playlist->load(engine);
                    std::vector<Song*> songs;
                    playlist->getSongs(songs, engine);
                    for (Song* song : songs)
                        if (song != nullptr) set(song);
                } else if (auto file = files.find(argument.value); file != files.end()) {
                    for (const std::wstring& listed : file->second)
                        if (Song* song = ::getSong(engine, toUTF8(listed.c_str()))) set(song);
                }
            } else if (argument.is(apiparameter::song)) {
                if (Song* song = ::getSong(engine, argument.value)) set(song);
            } else if (argument.is(apiparameter::title)) {
                const std::wstring title = expand(argument.value.c_str());
                for (Song* song : engine->songs) {
                    if (song == nullptr || song->title == nullptr) continue;
                    if (compareToIgnorePunctuation(song->title, title.c_str()) != 0) continue;
                    if (artistFilter >= 1 && (song->artist == nullptr || song->artist->serviceId != artistFilter))
                        continue;
                    set(song);
                }
            }
        }
        if (count > 0) engine->setDirty(false);
    }
    sendApiReply(socket, countLine(count));
    return true;
}
