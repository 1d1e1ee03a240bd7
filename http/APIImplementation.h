// The /api service: splits api/<command>?<key=value>&... into a command word
// and decoded arguments and runs the command's handler on the listener's
// library. Handlers write their reply and return true, or return false
// without writing: the dispatcher then sends the refusal the handler noted
// (ApiRefusal.h), and without one the listener sends its 500 reply.
//
// Handlers hold innerLock (library/model/Engine.h), through CommandLock, while
// they read or change the library or the API's current playlist and while
// they build the reply from it (a long song list a piece of songs per hold,
// ApiSongLists.h); they release it before sending the reply.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QueryArguments.h"
#include "http/ServerImplementation.h"

struct ApiArgument;

namespace Quillwater {
class Engine;
class QuillwaterMixer;
class Song;
}

class APIImplementation : public Quillwater::ServerImplementation {
public:
    bool process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                 bool* stop) override;
    // Every command that changes the library, a song's file, the current
    // playlist, the player or a setting (its ApiEffect says so).
    bool changesState(const std::string& path) override;
    std::string index() override;
    void start(QWServer& server) override;
    void stop() override;
    const wchar_t* getName() override;

    // Consumes text (the path): the command word between "api/" and the first
    // "?", undecoded; the query after it read by foundation's reader, each
    // piece split at "&" and "=" before its name and value are decoded and
    // checked.
    void parseArgs(QueryArguments& arguments, std::string& command, std::string& text);

    // The whole reply (head and body) for a song list in the content type
    // of getMimeType (any other number is plain text). remote, when not
    // empty, is the host[:port] the song locations point at; total, when 1
    // or more, is announced as the size of the complete result; options are
    // the bits of ApiSongLists.h.
    std::string playlistResponse(std::vector<Quillwater::Song*>& songs, int type, std::string remote, long total,
                                 int options) const;

    // Handlers, one per command. A command is answered once its handler is
    // defined and listed in the table of http/ApiCommands.cpp.
    using Arguments = std::vector<ApiArgument>;

    // Small commands
    bool p2p_chat(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool flush(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getStatus(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Mixes
    bool mix(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Song selection and song fields
    bool getSong(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getSongCount(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getSongField(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setSongField(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Ratings, play counts, last-played dates and lyrics
    bool getSongRating(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setSongRating(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getPlayCount(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setPlayCount(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool incrementPlayCount(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getLastPlayed(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setLastPlayed(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getLyrics(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setLyrics(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    // Artist and album ratings: handlers without a command word.
    bool setArtistRating(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getArtistRating(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setAlbumRating(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getAlbumRating(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Artist, album and playlist fields, playlists and moods
    bool getArtistField(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setArtistField(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getAlbumField(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setAlbumField(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getPlaylistField(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool setPlaylistField(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getPlaylists(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getMoods(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Cover art and audio
    bool getImage(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getAudio(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Peer library exchange; hello, goodbye and send get the client's address
    // first, since only the peers of the peers file are answered.
    bool p2p_hello(std::string clientAddress, Quillwater::Engine* engine, Arguments& arguments,
                   unsigned int socket);
    bool p2p_goodbye(std::string clientAddress, Quillwater::Engine* engine, Arguments& arguments,
                     unsigned int socket);
    bool p2p_receive(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool p2p_send(std::string clientAddress, Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Status and identity
    bool status(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool cacheid(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool parse(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool version(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Library listings
    bool getGenres(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getFilters(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getArtists(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getAlbums(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getSongs(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // The current playlist
    bool getPlaylist(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool replace(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool moreLike(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool lessLike(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool save(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool select(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool duplicates(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getRecipes(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Player control
    bool setTarget(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool player(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
    bool getNowPlaying(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);

    // Analysis control
    bool analysis(Quillwater::Engine* engine, Arguments& arguments, unsigned int socket);
};

extern APIImplementation& apiImplementation;

// Registers apiImplementation (once, at start-up) and returns it.
APIImplementation* initializeServerAPI(Quillwater::QuillwaterMixer* mixer);
// The same object, not registered again.
APIImplementation* getAPIImplementation();

// Texts the replies are built from. Writers hold apiTextsLock; readers copy
// them with apiText.
extern std::mutex apiTextsLock;
extern std::string& api_CharSet;      // "; charset=utf-8"
extern std::string& api_ContentType;  // "Content-Type: text/plain; charset=utf-8\r\n\r\n", ends the head
extern std::string& html_ContentType; // "Content-Type: text/html\r\n\r\n"
extern std::string& mixerStatus;      // "idle"
extern std::string& defaultController;  // the player target, empty at start
std::string apiText(const std::string& text);
// Rebuilds api_CharSet and api_ContentType for the character set name (an
// empty name: no charset parameter).
QW_EXPORT void setCharSet(std::string name);
// The text getStatus reports; null or empty sets "idle".
QW_EXPORT void setMixerStatus(const char* text);

// Gates read by the handlers, never by the dispatcher; false at start.
extern QW_EXPORT std::atomic<bool> allowRemoteAccess;
extern QW_EXPORT std::atomic<bool> allowAPIControl;
extern QW_EXPORT std::atomic<bool> allowP2P;  // defined with the peers (devices/peers)

// The head of every plain-text reply: status, no caching, api_ContentType.
std::string apiReplyHead();
// The head and the body in one send.
void sendApiReply(unsigned int socket, const std::string& body);
// A request refused with its reason: the status ("400 Bad Request"), no
// caching, and in plain text the API error line, then the reason as a line.
void sendApiRefusal(unsigned int socket, const char* status, const std::string& reason);
