// getSong, getSongCount, getSongField and setSongField: one song's record,
// the number of songs, and the user fields (custom field 200) of songs.
#include <cwchar>
#include <map>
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
#include "http/ApiCommandRows.h"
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

Song* selectSong(Engine* engine, const SongSelection& selection) {
    if (engine == nullptr) return nullptr;
    Song* selected = nullptr;
    for (const MarkedText& selector : selection.selectors) {
        if (selector.mark == selectedByPath) {
            selected = ::getSong(engine, selector.text);
        } else if (selector.mark == selectedById) {
            if (Song* found = firstSongWithServiceId(engine, static_cast<int>(selector.number))) selected = found;
        } else if (static_cast<unsigned long long>(selector.number) < engine->songs.size()) {
            selected = engine->songs[static_cast<size_t>(selector.number)];
        }
    }
    return selected;
}

bool refuseNoSelection(const SongSelection& selection) {
    if (selection.selectors.empty()) return refuseRequest(ApiMistake::badRequest, missingParameter("song"));
    const MarkedText& last = selection.selectors.back();
    if (last.mark == selectedById)
        return refuseRequest(ApiMistake::notFound, "No song with the id " + quoted(last.text) + ".");
    if (last.mark == selectedByIndex)
        return refuseRequest(ApiMistake::notFound, "No song at the index " + quoted(last.text) + ".");
    return refuseRequest(ApiMistake::notFound, noSongAt(last.text));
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
    Quillwater::loadPlaylistsOutsideHold(
        songFieldsLockSite, [engine] { return engine; }, [&named](Engine& library) { return named(&library); });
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
        SongRecordArguments asked;
        if (!readStoredArguments<SongRecordArguments>(songRecordRows, arguments, asked)) return false;
        Song* selected = selectSong(engine, asked);
        unsigned int options = 0;
        if (asked.showIdentity) options |= showIdentifierOption;
        if (asked.showData) options |= showDataOption;
        if (selected == nullptr) return refuseNoSelection(asked);
        reply = apiReplyHead() + appendSongRecord(selected, options);
    }
    sendText(static_cast<int>(socket), reply);
    return true;
}

bool APIImplementation::getSongCount(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    SongCountArguments asked;
    if (!readStoredArguments<SongCountArguments>(songCountRows, arguments, asked)) return false;
    const bool activeOnly = asked.active;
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
        // One song only: a second one ends the command.
        auto find = [engine](const std::string& path) { return ::getSong(engine, path); };
        OneAndKeyArguments asked;
        if (!readStoredArguments<OneAndKeyArguments>(songFieldGetRows, arguments, asked)) return false;
        if (!findOneWithKey(asked, apiparameter::song, find, noSongAt, song)) return false;
        const std::string& key = asked.key;
        body = toUTF8(song->getMapField(userFields, expand(key.c_str())).c_str());
    }
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::setSongField(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    FieldSetArguments asked;
    if (!readStoredArguments<FieldSetArguments>(songFieldSetRows, arguments, asked)) return false;
    FieldAssignment field;
    if (!readFieldAssignment(asked, field)) return false;
    if (!field.refusal.empty()) {
        sendApiRefusal(socket, "400 Bad Request", field.refusal);
        return true;
    }

    // The artist filter (the last "aid") applies to every title, wherever
    // it stands.
    const int artistFilter = asked.artistFilter;

    std::vector<std::string> playlists;
    for (const MarkedText& named : asked.named)
        if (named.mark == namedByPlaylist) playlists.push_back(named.text);
    const PlaylistFileSongs files = readPlaylistFiles(engine, playlists);
    loadPlaylistValuesFirst(engine, playlists);
    int count = 0;
    {
        CommandLock hold(songFieldsLockSite);
        auto set = [&](Song* song) {
            song->setMapField(userFields, field.name, field.text);
            ++count;
        };
        for (const MarkedText& named : asked.named) {
            if (named.mark == namedByPlaylist) {
                if (UserPlaylist* playlist = findPlaylist(engine, named.text)) {
                    std::vector<Song*> songs;
                    playlist->getSongs(songs, engine);
                    for (Song* song : songs)
                        if (song != nullptr) set(song);
                } else if (auto file = files.find(named.text); file != files.end()) {
                    for (const std::wstring& listed : file->second)
                        if (Song* song = ::getSong(engine, toUTF8(listed.c_str()))) set(song);
                }
            } else if (named.mark == namedByName) {
                if (Song* song = ::getSong(engine, named.text)) set(song);
            } else {
                const std::wstring title = expand(named.text.c_str());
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
