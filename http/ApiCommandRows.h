// What the smaller /api commands read of a request, and the rows they read
// it through: each handler gets its settings filled by its rows
// (readStoredArguments), and the command table declares the rows'
// parameters, so what a command reads and what its reference says are one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/StoredParameter.h"
#include "http/ApiArguments.h"
#include "http/ApiParameters.h"
#include "http/ApiSongSelection.h"

// status: the songs and artists asked about, in the order sent.
struct StatusArguments {
    // Both rows fill this one vector, and the number at the end of a row tells their entries
    // apart. Two vectors would lose the order between songs and artists, on which the reply
    // depends: it ends at the first song.
    std::vector<MarkedText> named;
};
// Unscoped with int beneath, so a name converts to the plain number a row carries without a cast.
enum StatusNamed : int { statusSong, statusArtist };
// The command table derives its declared parameters from these rows through parametersOf, so a row
// added here is declared there without a second edit.
inline constexpr StoredParameter<StatusArguments> statusRows[] = {
    {apiparameter::song, &StatusArguments::named, statusSong},
    {apiparameter::artist, &StatusArguments::named, statusArtist},
};

struct CacheIdArguments {
    // Keeps its default when the argument is not sent, as the fields of the other settings here
    // do.
    bool contents = false;
};
inline constexpr StoredParameter<CacheIdArguments> cacheIdRows[] = {
    {apiparameter::contents, &CacheIdArguments::contents},
};

struct ParseArguments {
    // Empty when nothing was sent, so a missing search and an empty one look alike to the handler.
    std::string search;
};
inline constexpr StoredParameter<ParseArguments> parseRows[] = {
    {apiparameter::search, &ParseArguments::search},
};

struct VersionArguments {
    // The word a client sends comes from the parameter, not from this field's name: the command
    // table's reference calls it extended.
    bool buildNumber = false;
};
inline constexpr StoredParameter<VersionArguments> versionRows[] = {
    {apiparameter::buildNumber, &VersionArguments::buildNumber},
};

// hello and goodbye: who the peer is and where it listens.
struct PeerArguments {
    std::string user;
    // Optional, so a port that was not sent differs from every number that could be.
    std::optional<int> port;
};
// Shared by hello and goodbye, so a parameter added for one is accepted and documented for the
// other as well.
inline constexpr StoredParameter<PeerArguments> peerRows[] = {
    {apiparameter::user, &PeerArguments::user},
    {apiparameter::peerPort, &PeerArguments::port},
};

struct SendArguments {
    std::string data;
    // Empty when the peer sent no version, which a plain int could not tell from a version 0.
    std::optional<int> version;
};
inline constexpr StoredParameter<SendArguments> sendRows[] = {
    {apiparameter::data, &SendArguments::data},
    {apiparameter::peerVersion, &SendArguments::version},
};

struct AnalysisArguments {
    bool start = false;
    bool stop = false;
    std::optional<int> threads;
    std::string playlist;

    // Decides the effect of the analysis command. threads counts by its presence, so threads=0 is
    // a change too; playlist alone is not, and such a request stays a read.
    bool changes() const { return start || stop || threads.has_value(); }
};
// A new row that alters the analysis also needs its field in changes(), or the request would run
// as a read.
inline constexpr StoredParameter<AnalysisArguments> analysisRows[] = {
    {apiparameter::start, &AnalysisArguments::start},
    {apiparameter::stop, &AnalysisArguments::stop},
    {apiparameter::threads, &AnalysisArguments::threads},
    {apiparameter::analysisPlaylist, &AnalysisArguments::playlist},
};

