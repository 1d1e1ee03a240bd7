// The shared library as a program that embeds it sees it: this program links
// libmixerengine.so alone (none of the engine's static libraries) and calls
// each operation the library offers, against loopback stand-ins of the
// services outside.
#include <cmath>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <future>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Registrations.h"
#include "devices/AutoFixLog.h"
#include "devices/AutoTagFixes.h"
#include "devices/peers/BuddySpice.h"
#include "devices/peers/Peers.h"
#include "devices/DeviceHooks.h"
#include "devices/DateParse.h"
#include "devices/FileOrganizer.h"
#include "devices/MetadataLookup.h"
#include "devices/TagFeedback.h"
#include "devices/graph/CircleLayout.h"
#include "devices/graph/ConstrainedLayout.h"
#include "devices/graph/Graph.h"
#include "devices/graph/GraphAnimation.h"
#include "devices/graph/GraphNode.h"
#include "devices/graph/GraphTransitions.h"
#include "devices/graph/LayoutSteps.h"
#include "devices/graph/SearchLayout.h"
#include "devices/itunes/ITunesImport.h"
#include "devices/itunes/StaticImporter.h"
#include "expression/LanguageHooks.h"
#include "expression/Parser.h"
#include "http/APIImplementation.h"
#include "foundation/DataStream.h"
#include "foundation/TinyXml.h"
#include "library/distance/SongDistance.h"
#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/AutoTagEdits.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/MusicData.h"
#include "library/model/MusicSource.h"
#include "library/model/RecommendableSong.h"
#include "library/model/Song.h"
#include "library/model/SongSorter.h"
#include "library/playlists/StoredMix.h"
#include "library/cache/LibraryCache.h"
#include "library/lyrics/Lyrics.h"
#include "library/lyrics/LyricStatistics.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/scan/SongDecoder.h"
#include "library/model/QuillwaterMixer.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/MusicAdder.h"
#include "media/Uuid.h"
#include "mix/FeedSpice.h"
#include "mix/Feeds.h"
#include "mix/MixEngine.h"
#include "mix/MixHooks.h"
#include "mix/MixUtilities.h"
#include "mix/Waypoints.h"
#include "services/ArtistLookup.h"
#include "services/AudioScrobbler.h"
#include "services/CatalogueLookup.h"
#include "services/DownloadQueue.h"
#include "services/Feed.h"
#include "services/FeedScan.h"
#include "services/Feedback.h"
#include "services/IdentifierService.h"
#include "services/MixURLs.h"
#include "services/NetFeedbackQueue.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "services/PlaylistPosting.h"
#include "services/RelatedArtists.h"
#include "services/RecommendationSources.h"
#include "services/SearchEngines.h"
#include "services/ServiceHooks.h"
#include "services/WebLinks.h"
#include "services/EngineClose.h"
#include "tags/Mp3Format.h"
#include "tests/support/RecordingListener.h"
#include "tests/embedding/SilentMpeg.h"

using namespace Quillwater;
namespace fs = std::filesystem;

