// What the engine and cache tests share: a listener that records its calls
// and a way to put songs into a library as the adding code does.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "library/Album.h"
#include "library/Artist.h"
#include "library/Engine.h"
#include "library/EngineListener.h"
#include "library/Genre.h"
#include "library/Song.h"

namespace enginetest {

using namespace Quillwater;

inline std::wstring nameOf(const wchar_t* text) {
    return text == nullptr ? L"(null)" : text;
}

// Every call as one line, such as "addArtist Abba" or "removeSong Title".
class RecordingListener : public EngineListener {
public:
    void addGenre(Engine*, Genre* genre, void*) override { note(L"addGenre " + nameOf(genre->name)); }
    void removeGenre(Engine*, Genre* genre, void*) override { note(L"removeGenre " + nameOf(genre->name)); }
    void removeSong(Engine*, Song* song, void*) override { note(L"removeSong " + nameOf(song->title)); }
    void addArtist(Engine*, Artist* artist, void*) override { note(L"addArtist " + nameOf(artist->name)); }
    void removeArtist(Engine*, Artist* artist, void*) override { note(L"removeArtist " + nameOf(artist->name)); }
    void addAlbum(Engine*, Album* album, void*) override { note(L"addAlbum " + nameOf(album->name)); }
    void removeAlbum(Engine*, Album* album, void*) override { note(L"removeAlbum " + nameOf(album->name)); }
    void addPlaylist(Engine*, UserPlaylist*, void*) override { note(L"addPlaylist"); }
    void removePlaylist(Engine*, UserPlaylist*, void*) override { note(L"removePlaylist"); }
    bool findFile(Engine*, std::wstring&, void*) override { return false; }
    bool scanFile(const Engine*, bool, void*) override { return true; }
    void checkProgress(const Engine*, Song*, int, void*) override {}
    void startTask(const Engine*, int, int, const wchar_t*, int, void*) override {}
    void stopTask(const Engine*, int, int, const wchar_t*, int, bool, void*) override {}
    void stopAnalysisEarly(void*) override {}
    void revalidateFilters(const Engine*) override { note(L"revalidateFilters"); }
    void addDevice(DeviceThunk*, void*) override {}
    void removeDevice(DeviceThunk*, void*) override {}
    void showMessage(const wchar_t* text, void*) const override { messages.push_back(text); }
    void setMonitorBusy(void*, bool) override {}
    bool isCanceled(void*) override { return false; }
    void updateProgressBar(double, void*) override {}
    void proxyChanged() override {}
    Client* getClient() override { return nullptr; }

    void note(std::wstring line) { calls.push_back(std::move(line)); }
    bool saw(const std::wstring& line) const { return std::find(calls.begin(), calls.end(), line) != calls.end(); }

    std::vector<std::wstring> calls;
    mutable std::vector<std::wstring> messages;
};

struct NewSong {
    std::wstring folder = L"/music";
    std::wstring fileName = L"a.mp3";
    std::wstring title = L"A";
    std::wstring artist = L"Artist";
    std::wstring album = L"Album";
    std::wstring genre = L"Rock";
    int track = 1;
};

// A song linked to its genre, artist and album and kept in the library's
// sorted song list, as adding a file leaves it.
inline Song* addSong(Engine& engine, const NewSong& what, void* ctx = nullptr) {
    auto* song = new Song();
    song->folder = engine.getCachedString(what.folder);
    song->fileName = engine.getCachedString(what.fileName);
    song->title = copyString(what.title.c_str());
    song->track = static_cast<int16_t>(what.track);
    song->genre = engine.createGenre(what.genre.c_str(), ctx);
    song->artist = engine.createArtist(what.artist.c_str(), ctx);
    song->setAlbum(engine.createAlbum(what.album.c_str(), song, ctx));
    engine.songs.insert(std::lower_bound(engine.songs.begin(), engine.songs.end(), song, SongFileCompare()), song);
    return song;
}

inline std::vector<std::wstring> namesOf(const std::vector<Artist*>& artists) {
    std::vector<std::wstring> names;
    for (const Artist* artist : artists) names.push_back(nameOf(artist->name));
    return names;
}

inline std::vector<std::wstring> namesOf(const std::vector<Album*>& albums) {
    std::vector<std::wstring> names;
    for (const Album* album : albums) names.push_back(nameOf(album->name));
    return names;
}

inline std::vector<std::wstring> namesOf(const std::vector<Genre*>& genres) {
    std::vector<std::wstring> names;
    for (const Genre* genre : genres) names.push_back(nameOf(genre->name));
    return names;
}

inline std::vector<std::wstring> titlesOf(const std::vector<Song*>& songs) {
    std::vector<std::wstring> titles;
    for (const Song* song : songs) titles.push_back(nameOf(song->title));
    return titles;
}

}  // namespace enginetest
