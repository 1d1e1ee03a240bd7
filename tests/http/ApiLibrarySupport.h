// A small library with analysis values the tests choose, a client whose mix
// preferences and moods the tests set, and ways to run API requests.
#pragma once

#include <map>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/QWServer.h"
#include "library/Album.h"
#include "library/Artist.h"
#include "library/Engine.h"
#include "library/EngineListener.h"
#include "library/Genre.h"
#include "library/Song.h"
#include "library/SongFilter.h"
#include "tests/http/HttpTestSupport.h"

namespace apitest {

using Quillwater::Engine;
using Quillwater::Song;

class MixClient : public Quillwater::Client {
public:
    void playSong(const Song*) override {}
    int getPreferredMixSize() override { return mixSize; }
    int getPreferredMixType() override { return mixType; }
    int getPreferredMixStyle() override { return style; }
    int getPreferredMixVariety() override { return variety; }
    int getPreferredRejectSize() override { return rejectSize; }
    int getPreferredRejectType() override { return rejectType; }
    bool getRestrictMixGenre() override { return restrictGenre; }
    Quillwater::SongFilter* getAddFilter() override { return nullptr; }
    Quillwater::SongFilter* getProcessFilter() override { return nullptr; }
    Quillwater::SongFilter* getMixFilter() override { return mixFilter; }
    void getMoods(std::vector<std::wstring>& names) override {
        for (const auto& [name, file] : moods) names.push_back(name);
    }
    std::wstring getMoodPlaylist(std::wstring name) override {
        ++moodLookups;
        auto found = moods.find(name);
        return found == moods.end() ? std::wstring() : found->second;
    }
    int getSongIndex(const Song*) override { return 0; }
    void addDownload(std::wstring) override {}
    std::wstring getCurrentTrack() override { return L""; }
    Quillwater::RecipeBook* getRecipeBook() override { return nullptr; }

    int mixSize = 12;
    int mixType = 0;
    int style = 0;
    int variety = 0;
    int rejectSize = 0;
    int rejectType = 0;
    bool restrictGenre = false;
    Quillwater::SongFilter* mixFilter = nullptr;
    std::map<std::wstring, std::wstring> moods;  // name -> playlist file
    int moodLookups = 0;
};

class ClientListener : public Quillwater::EngineListener {
public:
    explicit ClientListener(Quillwater::Client* client) : client(client) {}
    void addGenre(Engine*, Quillwater::Genre*, void*) override {}
    void removeGenre(Engine*, Quillwater::Genre*, void*) override {}
    void removeSong(Engine*, Song*, void*) override {}
    void addArtist(Engine*, Quillwater::Artist*, void*) override {}
    void removeArtist(Engine*, Quillwater::Artist*, void*) override {}
    void addAlbum(Engine*, Quillwater::Album*, void*) override {}
    void removeAlbum(Engine*, Quillwater::Album*, void*) override {}
    void addPlaylist(Engine*, Quillwater::UserPlaylist*, void*) override {}
    void removePlaylist(Engine*, Quillwater::UserPlaylist*, void*) override {}
    bool findFile(Engine*, std::wstring&, void*) override { return false; }
    bool scanFile(const Engine*, bool, void*) override { return true; }
    void checkProgress(const Engine*, Song*, int, void*) override {}
    void startTask(const Engine*, int, int, const wchar_t*, int, void*) override {}
    void stopTask(const Engine*, int, int, const wchar_t*, int, bool, void*) override {}
    void stopAnalysisEarly(void*) override {}
    void revalidateFilters(const Engine*) override {}
    void addDevice(Quillwater::DeviceThunk*, void*) override {}
    void removeDevice(Quillwater::DeviceThunk*, void*) override {}
    void showMessage(const wchar_t*, void*) const override {}
    void setMonitorBusy(void*, bool) override {}
    bool isCanceled(void*) override { return false; }
    void updateProgressBar(double, void*) override {}
    void proxyChanged() override {}
    Quillwater::Client* getClient() override { return client; }

    Quillwater::Client* client;
};

struct SongSpec {
    std::wstring folder;
    std::wstring fileName;
    std::wstring title;
    std::wstring artist = L"Artist";
    std::wstring album = L"Album";
    std::wstring genre = L"Rock";
    int track = 1;
    // Every analysis value of the song; below 0 means not analysed.
    int level = -1;
};

// A song linked to its genre, artist and album, kept in the library's
// sorted song list as adding a file leaves it.
inline Song* addSong(Engine& engine, const SongSpec& spec) {
    auto* song = new Song();
    song->folder = engine.getCachedString(spec.folder);
    song->fileName = engine.getCachedString(spec.fileName);
    song->title = copyString(spec.title.c_str());
    song->track = static_cast<int16_t>(spec.track);
    song->seconds = 200;
    song->size = 4000000;
    song->genre = engine.createGenre(spec.genre.c_str(), nullptr);
    song->artist = engine.createArtist(spec.artist.c_str(), nullptr);
    song->setAlbum(engine.createAlbum(spec.album.c_str(), song, nullptr));
    if (spec.level >= 0) {
        song->flags |= Quillwater::songHasData | Quillwater::songProcessed;
        for (int16_t& value : song->values) value = static_cast<int16_t>(spec.level);
    }
    engine.songs.insert(std::lower_bound(engine.songs.begin(), engine.songs.end(), song, Quillwater::SongFileCompare()),
                        song);
    return song;
}

inline void registerApiOnce() {
    static APIImplementation* registered = initializeServerAPI(nullptr);
    (void)registered;
}

struct ApiResult {
    bool handled;
    std::string written;
};

// Runs one request through the service on a socket pair, as a connection
// from the loopback address would.
inline ApiResult callApi(const std::string& request, QWServer& server) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return {false, "no socket pair"};
    Quillwater::ServerConnection record;
    record.socket = ends[0];
    record.server = &server;
    record.stop = &server.stop;
    record.clientAddress = "127.0.0.1";
    bool handled = apiImplementation.process(&record, request, static_cast<unsigned int>(ends[0]), record.stop);
    close(ends[0]);
    std::string written = httptest::readAll(ends[1]);
    close(ends[1]);
    return {handled, written};
}

inline const std::string& textHead() {
    static const std::string head =
        "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    return head;
}

// The reply after its head.
inline std::string bodyOf(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

}  // namespace apitest