namespace {

// ---- plain helpers of our own: nothing of the engine's but what it offers ----

std::string base64(const std::string& bytes) {
    // Standard Base64 digits in value order: 0 to 25 are capitals, 26 to 51 small letters, 52 to
    // 61 digits, then + as 62 and / as 63. unbase64 computes the same values by range, so the two
    // must stay in step.
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because size is unsigned and an empty
    // input would otherwise wrap around. The loop leaves zero, one or two bytes for the branches
    // below.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte such as 0xff would become a
        // negative int and set bits that belong to its neighbours.
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        // Three bytes are 24 bits, cut into four digits from the top. "Man" is 77, 97, 110, which
        // splits into 19, 22, 5, 46 and gives "TWFu".
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    // One byte left over fills 8 of 12 bits, so two digits and two padding signs: "M" becomes
    // "TQ==". Input whose length is a multiple of three matches neither branch and gets no
    // padding.
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint8_t(bytes[i]) << 16;
        out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        // Two bytes left over fill 16 of 18 bits, so three digits and one padding sign: "Ma"
        // becomes "TWE=".
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// Decodes as a bit stream: each digit pushes six bits in, and whenever eight have gathered the
// oldest eight leave as a byte. Empty text gives an empty result.
std::string unbase64(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+'             ? 62
                    : c == '/'             ? 63
                                           : -1;
        // Skips padding and whatever else is not a Base64 digit, so the end of the data needs no
        // special handling.
        if (value < 0) continue;
        // bits is never cleared. Bytes already written out drift towards the top and fall off the
        // 32-bit value, which does no harm because at most the low 12 bits are still wanted.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        // At least two digits are needed per byte. For "TQ==" the T leaves count at 6, the Q
        // raises it to 12, the top eight bits give 77, which is "M", and the four left over are
        // dropped.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

// A big-endian service message, as the lookup service writes them.
struct Message {
    // The message so far. Each writer below appends to it and returns the message itself, so calls
    // chain in the order the reader will take the fields. Nothing marks where a field starts, so a
    // wrong width shifts everything after it.
    std::string bytes;
    Message& u8(int value) {
        bytes += static_cast<char>(value);
        return *this;
    }
    Message& i32(int32_t value) {
        // The cast to unsigned comes before the shift so that a negative value is sent as its
        // two's complement bits. The highest byte goes first: 77 is written as 00 00 00 4D.
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((uint32_t(value) >> shift) & 0xff);
        return *this;
    }
    Message& i64(int64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((uint64_t(value) >> shift) & 0xff);
        return *this;
    }
    Message& f64(double value) {
        // Copies the bits of the double instead of converting its value, then sends them as a
        // 64-bit integer. 0.5 travels as 3F E0 and six zero bytes.
        uint64_t raw = 0;
        std::memcpy(&raw, &value, sizeof raw);
        return i64(static_cast<int64_t>(raw));
    }
    Message& utf(const std::string& text) {
        // A text is preceded by its length in bytes, not characters, as two bytes with the high
        // one first. That limits a text to 65535 bytes.
        u8(static_cast<int>(text.size() >> 8));
        u8(static_cast<int>(text.size() & 0xff));
        bytes += text;
        return *this;
    }
};

// The class name that starts a service message.
std::string classOf(const std::string& message) {
    // Too short to hold the two length bytes, as for a request that carried no message at all: the
    // class name is then empty instead of a read past the end.
    if (message.size() < 2) return {};
    const size_t length = (uint8_t(message[0]) << 8) | uint8_t(message[1]);
    // substr stops at the end of the message, so a length larger than what follows yields the
    // shorter text and no error.
    return message.substr(2, length);
}

// Builds a whole HTTP/1.0 reply. The length counts the body alone, so a client can tell when it
// has everything before the connection closes.
std::string http(const std::string& body, const std::string& status = "200 OK") {
    return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A loopback HTTP server: each request (head and a body of its
// Content-Length) is recorded and answered by the handler, then closed.
class StandIn {
public:
    using Handler = std::function<std::string(const std::string& request)>;

    explicit StandIn(Handler handler) : handler(std::move(handler)) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // address was zeroed, so its port is 0, which asks the system for any free port. Tests can
        // then run side by side without agreeing on port numbers.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t length = sizeof address;
        // Reads back the port the system chose. It has to come after bind, and port_ must be set
        // before anyone asks for base() or port().
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the listener and the members below from its first
        // step.
        thread = std::thread([this] { serve(); });
    }
    ~StandIn() {
        // The order counts: the flag is set, then shutdown wakes a waiting poll, then the thread
        // is joined, and only then is the listener closed. Closing earlier could free the
        // descriptor number for reuse while the thread still polls it.
        stopping = true;
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
    // The server thread holds this, so a copied or moved object would leave it working on the
    // wrong one.
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock, so a caller may walk through it while the server thread
    // adds more requests.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> hold(mutex);
        return received;
    }
    // Waits until this many requests came; false after ten seconds.
    bool waitFor(size_t count) const {
        // Polls up to 1000 times with 10 milliseconds between tries. A request counts once it was
        // read, so true does not yet mean that its reply has been sent.
        for (int i = 0; i < 1000; ++i) {
            if (requests().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    // Serves one connection at a time on a single thread, so received holds the requests in the
    // order they were accepted. Tests that look at requests()[0] or at the order of message
    // classes depend on that.
    void serve() {
        while (!stopping) {
            pollfd entry{listener, POLLIN, 0};
            // The wait is limited to 100 milliseconds so that stopping is looked at again even
            // when no client comes.
            if (poll(&entry, 1, 100) <= 0) continue;
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            const std::string request = readRequest(connection);
            std::string reply;
            {
                // Recorded before the handler runs and before the reply leaves, so a test that has
                // its answer will also find the request in requests(). The lock covers just this
                // step; the handler runs without it.
                std::lock_guard<std::mutex> hold(mutex);
                received.push_back(request);
            }
            reply = handler(request);
            for (size_t sent = 0; sent < reply.size();) {
                // send may take only part of a long reply, so the loop carries on from where it
                // stopped. MSG_NOSIGNAL turns a client that hung up into an error return instead
                // of a SIGPIPE that would end the program.
                const ssize_t moved = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (moved <= 0) break;
                sent += static_cast<size_t>(moved);
            }
            // Tells the client that the reply is complete, then reads on until the client closes
            // too. Closing with unread input pending could reset the connection and cost the
            // client the end of its reply.
            shutdown(connection, SHUT_WR);
            char drain[256];
            while (recv(connection, drain, sizeof drain, 0) > 0) {
            }
            close(connection);
        }
    }

    static std::string readRequest(int connection) {
        std::string request;
        char piece[4096];
        for (;;) {
            // The whole text is searched again after each piece, because the blank line that ends
            // the head may be split between two reads.
            const size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                const size_t at = request.find("Content-Length: ");
                // The header counts only if it stands before the end of the head, so the same
                // words in a body are ignored. 16 is the length of "Content-Length: ". Without the
                // header the length stays 0 and the request ends with its head.
                if (at != std::string::npos && at < end) length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
                // The head, the four characters of the blank line and the body must all be there.
                // With end at 100 and a length of 20, that is 124 bytes.
                if (request.size() >= end + 4 + length) return request;
            }
            const ssize_t got = recv(connection, piece, sizeof piece, 0);
            // The client closed or the read failed: whatever arrived is returned, possibly an
            // incomplete or empty request, and it is recorded and answered like the others.
            if (got <= 0) return request;
            request.append(piece, static_cast<size_t>(got));
        }
    }

    Handler handler;
    int listener = -1;
    int port_ = 0;
    // Set by the thread that destroys the object and read by the server thread, hence atomic.
    std::atomic<bool> stopping{false};
    // Mutable so that requests(), which is const, can lock it. It guards received.
    mutable std::mutex mutex;
    std::vector<std::string> received;
    std::thread thread;
};

// The lookup service's web gateway: a request's message comes Base64 in the
// query, the reply message goes back Base64 behind its length.
class LookupGateway {
public:
    using Answer = std::function<Message(const std::string& className)>;

    explicit LookupGateway(Answer answer)
        : answer(std::move(answer)), server([this](const std::string& request) { return reply(request); }) {
        // The gateway through a configured proxy: every message goes to it.
        setProxy(L"127.0.0.1", server.port());
    }
    // Runs before the server member is destroyed, so the proxy setting is withdrawn while the port
    // still answers. Left in place, it would send the messages of later tests to a port that is
    // gone.
    ~LookupGateway() { setProxy(nullptr, 0); }

    // The class names of the messages received, in the order they came. A request without a
    // message appears as an empty name, so a stray request still shows in a comparison.
    std::vector<std::string> classes() const {
        std::vector<std::string> names;
        for (const std::string& request : server.requests()) names.push_back(classOf(messageOf(request)));
        return names;
    }

private:
    static std::string messageOf(const std::string& request) {
        // 8 is the length of "REQUEST=". The value runs up to the space before the HTTP version in
        // the request line.
        const size_t at = request.find("REQUEST=");
        if (at == std::string::npos) return {};
        return unbase64(request.substr(at + 8, request.find(' ', at) - at - 8));
    }
    std::string reply(const std::string& request) {
        // The answer depends on the class name alone, so a test's handler sees neither the other
        // fields of the message nor how often it was asked.
        const std::string message = answer(classOf(messageOf(request))).bytes;
        // The four length bytes and the message are encoded together, so the client must decode
        // first and can read the length only then. The length does not count its own four bytes.
        return http(base64(Message().i32(static_cast<int32_t>(message.size())).bytes + message));
    }

    // Declared before server because the server's thread calls it: it exists before the thread
    // starts and is destroyed after the thread was joined.
    Answer answer;
    StandIn server;
};

// What the test gateways answer for a class they have no reply for. LookupServiceOperations relies
// on it to make the metadata and identifier lookups come back without a result.
Message errorReply() {
    return Message().utf("music.cpp.server.ErrorResponse").u8(1).u8(3).utf("unknown").i64(0);
}

void setTitle(Song* song, const std::wstring& title) {
    // The song owns its title as new[] text.
    delete[] song->title;
    // One place more than the text for the closing zero, which the wmemcpy below copies along with
    // the characters.
    song->title = new wchar_t[title.size() + 1];
    std::wmemcpy(song->title, title.c_str(), title.size() + 1);
}

// A library of songs by hand, as an embedding program would build one:
// song i has analysis value 0 at i * 100, so mixes follow the line.
class Library {
public:
    Library() : engine(nullptr, false, false) {}

    // Makes a song with its own artist and the album title and genre shared by all, and files it
    // in the engine. position only sets the analysis value; the place in engine.songs follows from
    // the title.
    Song* add(const std::wstring& folder, const std::wstring& title, int position) {
        auto* song = new Song();
        song->folder = engine.getCachedString(folder);
        song->fileName = engine.getCachedString(title + L".mp3");
        setTitle(song, title);
        song->genre = engine.createGenre(L"Rock", nullptr);
        song->artist = engine.createArtist((L"Artist " + title).c_str(), nullptr);
        song->setAlbum(engine.createAlbum(L"Album", song, nullptr));
        // Stored in 16 bits, so position may go up to 327, which gives 32700. The largest library
        // here has 200 songs and reaches 19900.
        song->values[0] = static_cast<int16_t>(position * 100);
        // Several tests compute with this length: two songs last 430 seconds, and one is sent to a
        // service as 215000 milliseconds.
        song->seconds = 215;
        song->size = 4000000;
        song->flags |= songHasData | songProcessed;
        engine.songs.push_back(song);
        // The library keeps its songs by file name.
        std::sort(engine.songs.begin(), engine.songs.end(),
                  [](const Song* a, const Song* b) { return wcscasecmp(a->fileName, b->fileName) < 0; });
        return song;
    }
    // Songs named s0, s1 and so on. The returned list is in the order of their numbers, whereas
    // engine.songs is sorted by file name, where s10 comes before s2. Use the returned list to
    // address a song by its position.
    std::vector<Song*> line(int count, const std::wstring& folder = L"/music") {
        std::vector<Song*> songs;
        for (int i = 0; i < count; ++i) songs.push_back(add(folder, L"s" + std::to_wstring(i), i));
        return songs;
    }

    Engine engine;
};

// Cuts each character to one byte, which is enough for the ASCII paths and links the tests compare
// and print.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the six X in place and creates the folder, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/linked-library-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchFolder() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Replaces what the file held. The stream is a temporary, so the text is flushed and the file
// closed when the statement ends, and the next line can already read it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(LinkedLibrary, OnlyTheMarkedOperationsAndTheNativesAreReachable) {
    // A null name opens the program itself together with the libraries loaded with it, so dlsym
    // below searches just what an embedding program can reach.
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    // The natives are looked up by their plain names, as a Java runtime would find them, without
    // C++ name mangling.
    EXPECT_NE(dlsym(self, "Java_music_cpp_client_NativeEngine_initEngine"), nullptr);
    EXPECT_NE(dlsym(self, "Java_music_cpp_client_NativeEngine_getPlaylist"), nullptr);
    // Looked up by their mangled names: one the library offers, then what it
    // keeps to itself (the logging, the HTTP exchange core, what only its
    // own tests call).
    EXPECT_NE(dlsym(self, "_Z10getMixerIDv"), nullptr);
#ifndef QW_ENGINE_ALL_VISIBLE
    // Left out in builds that define QW_ENGINE_ALL_VISIBLE, where these names can be found. Each
    // string is a mangled name, so a changed signature would make the lookup fail for another
    // reason than hiding.
    for (const char* hidden : {"_Z8logcrashPKw", "_Z18clearCDIdeaSourcesv",
                               "_Z13streamOverTcpRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiS6_"
                               "iRKSt8functionIF13ReplyProgressPKcmEE",
                               "_Z15exchangeOverTcpRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiS6_iRS4_"})
        EXPECT_EQ(dlsym(self, hidden), nullptr) << hidden;
#endif
    // dladdr names the file that holds an address. If the function had been linked into the
    // program, the path would be the program's own and the check below would fail.
    Dl_info where{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&getKBXMatches), &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("libmixerengine.so"), std::string::npos) << where.dli_fname;
    dlclose(self);
}

TEST(LinkedLibrary, MixURLsCarryTheSeedsToAMix) {
    Library library;
    std::vector<Song*> songs = library.line(20);
    BySongs stored;
    // The seed is at position 3, so its first analysis value is 300, which is the number looked
    // for after the link was decoded.
    stored.seeds = {songs[3]};
    stored.style = 4;
    const std::string url = stored.generateTVLURL("mix", false);
    ASSERT_EQ(url.rfind("tvl://mix?qwdata=", 0), 0u) << url;
    EXPECT_EQ(url.substr(url.size() - 8), "&style=4");
    // The seed data goes into the link in characters that need no escaping, so the raw substring
    // further down can be decoded as it is.
    EXPECT_EQ(url.find('%'), std::string::npos);

    std::vector<Song*> mixed;
    // The link carries data and not a file name, yet the mix starts with the very Song object of
    // the library that has this data.
    ASSERT_TRUE(decodeTVLURL(url, &library.engine, mixed));
    ASSERT_EQ(mixed.size(), 12u);  // the size without a client
    EXPECT_EQ(mixed[0], songs[3]);

    std::vector<MusicData*> seeds;
    int misses = 0;
    decodeTVLURLParameter("qwdata", url.substr(17, url.find('&') - 17), &library.engine, seeds, misses, true);
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(seeds[0]->values[0], 300);
    // The decoded data was made for the caller, who has to free it.
    delete seeds[0];
    // A value that cannot be decoded is counted as a miss. The count was still 0 after the valid
    // one, so it is 1 here.
    decodeTVLURLParameter("qwdata", "!!", &library.engine, seeds, misses, true);
    EXPECT_EQ(misses, 1);
}

TEST(LinkedLibrary, LookupServiceOperations) {
    LookupGateway gateway([](const std::string& className) {
        if (className == "music.cpp.server.MusicSourceRequest") {
            Message reply;
            reply.utf("music.cpp.server.MusicSourceResponse").u8(5).u8(1);
            // The fields have no names on the wire, so all 70 doubles must be present for the
            // reader to arrive at the source that follows. Its key 77 and its name are what
            // lookupSource is asked for below.
            for (int i = 0; i < 70; ++i) reply.f64(0.5);
            return reply.i32(1).u8(1).i32(77).utf("Corner Shop");
        }
        if (className == "music.cpp.server.TagFeedbackRequest" || className == "music.cpp.server.FeedbackRequest")
            return Message().utf("music.cpp.server.OKResponse").u8(1).i64(0);
        if (className == "music.cpp.server.UpdateRequest")
            return Message().utf("music.cpp.server.UpdateResponse").u8(1).utf("new").i32(1).i32(0).i64(0).utf("Faster");
        return errorReply();
    });
    Library library;
    std::vector<Song*> songs = library.line(3);
    // Gives the song the number that the tag correction below names.
    songs[0]->serviceId = 42;

    // Recommendation sources, fetched once and found by key.
    EXPECT_EQ(lookupSource(77), nullptr);
    // The lookup just before found nothing although the gateway was ready, so lookupSource does
    // not fetch by itself; this call has to come first.
    ASSERT_TRUE(getCDIdeaSources());
    ASSERT_NE(lookupSource(77), nullptr);
    EXPECT_EQ(lookupSource(77)->name, L"Corner Shop");
    EXPECT_EQ(lookupSource(5), nullptr);
    EXPECT_TRUE(getCDIdeaSources());  // no second request

    // Tag corrections, and feedback queued until it is flushed.
    AutoTagsTableRow row;
    // Field 3 is the title here: the old value is the title that Library gave this song.
    row.songNumber = 42;
    row.field = 3;
    row.oldValue = L"s0";
    row.newValue = L"S Zero";
    EXPECT_TRUE(sendTagFeedback({&row}, nullptr));
    BySongs mix;
    mix.seeds = {songs[1]};
    // Only queues the opinion. The message goes out with flushFeedback, which is why
    // FeedbackRequest follows TagFeedbackRequest in the list at the end.
    logFeedback(mix, songs[0], true);
    flushFeedback();

    // Metadata for tag fixes: the service knows nothing of these songs.
    std::vector<AutoTagsTableRow*> results;
    // Each of these two calls accounts for one of the two MetaDataRequest entries expected below.
    // The gateway answers both with an error, so they return false and add no rows.
    EXPECT_FALSE(getAutoFixSuggestions(&library.engine, songs, results, AutoFixOptions(), true, true, nullptr));
    EXPECT_FALSE(lookupAlbumMetadata(&library.engine, songs, results, AutoFixOptions(), true, true, nullptr));
    EXPECT_TRUE(results.empty());
    // Two sides of the rule: a year is better than an unknown one, written as 0, while a later
    // year does not replace an earlier one.
    EXPECT_TRUE(isBetterYear(1999, 0));
    EXPECT_FALSE(isBetterYear(2001, 1999));

    // A mix URL of identifiers looks them up.
    std::vector<Song*> mixed;
    // The identifier is asked for as a PUIDLookupRequest. The error reply leaves nothing to mix,
    // hence false.
    EXPECT_FALSE(decodeTVLURL("tvl:mix?track=00112233-4455-6677-8899-aabbccddeeff", &library.engine, mixed));

    std::wstring text, details;
    EXPECT_TRUE(checkForUpdates(nullptr, text, details));
    EXPECT_EQ(details, L"Faster");
    EXPECT_EQ(getMixerID(), 20);

    // The exact list in exact order: a repeated fetch of the sources or an unexpected message from
    // one of the calls would appear here as an additional entry.
    const std::vector<std::string> expected{
        "music.cpp.server.MusicSourceRequest", "music.cpp.server.TagFeedbackRequest",
        "music.cpp.server.FeedbackRequest",    "music.cpp.server.MetaDataRequest",
        "music.cpp.server.MetaDataRequest",    "music.cpp.server.PUIDLookupRequest",
        "music.cpp.server.UpdateRequest"};
    EXPECT_EQ(gateway.classes(), expected);
}

TEST(LinkedLibrary, TheAcousticIdentifierServiceGetsTheSong) {
    StandIn service([](const std::string&) { return http("accepted"); });
    // These are settings of the whole process. They must point at the local server before the
    // first call, or the request would go elsewhere.
    identifierPlainHost = "127.0.0.1";
    identifierPlainPort = service.port();
    Library library;
    Song* song = library.line(1)[0];
    EXPECT_EQ(getCorvelle(song, "client", "1.0", false, 2), "");  // no identifier: nothing sent
    // 17 is 0x11, so the bytes run 00, 11, 22 and so on, each different from its neighbours, and a
    // swapped or lost one changes the text compared below.
    for (int i = 0; i < Song::puidSize; ++i) song->puid[i] = static_cast<uint8_t>(i * 17);
    song->flags |= songHasPUID;
    EXPECT_EQ(getCorvelle(song, "client", "1.0", false, 2), "accepted");
    // One request for two calls, which confirms that the first call, made without an identifier,
    // sent none.
    ASSERT_EQ(service.requests().size(), 1u);
    const std::string request = service.requests()[0];
    // rfind with position 0 can match only at the start, so this asks whether the request begins
    // with the text. The tests use it that way throughout.
    EXPECT_EQ(request.rfind("POST /yrd/1/track HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("cid=client&cvr=1.0&uid=" + song->getPUIDString() + "&rmd=2"), std::string::npos);
    // The length is sent in milliseconds: 215 seconds times 1000.
    EXPECT_NE(request.find("&dur=215000"), std::string::npos);
}

TEST(LinkedLibrary, AudioscrobblerQueuesPlaysAndFlushesThem) {
    // The handshake reply has to contain the server's own address, which is known only once the
    // server has its port. The handler therefore holds a reference, and the text is filled in
    // before the first request.
    std::string submitAt;
    StandIn endpoint([&submitAt](const std::string& request) {
        // The handshake answer is read line by line: status, challenge, the address to submit to,
        // and the seconds to wait between submissions. An interval of 0 lets the flush submit at
        // once.
        if (request.rfind("GET /?hs=true", 0) == 0)
            return http("UPTODATE\nchallenge-1\n" + submitAt + "\nINTERVAL 0\n");
        return http("OK\n");
    });
    submitAt = endpoint.base() + "/submit";
    scrobblerHost = "127.0.0.1";
    scrobblerPort = endpoint.port();
    // Cleared first, since the setting belongs to the process and an earlier test might have left
    // a name in it.
    audioScrobblerUser = "";
    Library library;
    Song* song = library.line(1)[0];
    EXPECT_EQ(logAudioScrobbler(*song), 0);  // no user: nothing queued
    audioScrobblerUser = "listener";
    setAudioScrobblerPassword("secret");
    EXPECT_EQ(logAudioScrobbler(*song), 1);
    // Does both steps: the handshake, then the submission to the address the handshake named. The
    // two requests are checked below in that order.
    flushAudioScrobbler();
    EXPECT_TRUE(asEntries.empty());
    EXPECT_TRUE(scrobblerHandshaken);
    const std::vector<std::string> requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("&u=listener HTTP/1.1\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[1].rfind("POST /submit HTTP/1.1\r\n", 0), 0u) << requests[1];
    // The blank line in the searched text ties the fields to the start of the body, so finding
    // them in the request line would not be enough.
    EXPECT_NE(requests[1].find("\r\n\r\nu=listener&s="), std::string::npos);
    EXPECT_NE(requests[1].find("&t[0]=s0"), std::string::npos);
}

TEST(LinkedLibrary, PlaylistsArePostedAndFetched) {
    StandIn service([](const std::string& request) {
        // One server plays the playlist service and the posting destination. A request that names
        // neither of these two methods is taken as a post and gets the claim address.
        if (request.find("method=getToken") != std::string::npos)
            return http("<rsp><result status=\"success\"/><token value=\"tok-1\"/></rsp>");
        if (request.find("method=getPlaylist") != std::string::npos)
            return http("<rsp><playlist><title>Found</title></playlist></rsp>");
        return http("<rsp><result status=\"success\"/><authurl>http://claim.example/7</authurl></rsp>");
    });
    Library library;
    std::vector<Song*> songs = library.line(2);

    // The link is taken apart: host, port and path address the request, while the part after the
    // question mark is not sent in the request line but opens the POST body, as the check of
    // requests[0] shows.
    PlaylistDestination destination(L"Here", service.base() + "/post?kind=xspf&doc=");
    EXPECT_EQ(destination.port, service.port());
    EXPECT_EQ(destination.path, "/post");
    std::string claim;
    ASSERT_TRUE(postPlaylist(&destination, songs, claim, "Evening", "Two songs"));
    EXPECT_EQ(claim, "http://claim.example/7");

    fiqlHost = "127.0.0.1";
    fiqlPort = service.port();
    ASSERT_TRUE(getToken());
    EXPECT_EQ(fiqlToken, "tok-1");
    std::string xspf;
    ASSERT_TRUE(getFIQLPlaylist("7", true, xspf));
    EXPECT_NE(xspf.find("<title>Found</title>"), std::string::npos);
    // Emptied so that the second check cannot pass on the address the first post left behind.
    claim.clear();
    ASSERT_TRUE(postToFIQL(songs, claim, "Evening", "Two songs"));
    EXPECT_EQ(claim, "http://claim.example/7");

    const std::vector<std::string> requests = service.requests();
    // Four calls make five requests, so one of the calls sends two. The first post is at index 0
    // and the one to FIQL comes last, at index 4.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].rfind("POST /post HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("\r\n\r\nkind=xspf&doc="), std::string::npos);
    EXPECT_NE(requests[4].find("method=postPlaylist&type=xspf&playlist="), std::string::npos);
}

TEST(LinkedLibrary, SearchEnginesAreInstalledOnce) {
    // The input marked user takes the words searched for and the other one is sent with its fixed
    // value, which gives q=blue&from=qw in the address below.
    const std::string plugin =
        "<search name=\"Finder\" description=\"Finds\" action=\"http://find.example/s\" method=\"GET\">"
        "<input name=\"q\" user><input name=\"from\" value=\"qw\"></search>";
    ASSERT_TRUE(addMycroftSearchEngine(plugin, nullptr, 0));
    // searchEngines belongs to the process, so this count assumes that no earlier test installed
    // an engine.
    ASSERT_EQ(searchEngines.size(), 1u);
    const std::wstring url = searchEngines[0]->getURL(L"blue");
    EXPECT_EQ(url, L"http://find.example/s?q=blue&from=qw");
    // The comparison is against the installed engines, so an installed one is a duplicate of
    // itself.
    EXPECT_TRUE(isDuplicate(*searchEngines[0]));

    ScratchFolder folder;
    writeText(folder.file("finder.src"), plugin);
    // Starts at -1 so that the 0 expected after a success proves the call wrote it.
    int error = -1;
    // The same plugin again, now from a file. That counts as success with no error, but the list
    // stays at one engine.
    EXPECT_TRUE(addSearchEngine(std::wstring(folder.path.begin(), folder.path.end()) + L"/finder.src", L"", error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(searchEngines.size(), 1u);
    EXPECT_FALSE(addSearchEngine(L"/nonexistent/plugin.src", L"", error));
    EXPECT_EQ(error, 1);
}

TEST(LinkedLibrary, FeedsAreSubscribedScannedAndDownloaded) {
    // Filled in after the server has its port, because the feed's links point back to the server.
    // The handler reads it by reference, and no request comes before it is set.
    std::string feedText;
    StandIn site([&feedText](const std::string& request) {
        if (request.rfind("GET /feed.xml", 0) == 0) return http(feedText);
        return http("episode bytes");
    });
    feedText = "<rss><channel><item><title>One</title><link>" + site.base() +
               "/one.mp3</link></item><item><title>Two</title><link>" + site.base() + "/two.mp3</link></item>"
               "</channel></rss>";
    // The feed and its episodes are on a loopback address. The last line of the test sets this
    // process-wide switch to false again for the tests that follow.
    allowPrivateLinks = true;
    Library library;
    const std::wstring feedUrl = L"http://127.0.0.1:" + std::to_wstring(site.port()) + L"/feed.xml";
    ASSERT_TRUE(subscribe(library.engine, feedUrl));
    // Subscribing to the same address twice is refused, and the list keeps its single feed.
    EXPECT_FALSE(subscribe(library.engine, feedUrl));
    ASSERT_EQ(library.engine.feedSubscriptions.size(), 1u);
    Feed& feed = *library.engine.feedSubscriptions[0];

    // The caller owns the parsed tree. It has one child per item of the feed.
    std::unique_ptr<TinyNode> tree(parseFeed(feedText));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->children.size(), 2u);

    // This direct scan accounts for the first of the two requests for /feed.xml that are expected
    // at the end; the queued scan makes the second.
    ASSERT_TRUE(scanFeed(library.engine, feed, feed.url, isDownloadManagerInterrupted, nullptr));
    // One key per item is what lets a later scan recognise the items. A 20-byte digest takes seven
    // Base64 groups of four characters, so 28 characters.
    EXPECT_EQ(feed.seenKeys.size(), 2u);
    // A key is the base64 of a 20-byte digest, one per item.
    EXPECT_EQ(feed.seenKeys[0].size(), 28u);
    EXPECT_NE(feed.seenKeys[0], feed.seenKeys[1]);

    // The worker runs the two downloads and a queued scan that finds nothing new.
    queueFeedScans(library.engine, true);
    ASSERT_EQ(initializeDownloadManager(), 1);
    // Four requests are due: the feed by the direct scan, the feed again by the queued scan, and
    // the two episodes.
    EXPECT_TRUE(site.waitFor(4));
    // Stopping only asks the worker to end. The loop after it waits until it really has, because
    // the worker uses the library and the server, which are destroyed when the test returns.
    stopDownloadManager();
    while (areDownloadsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> paths;
    for (const std::string& request : site.requests()) paths.push_back(request.substr(0, request.find(" HTTP")));
    // Sorted because the order in which the worker takes the two downloads and the scan is not
    // what is tested.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /feed.xml", "GET /feed.xml", "GET /one.mp3", "GET /two.mp3"}));
    EXPECT_EQ(feed.failures, 0);
    EXPECT_GT(feed.lastSuccess, 0);
    allowPrivateLinks = false;
}

TEST(LinkedLibrary, TheCatalogueIsSearchedAndLookedUp) {
    // 70 bytes of 1 make 35 values of 16 bits, each 0x0101. Both bytes are equal, so the value
    // checked below does not depend on the byte order.
    const std::string values = base64(std::string(70, '\x01'));
    StandIn catalogue([&values](const std::string& request) {
        // A search carries q= and a lookup carries id=. Only the artist search finds something;
        // the searches for albums and songs fall through to the empty reply at the end.
        if (request.find("index=artists&q=") != std::string::npos)
            return http("<artists total=\"1\"><artist id=\"a1\" name=\"Nina Vale\" pop=\"9\">"
                        "<song id=\"s1\" name=\"Tide\" data=\"" + values + "\"/></artist></artists>");
        if (request.find("index=artists&id=a1") != std::string::npos)
            return http("<artist name=\"Nina Vale\"><song name=\"Tide\" data=\"" + values + "\"/></artist>");
        return http("<none total=\"0\"/>");
    });
    kbxHost = "127.0.0.1";
    kbxPort = catalogue.port();
    // Spaces and tabs around and between the words are dropped, and the words are joined by AND,
    // so that a match needs each of them.
    EXPECT_EQ(convertSearchText("  nina \t vale "), "nina AND vale");

    std::vector<KBXData*> found;
    ASSERT_TRUE(getKBXMatches("nina vale", found, nullptr, nullptr));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->name, "Nina Vale");
    EXPECT_EQ(found[0]->popularity, 9);
    ASSERT_EQ(found[0]->data.size(), 1u);
    EXPECT_EQ(found[0]->data[0]->values[0], 0x0101);
    EXPECT_EQ(catalogue.requests().size(), 3u);  // artists, albums, songs
    EXPECT_NE(catalogue.requests()[0].find("GET /kbx.jsp?cvr=20&cid=" + kbxClientId + "&index=artists&q=nina+AND+vale"),
              std::string::npos)
        << catalogue.requests()[0];

    std::vector<KBXData*> info;
    // The entry found by the search supplies the id for this lookup, so the search has to come
    // first.
    ASSERT_TRUE(getKBXInfo(*found[0], info));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]->name, "Nina Vale");
    EXPECT_EQ(info[0]->data.size(), 1u);
    // The results are handed to these two objects at the end, and the test frees none of them
    // itself.
    KBXOptions owner(found);
    KBXOptions more(info);
}

TEST(LinkedLibrary, AnITunesLibraryUpdatesPlays) {
    Library library;
    std::vector<Song*> songs = library.line(2);
    ScratchFolder folder;
    // The first track's location is the path Library gives to s1, so it is matched by file. The
    // second lies in a folder the library does not have.
    const std::string xml =
        "<plist><dict><key>Tracks</key><dict>"
        "<key>1</key><dict><key>Name</key><string>s1</string><key>Location</key>"
        "<string>file://localhost/music/s1.mp3</string><key>Play Count</key><integer>7</integer>"
        "<key>Rating</key><integer>80</integer><key>Play Date UTC</key><date>2005-03-14T21:13:52Z</date></dict>"
        "<key>2</key><dict><key>Location</key><string>file://localhost/elsewhere/x.mp3</string></dict>"
        "</dict></dict></plist>";
    writeText(folder.file("iTunes Music Library.xml"), xml);
    // All start at -1, so an expected 0 or 1 shows that the call wrote the counter.
    int added = -1, ratings = -1, playCounts = -1, playDates = -1;
    const std::string path = folder.file("iTunes Music Library.xml");
    EXPECT_EQ(syncWithITunesDatabase(&library.engine, std::wstring(path.begin(), path.end()), false, added, ratings,
                                     playCounts, playDates, nullptr),
              1);
    // The unknown second track is not added, since the argument before the counters is false. The
    // one matched song explains the three counts of 1 below.
    EXPECT_EQ(added, 0);
    EXPECT_EQ(ratings, 1);
    EXPECT_EQ(playCounts, 1);
    EXPECT_EQ(playDates, 1);
    EXPECT_EQ(syncWithITunesDatabase(&library.engine, L"/nonexistent.xml", false, added, ratings, playCounts,
                                     playDates, nullptr),
              0);

    std::tm when{};
    // tm counts years from 1900 and months from 0: 105 is 2005 and month 2 is March.
    when.tm_year = 105;
    when.tm_mon = 2;
    when.tm_mday = 14;
    when.tm_hour = 21;
    when.tm_min = 13;
    when.tm_sec = 52;
    when.tm_isdst = 0;
    EXPECT_EQ(parseDate("2005-03-14T21:13:52Z"), static_cast<int64_t>(std::mktime(&when)));
    // Only the percent escape is undone. The plus sign stays as it is, because in a file location
    // it is an ordinary character and not a space.
    EXPECT_EQ(PartialURLDecode("a%20b+c"), "a b+c");
    // The two UTF-8 bytes C3 A9 become the one wide character U+00E9.
    EXPECT_EQ(expandFromITunes("caf\xc3\xa9"), L"caf\u00e9");
    const std::string track = "<key>Name</key><string>Tide</string>";
    // The track is given as a range of pointers into text that the caller keeps, and the returned
    // importer belongs to the caller.
    std::unique_ptr<StaticImporter> importer(parseITunesTrack(track.data(), track.data() + track.size()));
    EXPECT_NE(importer, nullptr);
    // Start and end are equal, so the range is empty and there is no track to build, whatever the
    // text holds.
    EXPECT_EQ(parseITunesTrack(xml.data(), xml.data()), nullptr);
}

TEST(LinkedLibrary, AcceptedTagFixesAreLoggedAndCanBeUndone) {
    ScratchFolder folder;
    Library library;
    Song* song = library.line(1)[0];
    // The log identifies the song by this number, so it has to equal the row's songNumber for the
    // history to be found again.
    song->serviceId = 42;
    std::vector<AutoTagsTableRow*> undo;
    // An empty path means that there is no log, and the first append must then return false
    // instead of writing somewhere.
    autofixUndoLog.clear();
    AutoTagsTableRow row;
    row.songNumber = 42;
    row.field = 3;
    row.oldValue = L"s0";
    row.newValue = L"S Zero";
    row.selected = true;
    EXPECT_FALSE(appendToChangeLog({&row}));  // no log path
    autofixUndoLog = std::wstring(folder.path.begin(), folder.path.end()) + L"/changes.log";
    ASSERT_TRUE(appendToChangeLog({&row}));
    setTitle(song, L"S Zero");  // the fix applied
    // The history is offered in reverse: the logged change went from "s0" to "S Zero", so the
    // proposal that undoes it has "s0" as its new value.
    ASSERT_TRUE(getUndoHistory(song, undo));
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0]->getField(), 3);
    EXPECT_EQ(undo[0]->getNewValue(), L"s0");
    // The caller owns the proposals that getUndoHistory returns.
    for (AutoTagsTableRow* proposal : undo) delete proposal;
    autofixUndoLog.clear();
}

TEST(LinkedLibrary, TheGraphModelLaysOutAndAnimates) {
    Library library;
    std::vector<Song*> songs = library.line(4);
    // Makes a fresh set of nodes on each call. Nodes given to a Graph are left to it, while the
    // loose set further down is deleted by the test.
    auto nodesOf = [&songs] {
        std::vector<GraphNode*> nodes;
        for (Song* song : songs) nodes.push_back(new GraphNode(song, GraphNode::songType));
        return nodes;
    };
    std::vector<GraphNode*> first = nodesOf();
    Graph from(first, &library.engine, nullptr, nullptr, nullptr);
    ASSERT_EQ(from.size(), 4);
    EXPECT_EQ(from.getNode(2)->getName(), L"s2");
    from.layout = new CircleLayout();
    from.doLayout(400, 300);
    for (int i = 0; i < from.size(); ++i) {
        // Starts outside the area, so a position that was never written would fail the bounds
        // check.
        int x = -1, y = -1;
        from.getPosition(i, x, y);
        EXPECT_TRUE(x >= 0 && x <= 400 && y >= 0 && y <= 300) << x << "," << y;
    }
    int x0, y0, x1, y1;
    from.getPosition(0, x0, y0);
    from.getPosition(1, x1, y1);
    EXPECT_TRUE(x0 != x1 || y0 != y1);

    std::vector<GraphNode*> second = nodesOf();
    Graph to(second, &library.engine, nullptr, nullptr, nullptr);
    to.layout = new SearchLayout(2);
    to.doLayout(400, 300);
    std::unique_ptr<GraphAnimation> animation(remixTransition(&from, &to, 400, 300));
    ASSERT_NE(animation, nullptr);
    // Both graphs show the same four songs, yet the animation counts 4 + 4 columns.
    EXPECT_EQ(animation->size(), 8);
    std::unique_ptr<GraphAnimation> expanding(expandTransition(&from, &to, 400, 300, true, songs[0]));
    EXPECT_NE(expanding, nullptr);
    // The animation's primitives fill one column in every frame; a straight
    // move of 50 frames stops one step short of its end.
    GraphAnimation frames50(&from, &to, 50);
    // Column 0 travels from 0 to 100 in x over 50 frames, two units per frame. In the last frame,
    // number 49, it is at 49 * 100 / 50 = 98, as checked below.
    frames50.explode(0, 0, 0, 100, 0);
    frames50.doNotMove(1, 7, 9);
    frames50.move(2, 3, 40, 60, 400, 300);
    frames50.frame = 49;
    int x = -1, y = -1;
    frames50.getPosition(0, x, y);
    EXPECT_EQ(x, 98);
    EXPECT_EQ(y, 0);
    frames50.getPosition(1, x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
    // The second column given to move stays out of sight in the last frame, shown by negative
    // coordinates.
    frames50.getPosition(3, x, y);
    EXPECT_TRUE(x < 0 && y < 0) << x << "," << y;
    frames50.frame = 0;
    // A column that moves out has to be outside the 400 by 300 area in the last frame, and one
    // that moves in has to be outside it in the first. The frame number is switched between the
    // checks for that.
    frames50.moveOut(4, 400, 300);
    frames50.moveIn(5, 200, 150, 400, 300);
    frames50.getPosition(5, x, y);
    EXPECT_TRUE(x < 0 || x > 400 || y < 0 || y > 300) << x << "," << y;
    frames50.frame = 49;
    frames50.getPosition(4, x, y);
    EXPECT_TRUE(x < 0 || x > 400 || y < 0 || y > 300) << x << "," << y;
    from.nodeClicked(from.getNode(0));  // no listener: no one to tell

    ConstrainedLayout constrained(3);
    // A distance is set for a pair regardless of order: set as (2, 0), it is read back as (0, 2).
    // A node's distance to itself is 0.
    constrained.set(2, 0, 5);
    EXPECT_EQ(constrained.distance(0, 2), 5);
    EXPECT_EQ(constrained.distance(1, 1), 0);
    // Node 0 is the reference every score is measured from.
    ConstrainedLayout measured(from.size());
    measured.set(0, 1, 5);
    EXPECT_FALSE(std::isfinite(measured.score(&from, 0)));
    EXPECT_TRUE(std::isfinite(measured.score(&from, 1, 3, 4)));
    // The upper bound is excluded, so getRandom(5) yields 0 to 4. Twenty draws make a value out of
    // range likely to show.
    for (int i = 0; i < 20; ++i) {
        const int drawn = getRandom(5);
        EXPECT_TRUE(drawn >= 0 && drawn < 5) << drawn;
    }
    std::vector<GraphNode*> loose = nodesOf();
    circleLayout(loose, 200, 200);
    for (GraphNode* node : loose) {
        EXPECT_TRUE(node->x >= 0 && node->x <= 200);
        delete node;
    }
    // These two move the nodes in place. They are only run here, with no expectation about where
    // the nodes end up.
    disperse(&from, 400, 300);
    expandLayout(&from, 400, 300);
}

TEST(LinkedLibrary, ASongsFileIsRenamedByAPattern) {
    ScratchFolder folder;
    Library library;
    const std::wstring wideFolder(folder.path.begin(), folder.path.end());
    // The song's folder is the scratch folder, because the rename works on a real file there. The
    // file written next has the name that add derives from the title.
    Song* song = library.add(wideFolder, L"take", 1);
    writeText(folder.file("take.mp3"), "audio");
    // Each % word is replaced by the song's own data: %artist gives "Artist take", %name gives
    // "take" and %ext gives "mp3".
    ASSERT_TRUE(renameFile(&library.engine, song, "%artist - %name.%ext"));
    EXPECT_EQ(narrow(song->getFull()), folder.file("Artist take - take.mp3"));
    EXPECT_TRUE(fs::exists(folder.file("Artist take - take.mp3")));
    EXPECT_FALSE(fs::exists(folder.file("take.mp3")));
    // The library has to know the song by its new path as well; a rename on disk alone would make
    // this lookup fail.
    EXPECT_EQ(library.engine.getSong(song->getFull()), song);
}

namespace {

// Stream types of the program's own, beside the library's: what the library
// exports of DataInput and DataOutput is enough to derive from them.
class ProgramOutput : public DataOutput {
public:
    // The one member a derived output has to supply. The base class builds its numbers and texts
    // on it, so collecting the bytes here captures whole records.
    void put(unsigned char byte) override { bytes += static_cast<char>(byte); }
    std::string bytes;
};

class ProgramInput : public DataInput {
public:
    explicit ProgramInput(std::string bytes) : bytes(std::move(bytes)) {}
    int read(unsigned char* buffer, unsigned int count) override {
        // Limited to what is left, so at never passes the end and remaining() never goes below 0.
        const size_t moved = std::min<size_t>(count, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, moved);
        at += moved;
        // A short read still delivers the bytes there are, but marks the stream as failed. Tests
        // look at that mark after reading a record.
        if (moved < count) setFailed("Too few bytes");
        return static_cast<int>(moved);
    }
    int64_t remaining() const override { return static_cast<int64_t>(bytes.size() - at); }

private:
    std::string bytes;
    size_t at = 0;
};

// Where a song record's positions lead when the program reads one itself:
// objects of its own, whatever the position.
class ProgramLinks : public SongRecordLinks {
public:
    explicit ProgramLinks(const Engine& engine) : engine(engine) {}
    // Writing asks the real engine for its positions, so a song written through these links has
    // the same bytes as one written through the engine.
    int indexOf(const Artist* artist) const override { return engine.indexOf(artist); }
    int indexOf(const Album* album) const override { return engine.indexOf(album); }
    void writeLyrics(DataOutput&, const SongLyrics*, std::map<std::wstring, int>&) const override {}
    // Reading ignores the position and hands out the objects below, so a test can tell by address
    // that the links were asked.
    Genre* getSerializedGenre(int) override { return &genre; }
    Artist* getSerializedArtist(int) override { return &artist; }
    Album* getSerializedAlbum(int) override { return &album; }
    Genre* createGenre(const wchar_t*, void*) override { return &genre; }
    Artist* createArtist(const wchar_t*, void*) override { return &artist; }
    Album* createAlbum(const wchar_t*, Song*, void*) override { return &album; }
    SongLyrics* readLyrics(DataInput&, std::vector<const wchar_t*>&) override { return nullptr; }

    // Held by reference: the engine must outlive the links.
    const Engine& engine;
    Genre genre{1};
    Artist artist;
    Album album;
};

// A reader over what a library stream wrote.
BufferDataInput inputOf(const BufferDataOutput& out) { return BufferDataInput(out.getStart(), out.getLength()); }

// The cached strings a reader collects, each a new[] text it hands over.
struct StringTable {
    StringTable() = default;
    // Not copyable, since two tables with the same pointers would delete each text twice.
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;
    ~StringTable() {
        for (const wchar_t* text : texts) delete[] text;
    }
    std::vector<const wchar_t*> texts;
};

}  // namespace

// Every exported operation that takes a stream, called with streams the
// program makes itself: the library's stream classes and one derived here.
TEST(LinkedLibrary, RecordsTravelThroughStreamsTheProgramMakes) {
    {
        Feed feed;
        feed.initialize(L"http://feeds.example/a.xml", 77);
        feed.text1 = L"first";
        feed.failures = 2;
        // True because the key is new to this feed. It then has to come back in seenKeys after
        // reading.
        ASSERT_TRUE(feed.useKey("key-one"));
        ProgramOutput out;
        feed.writeExternal(out, thisEngineVersion);
        // The bytes pass through both stream types defined here, so this record uses none of the
        // library's own buffers.
        ProgramInput in(out.bytes);
        Feed read;
        read.readExternal(in);
        EXPECT_FALSE(in.failed) << in.failMessage;
        EXPECT_EQ(read.url, feed.url);
        EXPECT_EQ(read.text1, L"first");
        EXPECT_EQ(read.failures, 2);
        EXPECT_EQ(read.seenKeys, std::vector<std::string>{"key-one"});
    }
    {
        SearchEngine engine;
        engine.name = L"Finder";
        engine.action = L"http://find.example/s";
        engine.queryParameter = L"q";
        engine.icon = {1, 2, 3};
        BufferDataOutput out;
        engine.writeExternal(out);
        BufferDataInput in = inputOf(out);
        SearchEngine read;
        read.readExternal(in);
        EXPECT_FALSE(in.failed) << in.failMessage;
        EXPECT_EQ(read.getURL(L"blue"), L"http://find.example/s?q=blue");
        EXPECT_EQ(read.icon, engine.icon);
    }
    {
        MusicSource source(L"Radio", 12, true);
        BufferDataOutput out;
        source.writeExternal(out);
        BufferDataInput in = inputOf(out);
        MusicSource read;
        read.readExternal(in);
        EXPECT_EQ(read.name, L"Radio");
        EXPECT_EQ(read.key, 12);
        EXPECT_TRUE(read.flag);
    }
    {
        AutoTagsTableRow row;
        row.field = 3;
        row.oldValue = L"old title";
        row.newValue = L"New Title";
        // Writer and reader each keep track of the strings in the stream, the writer in this map
        // and the reader in a StringTable. Both start empty for a new stream, or their entries
        // would not correspond.
        std::map<std::wstring, int> written;
        BufferDataOutput out;
        row.writeExternal(out, written);
        StringTable table;
        BufferDataInput in = inputOf(out);
        AutoTagsTableRow read;
        read.readExternal(in, writtenCacheVersion, table.texts);
        EXPECT_EQ(read.getField(), 3);
        EXPECT_EQ(read.getOldValue(), L"old title");
        EXPECT_EQ(read.getNewValue(), L"New Title");
    }
    {
        // A download and the queue it joins, for a library of its own name.
        const std::wstring library = L"/linked/streams.qwlib";
        DownloadURL download("http://127.0.0.1:9/episode.mp3", "Episode", 4, 5);
        BufferDataOutput record;
        // writeOn puts enough in front for readFrom to make an object of the right class.
        // writeExternal, used further down, writes the fields alone, and the reader must already
        // know the class.
        ASSERT_TRUE(download.writeOn(record, writtenCacheVersion));
        BufferDataInput recordIn = inputOf(record);
        std::unique_ptr<DownloadAction> again(DownloadAction::readFrom(recordIn));
        auto* url = dynamic_cast<DownloadURL*>(again.get());
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(url->url, download.url);
        EXPECT_EQ(url->priority, 4);
        BufferDataOutput plain;
        download.writeExternal(plain, writtenCacheVersion);
        BufferDataInput plainIn = inputOf(plain);
        DownloadURL read;
        read.readExternal(plainIn);
        EXPECT_EQ(read.title, "Episode");
        EXPECT_EQ(read.feedId, 5);

        // Queued under a library name of its own, so that the queue written next contains just
        // this entry.
        scheduleDownload(L"http://127.0.0.1:9/queued.mp3", L"Queued", 3, 0, library);
        ProgramOutput queue;
        writeDownloadQueue(queue, writtenCacheVersion, library);
        ProgramInput queueIn(queue.bytes);
        std::vector<DownloadAction*> actions;
        readDownloadQueue(queueIn, actions);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(dynamic_cast<DownloadURL*>(actions[0])->url, "http://127.0.0.1:9/queued.mp3");
        // Actions read into a list belong to the caller.
        for (DownloadAction* action : actions) delete action;
        // Read into the queue itself, the action belongs to no library yet:
        // the next library saved takes it with its own.
        ProgramInput scheduled(queue.bytes);
        readDownloadQueue(scheduled);
        ProgramOutput after;
        writeDownloadQueue(after, writtenCacheVersion, library);
        // Drops the first five bytes and keeps the single record. The expected text below starts
        // with a byte 1 and a four-byte count of 2, then the record twice: the entry already
        // queued and the one read in. The explicit length of 5 is needed because the literal
        // contains zero bytes.
        const std::string saved = queue.bytes.substr(5);
        EXPECT_EQ(after.bytes, std::string("\x01\0\0\0\x02", 5) + saved + saved);
    }

    // A library, whole and song by song, and a stored mix of it.
    Library library;
    std::vector<Song*> songs = library.line(3);
    {
        ProgramOutput out;
        logSong(out, songs[1]);
        EXPECT_FALSE(out.bytes.empty());
    }
    {
        // Writing does not take the value over, so the test deletes it. Reading returns a new one
        // that the caller owns as well.
        auto* gain = new double(-6.5);
        BufferDataOutput out;
        songs[0]->writeCustomField(out, SongCustomField::trackGain, gain, nullptr);
        BufferDataInput in = inputOf(out);
        std::unique_ptr<double> read(
            static_cast<double*>(songs[0]->readCustomField(in, SongCustomField::trackGain, nullptr)));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(*read, -6.5);
        delete gain;
    }
    {
        // Through the engine's positions, and through links of the program's own.
        std::map<std::wstring, int> written;
        BufferDataOutput byEngine;
        songs[2]->writeExternal(byEngine, library.engine, written);
        ProgramLinks links(library.engine);
        ProgramOutput byLinks;
        // A map of its own, so that the second writing starts in the same state as the first. The
        // comparison of bytes below would mean nothing otherwise.
        std::map<std::wstring, int> writtenByLinks;
        songs[2]->writeExternal(byLinks, links, writtenByLinks);
        EXPECT_EQ(byLinks.bytes, std::string(reinterpret_cast<const char*>(byEngine.getStart()), byEngine.getLength()));
        // Declared before the song and therefore destroyed after it, so the collected texts
        // outlast the object read with them.
        StringTable table;
        BufferDataInput in = inputOf(byEngine);
        Song read;
        read.readExternal(in, writtenCacheVersion, links, table.texts, nullptr);
        EXPECT_FALSE(in.failed) << in.failMessage;
        EXPECT_STREQ(read.title, L"s2");
        // The song is at position 2, hence the value 200.
        EXPECT_EQ(read.values[0], 200);
        EXPECT_EQ(read.album, &links.album);
        EXPECT_EQ(read.artist, &links.artist);
    }
    {
        BufferDataOutput out;
        ASSERT_TRUE(library.engine.writeOn(out, writtenCacheVersion));
        BufferDataInput in = inputOf(out);
        // writeOn starts with one version byte. It is taken off here, because readExternal expects
        // the version as an argument and the stream to stand behind it.
        const int version = in.readUnsignedByte();
        EXPECT_EQ(version, writtenCacheVersion);
        Engine copy(nullptr, false, false);
        copy.readExternal(in, version, false, nullptr);
        ASSERT_EQ(copy.songs.size(), 3u);
        EXPECT_STREQ(copy.songs[1]->title, L"s1");
        ProgramOutput contents;
        copy.writeExternal(contents, version);
        // The copy written again must match byte for byte what it was read from. writeExternal
        // leaves out the version byte, so the comparison skips the first byte and is one shorter.
        EXPECT_EQ(contents.bytes, std::string(reinterpret_cast<const char*>(out.getStart()) + 1, out.getLength() - 1));
    }
    {
        BySongs stored;
        stored.seeds = {songs[0]};
        stored.style = 2;
        BufferDataOutput out;
        stored.writeExternal(out, &library.engine);
        BufferDataInput in = inputOf(out);
        BySongs read;
        read.readExternal(in);
        EXPECT_FALSE(in.failed) << in.failMessage;
        EXPECT_EQ(read.style, 2);
        // Starts again at the beginning of the same buffer, since the first reader has used its
        // input up. readFrom makes the mix itself and gives it to the caller.
        BufferDataInput again = inputOf(out);
        std::unique_ptr<BySongs> made(BySongs::readFrom(again));
        EXPECT_NE(made, nullptr);
    }
}

// The custom fields of every kind of object that has them, read and written
// through the exported classes: their bases' members are the library's too.
TEST(LinkedLibrary, CustomFieldsOfEveryObjectAreReadAndWritten) {
    Library library;
    Song* song = library.line(1)[0];
    SongFilter filter(0);
    // Each holder is reached through the common base class, so the loop runs the same steps on all
    // five kinds of object.
    const struct Holder {
        const char* name;
        CustomFieldContainer* fields;
    } holders[] = {{"song", song},           {"album", song->album}, {"artist", song->artist},
                   {"engine", &library.engine}, {"filter", &filter}};
    for (const Holder& holder : holders) {
        CustomFieldContainer& fields = *holder.fields;
        // A number that was never set reads as 0, the same as one that was set to 0.
        EXPECT_EQ(fields.getIntField(42), 0) << holder.name;
        ASSERT_TRUE(fields.setIntField(42, -42)) << holder.name;
        EXPECT_EQ(fields.getIntField(42), -42) << holder.name;
        // Text fields own a new[] copy, which the holder frees.
        auto* text = new wchar_t[6];
        // Six characters: the five letters and the closing zero.
        std::wmemcpy(text, L"Field", 6);
        ASSERT_TRUE(fields.setCustomField(150, text)) << holder.name;
        // The pointer is compared, not the text: the container keeps the very array it was given,
        // so the caller must neither free nor reuse it.
        EXPECT_EQ(fields.getCustomField(150), text) << holder.name;
        fields.clearCustomField(42);
        EXPECT_EQ(fields.getCustomField(42), nullptr) << holder.name;
        // Only the text is left after the int was cleared. The count also shows that the holder
        // had no custom field before the test.
        EXPECT_EQ(fields.getCustomFieldCount(), 1) << holder.name;
    }
    // The same members, called on the classes themselves.
    EXPECT_EQ(song->getIntField(42), 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(song->getCustomField(150)), L"Field");
    EXPECT_STREQ(static_cast<const wchar_t*>(library.engine.getCustomField(150)), L"Field");
}

// A mix by several seeds with their profiles, as a program builds it from a
// stored mix: the closest seed is the song itself.
TEST(LinkedLibrary, AProfileDistanceTakesTheSeedsOfAStoredMix) {
    Library library;
    std::vector<Song*> songs = library.line(10);
    BySongs stored;
    stored.seeds = {songs[2], songs[7]};
    MultiSongDistanceWithProfile distance(3);
    stored.update(distance);
    ASSERT_EQ(distance.seeds.size(), 2u);
    EXPECT_EQ(distance(songs[2]), 0);
    EXPECT_EQ(distance(songs[7]), 0);
    // The nearest seed decides. Song 3 is one step from seed 2, song 4 is two steps from it and
    // three from seed 7, so song 4 is farther.
    EXPECT_GT(distance(songs[4]), distance(songs[3]));
    // Both are two steps from seed 7, at 900 and 500 around 700, so the distances are equal on
    // either side of a seed.
    EXPECT_EQ(distance(songs[9]), distance(songs[5]));
    EXPECT_EQ(distance.debug(), "MultiSongDistanceWithProfile");
}

// The engine lock as Engine.h tells a program to take it: held here, another
// thread cannot have it until the guard's scope ends.
TEST(LinkedLibrary, TheEngineLockKeepsOtherThreadsOutWhileHeld) {
    auto tryFromAnotherThread = [] {
        // A real second thread is needed because the holder may take the lock again, so trying
        // from this thread would succeed. get() waits, so the attempt is over when the helper
        // returns.
        return std::async(std::launch::async, [] {
            bool got = innerLock.tryLock();
            // Given back by the same thread that took it, before that thread ends.
            if (got) innerLock.unlock();
            return got;
        }).get();
    };
    {
        LockOn held(innerLock, 1, 0);
        EXPECT_FALSE(tryFromAnotherThread());
        LockOn again(innerLock, 2, 0);  // the holder may take it again
        EXPECT_TRUE(again.isHeld());
    }
    // Both guards ended with the scope. Had only one of the two holds been released, the other
    // thread would still be kept out.
    EXPECT_TRUE(tryFromAnotherThread());
    // A program's own locks work the same way.
    Lock mine;
    {
        SharedLockOn reading(mine, 3);
        EXPECT_TRUE(mine.sharedByThisThread());
        // Suspends the share that this thread holds. It is declared after reading and so ends
        // before it.
        SharedLockLetGo gap(mine);
        EXPECT_FALSE(mine.sharedByThisThread());
    }
    EXPECT_TRUE(mine.tryLock());
    mine.unlock();
}

// The lock's own members, as Engine.h offers them to a program that holds
// the library itself: lock/unlock and lockShared/unlockShared, each pair
// keeping a writer out while held, readers beside each other.
TEST(LinkedLibrary, TheEngineLockIsTakenAndLetGoByItsOwnMembers) {
    // With alone it tries for the lock without waiting; otherwise it takes a share, which waits
    // until it can be had.
    auto fromAnotherThread = [](bool alone) {
        return std::async(std::launch::async, [alone] {
            if (!alone) {
                innerLock.lockShared();
                const bool shared = innerLock.sharedByThisThread();
                innerLock.unlockShared();
                return shared;
            }
            bool got = innerLock.tryLock();
            if (got) innerLock.unlock();
            return got;
        }).get();
    };
    struct Case {
        bool alone;               // lock/unlock, or lockShared/unlockShared
        bool writerGetsIn;        // while held
        bool readerGetsIn;        // while held
    };
    // Held alone, the lock keeps writers and readers out. Held shared, it keeps writers out and
    // lets other readers in.
    const Case cases[] = {{true, false, false}, {false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alone ? "lock" : "lockShared");
        if (c.alone)
            innerLock.lock();
        else
            innerLock.lockShared();
        EXPECT_EQ(innerLock.ownedByThisThread(), c.alone);
        EXPECT_EQ(innerLock.sharedByThisThread(), !c.alone);
        EXPECT_EQ(fromAnotherThread(true), c.writerGetsIn);
        // Not asked while the lock is held alone: the other thread would wait in lockShared, and
        // this one would wait for its answer before unlocking, so neither could go on.
        if (!c.alone) {
            EXPECT_EQ(fromAnotherThread(false), c.readerGetsIn);
        }
        if (c.alone)
            innerLock.unlock();
        else
            innerLock.unlockShared();
        EXPECT_FALSE(innerLock.ownedByThisThread());
        EXPECT_FALSE(innerLock.sharedByThisThread());
        EXPECT_TRUE(fromAnotherThread(true));
    }
    // The refused attempts above must not leave a waiting writer counted.
    EXPECT_EQ(innerLock.writersWaiting(), 0);
}

#ifdef __SANITIZE_ADDRESS__
// The sanitizer runtime's count of live bytes (its header is not installed with GCC).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// What the process has allocated and not freed: the sanitizer's count in
// its builds, the C library's otherwise.
size_t bytesInUse() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    // mallinfo2 reports its counts as size_t, whereas the int fields of the older mallinfo
    // overflow in a large process. uordblks is the number of bytes handed out and not yet freed.
    return mallinfo2().uordblks;
#endif
}

}  // namespace

// A library opened and closed again and again leaves nothing behind: its
// songs, groups, playlists and packed values all go with it.
TEST(LinkedLibrary, ClosedLibrariesGiveBackTheirMemory) {
    ScratchFolder folder;
    const std::string cache = folder.file("big.qwlib");
    {
        // In a scope of its own, so that this first library is gone before anything is measured.
        Library library;
        library.line(200);
        library.engine.addPlaylist(L"/music/list.m3u", true, nullptr, nullptr);
        library.engine.setMapField(Engine::userFields, L"kept", L"value");
        ASSERT_TRUE(library.engine.save(std::wstring(cache.begin(), cache.end()).c_str()));
    }
    const std::wstring path(cache.begin(), cache.end());
    auto openAndClose = [&] {
        // Void on purpose, because the ASSERT macros return from the function they stand in. A
        // failure therefore ends this one round and not the whole test.
        Engine* engine = loadEngine(path.c_str(), false, false, nullptr, nullptr);
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->songs.size(), 200u);
        ASSERT_TRUE(closeEngine(engine, nullptr));
    };
    // Warms up first: whatever the library allocates once and keeps is in place before the first
    // measurement and does not count as growth.
    for (int round = 0; round < 5; ++round) openAndClose();
    const size_t settled = bytesInUse();
    for (int round = 0; round < 200; ++round) openAndClose();
    // One open holds far more than this; 200 kept ones would hold 200 times.
    const size_t after = bytesInUse();
    // 256 KB over 200 rounds allows about 1300 bytes per round, room for the allocator's own
    // variation but far less than a library of 200 songs needs.
    EXPECT_LT(after, settled + 256 * 1024) << "settled at " << settled;
    // Written to the test report, so the two figures can be compared between runs even when the
    // test passes. 205 is the 5 warm-up rounds plus the 200 measured ones.
    RecordProperty("bytesAfterFiveOpens", std::to_string(settled));
    RecordProperty("bytesAfter205Opens", std::to_string(after));
}

// A close that would lose or free what others hold is refused.
TEST(LinkedLibrary, AClosedLibraryIsRefusedWhileItCannotGo) {
    EXPECT_FALSE(closeEngine(nullptr, nullptr));
    // Shared: its last share frees it.
    auto shared = std::make_shared<Engine>(nullptr, false, false);
    // Freeing the engine here would make the shared pointer free it a second time at the end of
    // the test.
    EXPECT_FALSE(closeEngine(shared.get(), nullptr));
    // Changes that cannot be saved stay with the open library.
    ScratchFolder folder;
    auto* engine = new Engine(nullptr, false, false);
    // The folders in this path were never created, so saving to it has to fail.
    const std::string unwritable = folder.file("missing/folder/cache.qwlib");
    engine->setFile(std::wstring(unwritable.begin(), unwritable.end()).c_str());
    engine->setDirty(false);
    EXPECT_FALSE(closeEngine(engine, nullptr));
    EXPECT_TRUE(engine->isDirty());
    // Without a file there is nothing to save, so the close goes through. It also frees the
    // engine, which is why no delete follows.
    engine->setFile(nullptr);
    EXPECT_TRUE(closeEngine(engine, nullptr));
}

// A number a class keeps for a value of its own (a pointer, a text, a list)
// is refused by the typed operations of the base, and what was there stays.
TEST(LinkedLibrary, CustomFieldNumbersAClassKeepsAreRefusedByTheTypedOperations) {
    Library library;
    Song* song = library.line(1)[0];
    // The song owns its texts as new[] copies.
    auto* label = new wchar_t[6];
    std::wmemcpy(label, L"Label", 6);
    song->setCustomField(SongCustomField::publisher, label);
    UserPlaylist playlist;
    SongFilter filter(0);
    const struct Case {
        const char* name;
        CustomFieldContainer* fields;
        int number;
        bool map;  // refused as a map field, else as an int field
    } cases[] = {
        {"song role artist", song, SongCustomField::composer, false},
        {"song lyrics", song, SongCustomField::lyrics, false},
        {"song publisher", song, SongCustomField::publisher, false},
        {"song part of set", song, SongCustomField::partOfSet, false},
        {"song library", song, SongCustomField::engine, false},
        {"song digest as a map", song, SongCustomField::fileDigest, true},
        {"song text as a map", song, SongCustomField::publisher, true},
        {"artist related artists", song->artist, Artist::relatedArtistsField, true},
        {"artist library", song->artist, Artist::engineField, true},
        {"library layout", &library.engine, columnLayoutField, true},
        {"playlist options", &playlist, UserPlaylist::catalogueOptionsField, true},
        {"filter layout", &filter, columnLayoutField, true},
        {"album text range", song->album, 150, true},
    };
    for (const Case& c : cases) {
        // The value and the number of fields are noted first and compared afterwards: the pointer
        // shows that the value was left alone, the count that no entry was added.
        void* before = c.fields->getCustomField(c.number);
        const int count = c.fields->getCustomFieldCount();
        if (c.map) {
            EXPECT_FALSE(c.fields->setMapField(c.number, L"key", L"value")) << c.name;
            EXPECT_EQ(c.fields->getMapField(c.number), nullptr) << c.name;
            EXPECT_FALSE(c.fields->hasMapField(c.number)) << c.name;
        } else {
            EXPECT_FALSE(c.fields->setIntField(c.number, 99)) << c.name;
            // For a number that holds a pointer the int reading is 0, and not the pointer's bits
            // taken as a number.
            EXPECT_EQ(c.fields->getIntField(c.number), 0) << c.name;
        }
        EXPECT_EQ(c.fields->getCustomField(c.number), before) << c.name;
        EXPECT_EQ(c.fields->getCustomFieldCount(), count) << c.name;
    }
    EXPECT_STREQ(static_cast<const wchar_t*>(song->getCustomField(SongCustomField::publisher)), L"Label");
    // Their own map numbers and plain ints are taken.
    EXPECT_TRUE(song->artist->setMapField(Artist::userFields, L"mood", L"calm"));
    EXPECT_EQ(song->artist->getMapField(Artist::userFields, L"mood"), L"calm");
    EXPECT_TRUE(song->setMapField(SongCustomField::userFields, L"mood", L"calm"));
    EXPECT_TRUE(playlist.setMapField(UserPlaylist::userFields, L"mood", L"calm"));
    // The rating is a plain number, so the typed operation accepts it on the same song that
    // refused its pointer fields above.
    EXPECT_TRUE(song->setIntField(SongCustomField::rating, 4));
    EXPECT_EQ(song->getIntField(SongCustomField::rating), 4);
}

namespace {

// An MP3 of a few silent frames whose ID3v2.3 tag holds the lyrics.
void writeMp3WithLyrics(const std::string& path, const std::string& lyrics) {
    // An ID3v2.3 frame has a four-letter name, four size bytes, two flag bytes and then the body.
    // USLT is the frame for unsynchronised lyrics.
    std::string frame = "USLT";
    // The body opens with encoding 0 for Latin-1, the language "eng" and an empty description
    // closed by a zero. The length 5 is given because the literal starts with a zero byte.
    const std::string body = std::string("\0eng\0", 5) + lyrics;
    // Frame sizes in version 2.3 are plain 32-bit numbers with the high byte first, unlike the
    // size of the tag below.
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((body.size() >> shift) & 0xff);
    frame += std::string("\0\0", 2) + body;
    std::string tag = "ID3";
    // Version 3, revision 0 and no flags.
    tag += std::string("\3\0\0", 3);
    // The tag size uses seven bits per byte, so that no byte looks like the start of an MPEG
    // frame: 200 is 1 * 128 + 72 and is written as 00 00 01 48. It does not count the ten bytes of
    // the tag header.
    for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((frame.size() >> shift) & 0x7f);
    tag += frame;
    writeText(path, tag + embeddingtest::silentMpegFrames(20));
}

}  // namespace

// A program fills the lyrics index from its files' tags once it registered
// the file formats, and finds songs by their words.
TEST(LinkedLibrary, TheLyricsIndexFillsFromTagsAndFindsSongsByWords) {
    // Declared before the library, so the mixer is still there when the library is destroyed.
    QuillwaterMixer mixer;
    initializeMP3(&mixer);
    ScratchFolder folder;
    const std::wstring wideFolder(folder.path.begin(), folder.path.end());
    Library library;
    Song* rain = library.add(wideFolder, L"rain", 1);
    Song* sun = library.add(wideFolder, L"sun", 2);
    writeMp3WithLyrics(folder.file("rain.mp3"), "Falling rain on the quiet town");
    writeMp3WithLyrics(folder.file("sun.mp3"), "Morning sun over the quiet sea");
    // Set by hand, because Library builds its songs without reading the files.
    for (Song* song : {rain, sun}) song->flags |= songHasLyrics;

    // Creates the empty index; until updateLyrics has run there are no words in it.
    library.engine.setLyrics(true);
    ASSERT_NE(library.engine.lyrics, nullptr);
    library.engine.updateLyrics();
    std::vector<Song*> found;
    library.engine.lyrics->findSongs(found, L"rain town");
    EXPECT_EQ(found, std::vector<Song*>{rain});
    // Case does not matter. found still holds the previous result when it is passed in, and the
    // search replaces it, as the empty list for "nowhere" shows.
    library.engine.lyrics->findSongs(found, L"QUIET");
    // Both lists are sorted by address, so the comparison does not depend on the order in which
    // the index returns songs.
    std::sort(found.begin(), found.end());
    std::vector<Song*> both{rain, sun};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(found, both);
    library.engine.lyrics->findSongs(found, L"nowhere");
    EXPECT_TRUE(found.empty());
}

// A program adds files with the facts it supplies itself.
TEST(LinkedLibrary, AnImporterSuppliesTheFactsOfAnAddedFile) {
    QuillwaterMixer mixer;
    initializeMP3(&mixer);
    ScratchFolder folder;
    writeMp3WithLyrics(folder.file("given.mp3"), "words");
    Library library;
    StaticImporter importer;
    // The date comes from the importer and not from the clock, so the added song can be checked
    // against a fixed number.
    importer.dateAdded = 1000000000;
    importer.decoder.name = L"Given Title";
    const std::string file = folder.file("given.mp3");
    std::vector<Song*> touched;
    ASSERT_TRUE(MusicAdder(library.engine)
                    .addMusic(std::wstring(file.begin(), file.end()).c_str(), &touched, nullptr, nullptr, &importer,
                              nullptr));
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_EQ(touched[0]->dateAdded, 1000000000);
}

// The related-artist operations a program calls: the numbers around an
// artist, the clusters of related artists as playlists, and the service's
// name for a number.
TEST(LinkedLibrary, RelatedArtistsAreWalkedClusteredAndNamed) {
    // Only the request for an artist's name gets a real answer. It carries the number 30 and the
    // name that getNameFromServer returns at the end.
    LookupGateway gateway([](const std::string& className) {
        if (className != "music.cpp.server.ArtistIDRequest") return errorReply();
        Message reply;
        reply.utf("music.cpp.server.ArtistResponse").u8(3).i32(0).i32(0).i32(0).i32(1);
        return reply.i32(30).i32(1).u8(0).i32(0).i32(0).utf("Far Away Band").utf("");
    });
    Library library;
    std::vector<Song*> songs = library.line(3);
    const int32_t numbers[] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) songs[i]->artist->serviceId = numbers[i];
    // 10 knows 20, 20 knows 30: one group of three.
    songs[0]->artist->setCustomField(Artist::relatedArtistsField, new RelatedArtistIds{{20}});
    songs[1]->artist->setCustomField(Artist::relatedArtistsField, new RelatedArtistIds{{30}});

    std::vector<int32_t> near;
    getRelatedArtists(&library.engine, songs[0]->artist, 1, near);
    // One step from artist 10. The starting number itself is part of the result, and the second
    // step then adds 30.
    EXPECT_EQ(near, (std::vector<int32_t>{10, 20}));
    std::vector<int32_t> far;
    getRelatedArtists(&library.engine, songs[0]->artist, 2, far);
    EXPECT_EQ(far, (std::vector<int32_t>{10, 20, 30}));
    std::vector<Artist*> artists;
    // The form that collects Artist objects returns two for the same walk, one fewer than the form
    // for numbers, whose list includes the starting artist.
    getRelatedArtists(&library.engine, songs[0]->artist, 2, artists);
    EXPECT_EQ(artists.size(), 2u);

    // The relations are recorded in one direction only, 10 to 20 and 20 to 30, and still make a
    // single group. It becomes a playlist with one song from each artist.
    extractClusters(&library.engine, nullptr);
    ASSERT_EQ(library.engine.playlists.size(), 1u);
    EXPECT_STREQ(library.engine.playlists[0]->name, L"Cluster");
    std::vector<Song*> clustered;
    library.engine.playlists[0]->getSongs(clustered, &library.engine);
    EXPECT_EQ(clustered.size(), 3u);

    EXPECT_EQ(getNameFromServer(&library.engine, 30, nullptr), L"Far Away Band");
    // The walks and the clusters used the library alone; only the name had to be asked for.
    EXPECT_EQ(gateway.classes(), std::vector<std::string>{"music.cpp.server.ArtistIDRequest"});
}

// ---- the operations of the interface table that only an embedder calls ----

// A mix may draw from feed libraries: the program reads a folder of them
// and makes the spice that uses them.
TEST(LinkedLibrary, FeedLibrariesAreReadFromAFolderForMixes) {
    ScratchFolder folder;
    {
        Library offered;
        offered.line(3);
        const std::string path = folder.file("news.qwfeed");
        ASSERT_TRUE(offered.engine.save(std::wstring(path.begin(), path.end()).c_str()));
    }
    // The right ending but no library inside, and next to it a file with another ending. Neither
    // may add an entry or stop the folder from being read.
    writeText(folder.file("broken.qwfeed"), "not a library");
    writeText(folder.file("other.qwlib"), "not a feed");
    Library mine;
    // feeds belongs to the process and may already hold entries, so the test compares with the
    // count before.
    const size_t before = feeds.size();
    EXPECT_EQ(loadFeeds(&mine.engine, std::wstring(folder.path.begin(), folder.path.end())), 0);
    ASSERT_EQ(feeds.size(), before + 1);
    EXPECT_EQ(feeds.back()->songs.size(), 3u);
    loadFeed(&mine.engine, L"/nonexistent/gone.qwfeed");
    EXPECT_EQ(feeds.size(), before + 1);

    std::unique_ptr<FeedSpice> spice(createFeedSpice());
    ASSERT_NE(spice, nullptr);
    // The values a new spice starts with, before a program changes them.
    EXPECT_EQ(spice->cutoff, 50);
    EXPECT_EQ(spice->min, 0);
    EXPECT_EQ(spice->max, 1.0);
    FeedRejector rule(0, 0.5, 10);
    EXPECT_EQ(rule.getDescription(), L"FeedRejector");
    MixEngine mix;
    useFeeds(mix);
}

// A peers file names the networks; a peer that says hello from one lends its
// library as a device until it says goodbye.
TEST(LinkedLibrary, APeerOfThePeersFileLendsItsLibrary) {
    std::string stream;
    {
        // The lent library is gone once its bytes are in stream, so whatever the peer functions
        // return was read from the reply.
        Library lent;
        lent.line(2);
        BufferDataOutput out;
        ASSERT_TRUE(lent.engine.writeOn(out, thisEngineVersion));
        stream.assign(reinterpret_cast<const char*>(out.getStart()), static_cast<size_t>(out.getLength()));
    }
    // No Content-Length here, so the reply ends when the server shuts its side down. Every request
    // gets the library, whatever it asks for.
    StandIn peer([&](const std::string&) { return "HTTP/1.0 200 OK\r\n\r\n" + stream; });
    ScratchFolder folder;
    writeText(folder.file("peers.xml"),
              "<host email=\"alpha\">\n<peer host=\"127.0.0.1\" port=\"" + std::to_string(peer.port()) + "\">\n");
    const std::string peers = folder.file("peers.xml");
    ASSERT_TRUE(loadPeers(std::wstring(peers.begin(), peers.end())));
    EXPECT_FALSE(loadPeers(L"/nonexistent/peers.xml"));
    EXPECT_EQ(localPeerName, "alpha");

    QuillwaterMixer mixer;
    class Devices : public qwtest::QuietListener {
    public:
        void addDevice(DeviceThunk*, void*) override { ++added; }
        void removeDevice(DeviceThunk*, void*) override { ++removed; }
        // Atomic, so the counts stay right even if the callbacks come from another thread.
        std::atomic<int> added{0}, removed{0};
    } listener;
    initializePeers(&mixer, &listener);
    // Switched on before the first hello and off again at the end, because it applies to the whole
    // process.
    allowP2P = true;
    std::string reply;
    // This address is not in the peers file, so the hello is refused even though the port is
    // right.
    EXPECT_FALSE(p2p_add(&listener, "beta", "127.0.0.2", peer.port(), reply));
    ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", peer.port(), reply));
    // The answer to a hello starts with the name this side took from the peers file, followed by a
    // line break: six characters.
    EXPECT_EQ(reply.substr(0, 6), "alpha\n");
    EXPECT_EQ(listener.added, 1);
    MixEngine mix;
    usePeers(mix);
    std::unique_ptr<SetupSpice> buddy(createBuddySpice());
    EXPECT_NE(buddy, nullptr);

    // Describes the peer by hand, to fetch its library directly. info only points to network, so
    // both have to stay until the fetch is done.
    PeerInfo info;
    FriendNetwork network;
    network.host = "127.0.0.1";
    network.port = peer.port();
    info.network = &network;
    info.port = peer.port();
    std::unique_ptr<Engine> fetched(p2p_getEngine(&info, &listener, nullptr));
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched->songs.size(), 2u);