// getSong: the one song and how its record is shown.
struct SongRecordArguments : SongSelection {
    // Filled from apiparameter::showPuid; the field and the parameter are named differently here
    // and in nowPlayingRows.
    bool showIdentity = false;
    bool showData = false;
};
// song and file are two words for the same selection, both by path. The selectors come from the
// base SongSelection, and a pointer to a base's member converts to one of the derived struct, so
// they can stand beside the two flags.
inline constexpr StoredParameter<SongRecordArguments> songRecordRows[] = {
    {apiparameter::song, &SongRecordArguments::selectors, selectedByPath},
    {apiparameter::file, &SongRecordArguments::selectors, selectedByPath},
    {apiparameter::songId, &SongRecordArguments::selectors, selectedById},
    {apiparameter::songIndex, &SongRecordArguments::selectors, selectedByIndex},
    {apiparameter::showPuid, &SongRecordArguments::showIdentity},
    {apiparameter::showData, &SongRecordArguments::showData},
};

// getImage and getAudio: the song by path or service identifier.
inline constexpr StoredParameter<SongSelection> mediaSongRows[] = {
    {apiparameter::song, &SongSelection::selectors, selectedByPath},
    {apiparameter::songId, &SongSelection::selectors, selectedById},
};

// getLyrics: the song by path, service identifier or place.
inline constexpr StoredParameter<SongSelection> lyricsSongRows[] = {
    {apiparameter::song, &SongSelection::selectors, selectedByPath},
    {apiparameter::songId, &SongSelection::selectors, selectedById},
    {apiparameter::songIndex, &SongSelection::selectors, selectedByIndex},
};

struct SongCountArguments {
    // False without the argument, so a bare getSongCount arrives with no restriction asked for.
    bool active = false;
};
inline constexpr StoredParameter<SongCountArguments> songCountRows[] = {
    {apiparameter::active, &SongCountArguments::active},
};

struct PlaylistsArguments {
    // False without the argument, so a bare request arrives with no detail asked for.
    bool detail = false;
};
inline constexpr StoredParameter<PlaylistsArguments> playlistsRows[] = {
    {apiparameter::detail, &PlaylistsArguments::detail},
};

// The field getters: the one object and the key.
inline constexpr StoredParameter<OneAndKeyArguments> songFieldGetRows[] = {
    {apiparameter::song, &OneAndKeyArguments::named, 0},
    {apiparameter::key, &OneAndKeyArguments::key},
};
// The mark is 0 because one kind fills named. Repeated arguments are all kept, which lets
// findOneWithKey see a second artist and refuse it instead of taking one silently.
inline constexpr StoredParameter<OneAndKeyArguments> artistFieldGetRows[] = {
    {apiparameter::artist, &OneAndKeyArguments::named, 0},
    {apiparameter::key, &OneAndKeyArguments::key},
};
inline constexpr StoredParameter<OneAndKeyArguments> albumFieldGetRows[] = {
    {apiparameter::album, &OneAndKeyArguments::named, 0},
    {apiparameter::key, &OneAndKeyArguments::key},
};
// The same shape as the song, artist and album tables; the parameter on the first row is what
// differs, and findOneWithKey is told it separately as kind.
inline constexpr StoredParameter<OneAndKeyArguments> playlistFieldGetRows[] = {
    {apiparameter::playlist, &OneAndKeyArguments::named, 0},
    {apiparameter::key, &OneAndKeyArguments::key},
};

