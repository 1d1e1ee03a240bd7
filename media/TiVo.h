// The TiVo music protocol: receivers send GET /TiVoConnect?Command=...
// and get XML documents back (QueryContainer walks the library's container
// tree, QueryItem describes one song) or the raw bytes of an MP3 song.
//
// Documents are built under innerLock and sent after it is released; a song
// is read and sent without the lock.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QueryArguments.h"
#include "media/TiVoDocuments.h"

class MixOutsideTheLock;

namespace tivotree {
struct GatheredLists;
}

namespace Quillwater {
class Album;
class Artist;
class Engine;
class Genre;
class GenreFilter;
class Song;
class SongFilter;
}  // namespace Quillwater

// The reply to every request the service cannot serve.
extern const char* badRequest;
// When set, streaming a song counts a play of it. False at start.
extern QW_EXPORT std::atomic<bool> logTiVoStats;
// The songs of the last mix the container tree built; guarded by innerLock.
extern std::vector<Quillwater::Song*>& currentMix;

// The machine's host name.
std::string getComputerName();

// What a receiver's request asks, read through the service's rows before
// anything runs; of a key sent more than once the first counts.
struct TiVoQuery {
    enum Command { queryContainer, queryItem, resetServer, flushServer };
    int command = -1;  // a Command; -1 when none was sent
    std::string url;   // QueryItem's song: the address decoded whole
    std::string container;
    std::string format;
    std::string anchorItem;  // the address decoded whole
    int itemCount = 0;
    int anchorOffset = 0;
    std::string recurse;
    long long seek = 0;  // milliseconds
    long long duration = 0;
};

class TiVo {
public:
    // Which entries of a list a request wants.
    struct Page {
        std::string anchor;  // the AnchorItem, the address decoded whole
        int anchorOffset = 0;
        int itemCount = 0;
    };

    // What a QueryContainer request comes to: a document, or a song to stream.
    struct ContainerReply {
        bool answered = false;
        std::string document;
        std::wstring songPath;  // not empty: stream this song
        int seconds = 0;
        int bitRate = 0;
        const char* cutReason = nullptr;  // why its mix was cut short (the stop, its client left): no answer
    };

    TiVo();
    ~TiVo();
    TiVo(const TiVo&) = delete;
    TiVo& operator=(const TiVo&) = delete;

    // Runs one request and writes the whole reply; always true.
    bool processTivoConnect(std::string& request, unsigned int socket, bool* stop);

    // The arguments after the first "?" (or "/"), read by foundation's reader.
    static void parseArgs(QueryArguments& arguments, std::string& request);

    bool queryItem(const std::string& url, unsigned int socket);
    // QueryItem's document of the song with the number; empty when none has
    // it. The song is searched for a piece per shared hold (`betweenHolds`
    // runs after each).
    std::string itemDocument(long number, const std::function<void()>& betweenHolds = {});
    // `stop`: the serving listener's stop flag, which cuts a mix short.
    bool queryContainer(const TiVoQuery& query, unsigned int socket, const bool* stop = nullptr);
    // A 200 reply of type text/xml with the body.
    static void sendResponse(const std::string& body, unsigned int socket);
    // Streams the file of a song: from `seek` milliseconds on, for at most
    // `duration` milliseconds (0 or less: none). A seek past the end is
    // refused with badRequest.
    void play(const std::wstring& path, int seconds, int bitRate, unsigned int socket, int64_t seek,
              int64_t duration);

    // The container tree (TiVoContainers.cpp); called with innerLock held
    // alone. A mix it lists is one made for the request's rounds (rounds).
    ContainerReply buildContainer(const TiVoQuery& query);
    // The reply buildContainer makes holding the engine lock alone, in
    // rounds: the long lists it reads are gathered first, a piece per shared
    // hold (`betweenHolds` runs between two), and a mix it lists is made
    // between two rounds holding the lock shared, letting go of it while the
    // mix reads its songs and scores (with `betweenHolds`, at every pause it
    // may take, running it then). Takes the lock itself.
    ContainerReply containerOf(const TiVoQuery& query, const bool* stop = nullptr,
                               const std::function<void()>& betweenHolds = {});

    // The lists of the tree (TiVoLists.cpp); called with innerLock held.
    void songList(ContainerItem& root, Quillwater::Album* album, std::vector<Quillwater::Song*>& songs,
                  const Page& page, bool mixEntries, int* start);
    bool songsByArtist(ContainerItem& root, Quillwater::Genre* genre, Quillwater::Artist* artist, const Page& page,
                       const std::string& selector, int* start, bool recurse);
    void artistList(ContainerItem& root, Quillwater::Genre* genre, Quillwater::Artist* artist, const Page& page,
                    int* start);
    void artistsList(ContainerItem& root, Quillwater::Genre* genre, const Page& page, int* start, int from, int to);

    // What an instant mix draws from besides the service's MP3 filter: the
    // genre and the library filter (each by object number; 0 for none).
    struct MixScope {
        long genre = 0;
        long filter = 0;
    };
    // Mixes, paged from currentMix while the receiver pages with an anchor.
    void instantMix(ContainerItem& root, const MixScope& scope, const Page& page, int* start);
    void albumMix(ContainerItem& root, Quillwater::Album* album, const Page& page, int* start);
    void artistMix(ContainerItem& root, Quillwater::Genre* genre, Quillwater::Artist* artist, const Page& page,
                   int* start);
    void songMix(ContainerItem& root, Quillwater::Song* song, const Page& page, int* start);

    std::atomic<Quillwater::Engine*> engine{nullptr};
    // The rounds of the request being answered, whose mixes buildContainer
    // lists or plans; set and read under innerLock held alone, null outside.
    MixOutsideTheLock* rounds = nullptr;
    // The lists gathered for the request being answered, while they stand
    // for the library; set and read like `rounds`.
    const tivotree::GatheredLists* gathered = nullptr;
    Quillwater::SongFilter* filter;  // owned: the song's path ends with ".mp3"
};

extern TiVo& tivo;