    // The peer added as "beta" is removed although neither its name nor its port is given; the
    // address is enough.
    p2p_remove(&listener, "", "127.0.0.1", 0);
    EXPECT_EQ(listener.removed, 1);
    // No port: goodbye to every current peer, and there is none left.
    p2p_init(0);
    p2p_broadcast(false, 0);
    allowP2P = false;
    // Counted last, so a goodbye sent to the peer that was already removed would show as a third
    // request.
    EXPECT_EQ(peer.requests().size(), 2u);
}

// Equal proposals for many songs are accepted at once, as one cluster.
TEST(LinkedLibrary, EqualTagFixesAreClustered) {
    // Holds the rows through pointers, so their addresses stay the same while the vector grows.
    // The list beside it and the clusters refer to these addresses.
    std::vector<std::unique_ptr<AutoTagsTableRow>> owned;
    std::vector<AutoTagsTableRow*> rows;
    // The third old value already equals the new one and differs from the others in case. It
    // therefore stays out of the cluster.
    for (const wchar_t* old : {L"abba", L"abba", L"ABBA"}) {
        owned.push_back(std::make_unique<AutoTagsTableRow>());
        owned.back()->field = AutoFixField::artist;
        owned.back()->oldValue = old;
        owned.back()->newValue = L"ABBA";
        rows.push_back(owned.back().get());
    }
    std::vector<AutoTagsCluster*> clusters;
    clusterSuggestions(rows, clusters);
    ASSERT_EQ(clusters.size(), 1u);
    // The caller owns the cluster but not the rows in it.
    std::unique_ptr<AutoTagsCluster> cluster(clusters[0]);
    EXPECT_EQ(cluster->rows, (std::vector<AutoTagsTableRow*>{rows[0], rows[1]}));
    EXPECT_EQ(rows[2]->cluster, nullptr);
    // Changing the cluster writes the new value through to its rows, so that they can be accepted
    // together.
    cluster->setNewValue(L"Abba");
    EXPECT_EQ(rows[1]->newValue, L"Abba");
}