// The field setters: the field, and every object it is set on, in the order
// sent.
struct FieldSetArguments : FieldArguments {
    // Holds names, ids, playlists and titles in one sequence; the FieldSetNamed mark says how to
    // look each one up.
    std::vector<MarkedText> named;
    // A single value for the request: its place among the titles is not kept, so it cannot apply
    // to some of them and not to others.
    int artistFilter = 0;  // setSongField: titles only of the artist of this id
};
// Shared by the four setter tables, though each uses only some of the marks. The playlist argument
// is marked namedByPlaylist in the song table as well as in the playlist table, where the playlist
// is itself the object.
enum FieldSetNamed : int { namedByName, namedById, namedByPlaylist, namedByTitle };
inline constexpr StoredParameter<FieldSetArguments> songFieldSetRows[] = {
    {apiparameter::key, &FieldSetArguments::key},
    {apiparameter::value, &FieldSetArguments::value},
    {apiparameter::song, &FieldSetArguments::named, namedByName},
    {apiparameter::playlist, &FieldSetArguments::named, namedByPlaylist},
    {apiparameter::title, &FieldSetArguments::named, namedByTitle},
    {apiparameter::artistIdFilter, &FieldSetArguments::artistFilter},
};
// Without a row for artistFilter, so it stays 0 here, as it does for albums and playlists.
inline constexpr StoredParameter<FieldSetArguments> artistFieldSetRows[] = {
    {apiparameter::key, &FieldSetArguments::key},
    {apiparameter::value, &FieldSetArguments::value},
    {apiparameter::artist, &FieldSetArguments::named, namedByName},
    {apiparameter::artistId, &FieldSetArguments::named, namedById},
};
inline constexpr StoredParameter<FieldSetArguments> albumFieldSetRows[] = {
    {apiparameter::key, &FieldSetArguments::key},
    {apiparameter::value, &FieldSetArguments::value},
    {apiparameter::album, &FieldSetArguments::named, namedByName},
};
// Uses namedByPlaylist and not namedByName, so a handler that looks for the latter would find
// nothing.
inline constexpr StoredParameter<FieldSetArguments> playlistFieldSetRows[] = {
    {apiparameter::key, &FieldSetArguments::key},
    {apiparameter::value, &FieldSetArguments::value},
    {apiparameter::playlist, &FieldSetArguments::named, namedByPlaylist},
};

// The usage commands (ratings, play counts, last-played times, lyrics): the
// objects reached and the value given, each in the order sent.
struct UsageArguments {
    std::vector<MarkedText> named;
    // Kept as texts and apart from the objects, so the order between a value and an object is
    // lost: rating=5&song=a&song=b and song=a&rating=5&song=b fill both vectors alike.
    std::vector<MarkedText> values;
    // Only the play count and last-played tables have a row for it; with the others it stays
    // false.
    bool force = false;
};
// Only lyricsRows uses usageById; entries of the other usage tables are marked usageByName.
enum UsageNamed : int { usageByName, usageById };
// Serves five commands: getRating, getSongRating, getPlayCount, getLastPlayed and
// incrementPlayCount. A row added here is accepted by the four that read and by the one that
// changes.
inline constexpr StoredParameter<UsageArguments> songUsageRows[] = {
    {apiparameter::song, &UsageArguments::named, usageByName},
};
inline constexpr StoredParameter<UsageArguments> artistUsageRows[] = {
    {apiparameter::artist, &UsageArguments::named, usageByName},
};
inline constexpr StoredParameter<UsageArguments> albumUsageRows[] = {
    {apiparameter::album, &UsageArguments::named, usageByName},
};
inline constexpr StoredParameter<UsageArguments> songRatingRows[] = {
    {apiparameter::rating, &UsageArguments::values, 0},
    {apiparameter::song, &UsageArguments::named, usageByName},
};
inline constexpr StoredParameter<UsageArguments> artistRatingRows[] = {
    {apiparameter::rating, &UsageArguments::values, 0},
    {apiparameter::artist, &UsageArguments::named, usageByName},
};
inline constexpr StoredParameter<UsageArguments> playCountRows[] = {
    {apiparameter::playCount, &UsageArguments::values, 0},
    {apiparameter::force, &UsageArguments::force},
    {apiparameter::song, &UsageArguments::named, usageByName},
};
inline constexpr StoredParameter<UsageArguments> lastPlayedRows[] = {
    {apiparameter::lastPlayed, &UsageArguments::values, 0},
    {apiparameter::force, &UsageArguments::force},
    {apiparameter::song, &UsageArguments::named, usageByName},
};
// The id has a parameter of its own, lyricsSongId, and not the songId that the getLyrics rows use.
inline constexpr StoredParameter<UsageArguments> lyricsRows[] = {
    {apiparameter::lyrics, &UsageArguments::values, 0},
    {apiparameter::song, &UsageArguments::named, usageByName},
    {apiparameter::lyricsSongId, &UsageArguments::named, usageById},
};