// Waypoint mixes, their size rules and the other mix utilities.
TEST(LinkedLibrary, WaypointMixesAndMixUtilities) {
    // The second argument is the unit: 0 counts tracks and stays as it is, 1 turns minutes into
    // seconds, so 3 becomes 180, and 2 turns megabytes into bytes.
    EXPECT_EQ(cvtToInternal(3, 0), 3);
    EXPECT_EQ(cvtToInternal(3, 1), 180);
    EXPECT_EQ(cvtToInternal(3, 2), 3 * 1048576);
    // 181 seconds are a little over three minutes and are shown as 3, not rounded up to 4.
    EXPECT_EQ(cvtToExternal(181, 1), 3);
    Library library;
    std::vector<Song*> songs = library.line(12);
    // Unit 1 adds up seconds, and the end of the range is excluded, so two songs give 430.
    EXPECT_EQ(getSize(1, songs.cbegin(), songs.cbegin() + 2), 2 * 215);
    // 860 seconds at an average of 215 per song leave room for four more.
    EXPECT_EQ(estimateTracksRemaining(215 * 4, 1, songs), 4);
    std::vector<Song*> waypoints{songs[0], songs[11]};
    EXPECT_TRUE(prepareForWaypointMix(waypoints));
    ToggledSongRejector rule(waypoints);
    bool defer = false;
    // A waypoint is kept out of the ordinary choice, and defer is set along with the refusal.
    EXPECT_TRUE(rule.reject(nullptr, songs[0], defer));
    EXPECT_TRUE(defer);
    // Both kinds of mix have the same parameters, so one loop can run them. Each must start with
    // the first waypoint and contain the last; the songs between are left open.
    for (auto mixer : {rigidWaypointMix, looseWaypointMix}) {
        const std::vector<Song*> mixed = mixer(&library.engine, waypoints, nullptr, 0, 0, 6, 0, 0, 0);
        ASSERT_FALSE(mixed.empty());
        EXPECT_EQ(mixed.front(), songs[0]);
        EXPECT_NE(std::find(mixed.begin(), mixed.end(), songs[11]), mixed.end());
    }
    EXPECT_NE(pickBestSong({songs[1], songs[2]}), nullptr);
    std::vector<Song*> copies{songs[1], songs[2]};
    // Only the limit is checked: no more songs can be proposed for deletion than were given.
    EXPECT_LE(pickRecommendSongsToDelete(copies).size(), 2u);
    // The collections lie on the line at 0 and 100, at 1000 and 1100, and at 200 and 300, so the
    // pair next to the first must be the closer one.
    std::vector<Song*> near{songs[0], songs[1]}, far{songs[10], songs[11]}, next{songs[2], songs[3]};
    EXPECT_LT(collectionDistance(near, next, 0), collectionDistance(near, far, 0));
    EXPECT_LE(getSimilarArtists(&library.engine, songs[0]->artist, 3).size(), 3u);
    EXPECT_LE(getSimilarAlbums(&library.engine, songs[0]->album, 3).size(), 3u);
    EXPECT_FALSE(extractPlaylists(&library.engine, songs, L"list", nullptr));
}

// A recommendation source's songs, with their store and referral links,
// and songs put in order by any field or by name.
TEST(LinkedLibrary, SongsAreSortedAndRecommendedSongsLinkToTheirStores) {
    Library library;
    std::vector<Song*> songs = library.line(3);
    songs[0]->year = 1999;
    songs[1]->year = 2004;
    songs[2]->year = 1987;
    std::vector<Song*> byYear = songs;
    std::sort(byYear.begin(), byYear.end(), SongSorter(5, false, false));
    // 2004, 1999, 1987: with these arguments field 5 sorts by year, the latest first.
    EXPECT_EQ(byYear, (std::vector<Song*>{songs[1], songs[0], songs[2]}));
    std::vector<Song*> byName{songs[2], songs[0], songs[1]};
    std::sort(byName.begin(), byName.end(), SongNameCompare);
    EXPECT_EQ(byName, songs);

    RecommendableSong offered(7);
    EXPECT_EQ(offered.sourceId, 7);
    EXPECT_NE(offered.flags & songRecommendation, 0u);
    // A song that is not tied to a store has no address to buy it from, and answers with an empty
    // text instead of failing.
    EXPECT_EQ(offered.getBuyURL(), L"");
    CDBabySong store;
    // The first 24 characters do not appear in the link's last part, nor does what follows the
    // hyphen; "albumcode" between them is what is used.
    store.storeCode = L"123456789012345678901234albumcode-7";
    const std::wstring buy = store.getBuyURL();
    EXPECT_EQ(buy.substr(buy.size() - std::wstring(L"/cd/albumcode/from/lorvanti").size()), L"/cd/albumcode/from/lorvanti");
    // The factor 2.9 arrives as rwh=2, cut and not rounded. Spaces become plus signs, as in
    // Artist+s0.
    const std::wstring referral = songs[0]->getReferralURL(L"http://recommend.example/ask", 2.9f, 3, L"", 1);
    EXPECT_EQ(referral.rfind(L"http://recommend.example/ask?title=s0&album=Album&artist=Artist+s0&data=", 0), 0u)
        << narrow(referral);
    EXPECT_NE(referral.find(L"&v=1&rwh=2&rt=1&store=3&os=linux"), std::wstring::npos) << narrow(referral);
}