// The player: the player named, its keys in the order sent and what "add"
// queues, in the order sent too.
struct PlayerArguments {
    std::string target;
    // Several keys may come in one request; the mark is a PlayerKey and the text is what the
    // client gave the key, such as the place for setIndexKey.
    std::vector<MarkedText> keys;
    std::vector<MarkedText> songs;
};
// The actions and questions come first, in the order of the player's calls.
enum PlayerKey : int {
    // The numbers follow from the places, playKey 0 to addKey 14, so a name put in between shifts
    // those after it. An action or question belongs before getIndexKey.
    playKey, pauseKey, previousKey, nextKey, stopKey, resumeKey, clearKey, isPausedKey, isPlayingKey, isScanningKey,
    isEnabledKey, getIndexKey, setIndexKey, volumeKey, addKey
};
// Counts from 0 like PlayerKey, so queueSong and playKey are the same number: a mark means
// something only together with the vector it came from.
enum PlayerSongs : int { queueSong, queuePlaylist, queueArtist, queueAlbum, queueStored, queueFilter };
// The rows part a request into three fields: add=1&song=a&album=b gives keys one entry marked
// addKey, and songs "a" marked queueSong, then "b" marked queueAlbum. Songs are stored whether or
// not add was sent; joining the two is left to the reader of the settings.
inline constexpr StoredParameter<PlayerArguments> playerRows[] = {
    {apiparameter::target, &PlayerArguments::target},
    {apiparameter::play, &PlayerArguments::keys, playKey},
    {apiparameter::pause, &PlayerArguments::keys, pauseKey},
    {apiparameter::previous, &PlayerArguments::keys, previousKey},
    {apiparameter::next, &PlayerArguments::keys, nextKey},
    {apiparameter::playerStop, &PlayerArguments::keys, stopKey},
    {apiparameter::resume, &PlayerArguments::keys, resumeKey},
    {apiparameter::clear, &PlayerArguments::keys, clearKey},
    {apiparameter::isPaused, &PlayerArguments::keys, isPausedKey},
    {apiparameter::isPlaying, &PlayerArguments::keys, isPlayingKey},
    {apiparameter::isScanning, &PlayerArguments::keys, isScanningKey},
    {apiparameter::isEnabled, &PlayerArguments::keys, isEnabledKey},
    {apiparameter::getIndex, &PlayerArguments::keys, getIndexKey},
    {apiparameter::setIndex, &PlayerArguments::keys, setIndexKey},
    {apiparameter::volume, &PlayerArguments::keys, volumeKey},
    {apiparameter::add, &PlayerArguments::keys, addKey},
    {apiparameter::song, &PlayerArguments::songs, queueSong},
    {apiparameter::playlist, &PlayerArguments::songs, queuePlaylist},
    {apiparameter::artist, &PlayerArguments::songs, queueArtist},
    {apiparameter::album, &PlayerArguments::songs, queueAlbum},
    {apiparameter::stored, &PlayerArguments::songs, queueStored},
    {apiparameter::filter, &PlayerArguments::songs, queueFilter},
};

struct SetTargetArguments {
    // Optional, so a request without target can be told from one that sends it empty.
    std::optional<std::string> target;
};
inline constexpr StoredParameter<SetTargetArguments> setTargetRows[] = {
    {apiparameter::target, &SetTargetArguments::target},
};

// getNowPlaying: the player named and the reply's form.
struct NowPlayingArguments {
    std::string target;
    bool current = false;
    // Stands when no content is sent. A word outside the four forms is turned away by
    // readContentForm, which accepts them in any letter case.
    std::string content = "text";
    // Optional, since a remote sent with an empty value differs from none.
    std::optional<std::string> remote;
    bool showIdentity = false;
    bool showData = false;
};
inline constexpr StoredParameter<NowPlayingArguments> nowPlayingRows[] = {
    {apiparameter::target, &NowPlayingArguments::target},
    {apiparameter::current, &NowPlayingArguments::current},
    {apiparameter::content, &NowPlayingArguments::content},
    {apiparameter::remote, &NowPlayingArguments::remote},
    {apiparameter::showPuid, &NowPlayingArguments::showIdentity},
    {apiparameter::showData, &NowPlayingArguments::showData},
};