// A fetch the program asks of a URL that is no http:// one answers nothing:
// no array to read or free, a length of 0.
TEST(LinkedLibrary, AFetchOfAnUnusableUrlLeavesNothingBehind) {
    for (const wchar_t* url : {L"https://127.0.0.1/x", L"file:///etc/hostname", L""}) {
        // The pointer and the length start with values that are not empty, so the checks prove
        // that a failed fetch resets them. A caller that frees the array without looking at the
        // result then frees a null pointer.
        unsigned char marker = 0;
        unsigned char* bytes = &marker;
        int length = 5;
        EXPECT_FALSE(getBinaryURLContents(url, bytes, length));
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(length, 0);
    }
}

// The expression language selects songs for a program that hands it text.
TEST(LinkedLibrary, AQueryTextSelectsSongs) {
    Library library;
    std::vector<Song*> songs = library.line(3);
    std::vector<Song*> out;
    runQuery(L"name is \"s1\"", &library.engine, songs, out, nullptr);
    // The comparison is of pointers: the query returns the library's own songs, not copies.
    EXPECT_EQ(out, std::vector<Song*>{songs[1]});
}

// Playlist files written and read back for a program.
TEST(LinkedLibrary, PlaylistFilesAreWrittenAndRead) {
    ScratchFolder folder;
    Library library;
    std::vector<Song*> songs = library.line(2);
    const std::string m3u = folder.file("list.m3u");
    const std::wstring wideM3u(m3u.begin(), m3u.end());
    ASSERT_TRUE(savePlaylistAsM3U(wideM3u.c_str(), &library.engine, songs));
    std::vector<Song*> read;
    // The result is the number of songs found. They are the library's own objects, in the order
    // they were saved in.
    EXPECT_EQ(getPlaylist(&library.engine, wideM3u, read), 2);
    EXPECT_EQ(read, songs);
    // Both functions have the same signature, which the braced list needs. They write to the same
    // path, so the second pass must replace the first file.
    for (auto save : {savePlaylistAsWAX, savePlaylistAsITunes}) {
        const std::string path = folder.file("list.other");
        ASSERT_TRUE(save(std::wstring(path.begin(), path.end()).c_str(), songs));
        std::ifstream file(path);
        // The additional parentheses around the first argument keep this from being read as the
        // declaration of a function.
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("s1.mp3"), std::string::npos) << text;
    }
    // The text is passed directly, without a file. The one location matches the path of s0 in the
    // library.
    std::unique_ptr<PlaylistImporter> imported(importPlaylist(
        &library.engine, "<playlist><title>T</title><trackList><track><location>/music/s0.mp3</location>"
                         "</track></trackList></playlist>"));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->title, "T");
    EXPECT_FALSE(loadPlaylistFromXSPF(&library.engine, L"/nonexistent/list.xspf"));
}

// Library songs read like files; a program makes the distance by shared words.
TEST(LinkedLibrary, ASongReadsLikeAFileAndTheWordDistanceIsMade) {
    Library library;
    Song* song = library.add(L"/music", L"Title", 1);
    std::unique_ptr<SongDecoder> decoder(getSongDecoder(song));
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getName(), L"Title");
    // The temporary pointer frees the decoder when the statement ends, as the caller has to.
    EXPECT_NE(std::unique_ptr<CDBabyDecoder>(getCDBabyDecoder(song)), nullptr);
    const std::unique_ptr<SongDistance> byWords = createLyricDistance(&library.engine, song);
    ASSERT_NE(byWords, nullptr);
    EXPECT_EQ(byWords->debug(), "LyricDistance");
}

// The settings a program sets before it starts the HTTP service, and the
// device identity it may ask for.
TEST(LinkedLibrary, ServiceSettingsAreSetBeforeTheServerStarts) {
    // These settings return nothing to compare. The test passes when the exported functions can be
    // linked and called before a server exists.
    setCharSet("UTF-8");
    setMixerStatus("ready");
    setMixerStatus("");
    // Seeding the device identity's clock sequence answers it.
    uuid_init();
}
