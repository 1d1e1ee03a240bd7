/*
 * Holds the table of /api commands and runs one for a request. A word is resolved to an entry, the
 * entry's effect is taken as fixed or worked out from the arguments, and run publishes it for the
 * thread before calling the handler. CommandLock and the stop checks read that record, so a
 * handler need not pass its effect along, and the effect decides how the library is locked and
 * whether the work gets a cancel of its own. A handler may give up by throwing; run turns the four
 * exceptions it knows into refusals.
 */
#include "http/ApiCommands.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <strings.h>

#include "foundation/Encoders.h"
#include "foundation/Log.h"
#include "foundation/WorkCancel.h"
#include "http/ApiArguments.h"
#include "http/ApiCommandRows.h"
#include "http/ApiCurrentPlaylistArguments.h"
#include "http/ApiListArguments.h"
#include "http/ApiMix.h"
#include "http/ApiPlayer.h"
#include "http/QWServer.h"
#include "library/model/Engine.h"

namespace {

// Whether the mix becomes the current playlist.
ApiEffect mixEffect(const std::vector<ApiArgument>& arguments) {
    // Values that cannot be read are passed over here, so the effect is judged on the rest and the
    // handler does the refusing. storesMix is kept apart from changes: it is refused from other
    // sites in the same way, but CommandLock still takes the shared lock for it.
    return storedArgumentsAsSent<MixArguments>(mixArgumentRows, arguments).store ? ApiEffect::storesMix
                                                                                 : ApiEffect::reads;
}

// The bare page only shows the state; starting, stopping and the thread
// count change it.
ApiEffect analysisEffect(const std::vector<ApiArgument>& arguments) {
    // The bare page is a read; stop=1 or threads=2 makes it a change, which then takes the
    // library's lock alone.
    return storedArgumentsAsSent<AnalysisArguments>(analysisRows, arguments).changes() ? ApiEffect::changes
                                                                                       : ApiEffect::reads;
}

using enum ApiEffect;

namespace p = apiparameter;
using Parameters = const ApiParameter* const[];

// For commands that take nothing: there is no number to check, and a handler that reads an
// argument through is() gets no match and a note in the log.
constexpr std::span<const ApiParameter* const> noParameters;
// The mix reads its arguments through its own rows, which store them.
constexpr auto mixParameters = parametersOf(mixArgumentRows);
// These lists are constants at namespace scope, so what the table and the scopes keep of them
// stays valid for the whole run of the program.
constexpr auto getSongParameters = parametersOf(songRecordRows);
constexpr auto songCountParameters = parametersOf(songCountRows);
constexpr auto getSongFieldParameters = parametersOf(songFieldGetRows);
constexpr auto setSongFieldParameters = parametersOf(songFieldSetRows);
// The list of the per-song usage commands, four that read and incrementPlayCount, which changes.
// The songs command has songsListParameters instead.
constexpr auto songsParameters = parametersOf(songUsageRows);
// Used by setRating and by its second name setSongRating, so both accept the same arguments.
constexpr auto setRatingParameters = parametersOf(songRatingRows);
constexpr auto setPlayCountParameters = parametersOf(playCountRows);
constexpr auto setLastPlayedParameters = parametersOf(lastPlayedRows);
constexpr auto getLyricsParameters = parametersOf(lyricsSongRows);
constexpr auto setLyricsParameters = parametersOf(lyricsRows);
constexpr auto getArtistFieldParameters = parametersOf(artistFieldGetRows);
constexpr auto setArtistFieldParameters = parametersOf(artistFieldSetRows);
constexpr auto getAlbumFieldParameters = parametersOf(albumFieldGetRows);
constexpr auto setAlbumFieldParameters = parametersOf(albumFieldSetRows);
constexpr auto getPlaylistFieldParameters = parametersOf(playlistFieldGetRows);
constexpr auto setPlaylistFieldParameters = parametersOf(playlistFieldSetRows);
constexpr auto playlistsParameters = parametersOf(playlistsRows);
// Must keep the song row: resolveApiCommand turns the path forms of getAudio and getImage into a
// song argument, which the handlers could not read if it were undeclared.
constexpr auto mediaParameters = parametersOf(mediaSongRows);
// goodbye uses this list too, since both commands are read through peerRows.
constexpr auto helloParameters = parametersOf(peerRows);
constexpr auto sendParameters = parametersOf(sendRows);
constexpr auto statusParameters = parametersOf(statusRows);
constexpr auto cacheidParameters = parametersOf(cacheIdRows);
constexpr auto parseParameters = parametersOf(parseRows);
constexpr auto versionParameters = parametersOf(versionRows);
constexpr auto genresParameters = parametersOf(genreListRows);
constexpr auto filtersParameters = parametersOf(filterListRows);
constexpr auto artistsParameters = parametersOf(artistListRows);
constexpr auto albumsParameters = parametersOf(albumListRows);
// For the songs command, which lists the library; the similar name songsParameters belongs to the
// usage commands.
constexpr auto songsListParameters = parametersOf(songListRows);
constexpr auto getPlaylistParameters = parametersOf(playlistChoiceRows);
// Shared by replace, moreLike and lessLike, as are the answer and the error text, so a change here
// reaches all three.
constexpr auto refineParameters = parametersOf(refineRows);
constexpr auto saveParameters = parametersOf(saveRows);
constexpr auto selectParameters = parametersOf(selectRows);
constexpr auto duplicatesParameters = parametersOf(duplicatesRows);
constexpr auto setTargetParameters = parametersOf(setTargetRows);
constexpr auto playerParameters = parametersOf(playerRows);
constexpr auto nowPlayingParameters = parametersOf(nowPlayingRows);
constexpr auto analysisParameters = parametersOf(analysisRows);

// Reply forms many commands share.
const char* const countAnswer = "the number of objects reached, on one line";
// A song not held still gets its line, so a client can match the lines to its arguments by place.
const char* const valuesAnswer = "one line per song argument: its value, or -1 for a song the library does not hold";
const char* const songListAnswer = "the songs, one full path per line (or in the form content asks for)";
const char* const mixAnswer =
    "the songs, one full path per line (or in the form content asks for); one song named as the seed comes first, "
    "and a second copy of its recording is left out. A mix in tracks with fewer songs than asked says why in the "
    "header X-Mix-Short";
const char* const preferenceAnswer = "the client's preference, on one line";
const char* const noSong = "404 when no song is selected";
// Shared by the four field setters; the length limit it speaks of is the one readFieldAssignment
// measures.
const char* const fieldErrors = "400 without key or value, or for a name or value longer than the library keeps";
// Shared by hello, goodbye, receive and send, which name the same conditions.
const char* const peerErrors = "403 while peer exchange is off, or for a client that is not a peer";
const char* const refineErrors =
    "400 without song, or for a size unit other than tracks, min and mbytes; 404 for a song, artist or filter the "
    "library does not hold; 409 when no current playlist is kept";
const char* const imageErrors = "403 on a server started without -remoteaccess; 404 for no song or no picture";
const char* const audioErrors = "403 on a server started without -remoteaccess; 404 for no song";
// With results the total comes first, so a client learns how many pages there are.
const char* const nameListAnswer = "one name per line; with results, the total number of names on the line before";

// An entry is the name, the handler, the effect (a fixed value, or a function that works it out
// from the arguments) and the description: parameters, purpose, answer and errors. findApiCommand
// takes the first name that matches in any letter case, so names must differ by more than case.
// The effect is binding: a handler that alters the library but is listed as reads would share the
// lock with readers. The parameters bind as well, since is() matches nothing outside them.
const ApiCommand apiCommands[] = {
    {"chat", &APIImplementation::p2p_chat, none, {noParameters, "Not offered.", "", "404 always"}},
    // Writes the cache, the library unchanged: reads go on beside it.
    {"flush", &APIImplementation::flush, drives,
     {noParameters, "Saves the library cache now.", "1 when it was written, else 0", ""}},
    {"getStatus", &APIImplementation::getStatus, none,
     {noParameters, "The server's state.", "analyzing while the analysis runs, else the mixer's state (idle)", ""}},
    {"getCurrentMixGenre", &getCurrentMixGenre, none,
     {noParameters, "Whether mixes keep to the seeds' genres.", "1 or 0", ""}},
    {"getCurrentMixSize", &getCurrentMixSize, none, {noParameters, "The preferred mix size.", preferenceAnswer, ""}},
    {"getCurrentMixSizeType", &getCurrentMixSizeType, none,
     {noParameters, "The preferred mix size unit.", "tracks, min or mbytes", ""}},
    {"getCurrentMixStyle", &getCurrentMixStyle, none,
     {noParameters, "The preferred mix style.", preferenceAnswer, ""}},
    {"getCurrentMixVariety", &getCurrentMixVariety, none,
     {noParameters, "The preferred mix variety.", preferenceAnswer, ""}},
    {"getCurrentRejectSize", &getCurrentRejectSize, none,
     {noParameters, "The preferred artist spacing.", preferenceAnswer, ""}},
    {"getCurrentRejectType", &getCurrentRejectType, none,
     {noParameters, "The unit of the artist spacing.", "tracks, min or mbytes", ""}},
    {"getCurrentSong", &getCurrentTrack, none,
     {noParameters, "The client's current track.", "its full path without a line end, or none", ""}},
    {"getCurrentTrack", &getCurrentTrack, none,
     {noParameters, "The client's current track.", "its full path without a line end, or none", ""}},
    {"shutdown", &shutdownServer, drives,
     {noParameters, "Stops the server (only from this machine).", "Stopping. on one line",
      "403 from another machine"}},
    {"mix", &APIImplementation::mix, &mixEffect,
     {mixParameters,
      "Mixes from seeds of one kind (the first seed decides: songs, artists, albums or genres; a playlist or a mood "
      "gives songs); without a seed, from one random song.",
      mixAnswer,
      "400 for a size unit other than tracks, min and mbytes; 404 for a seed, playlist, mood, recipe or filter the "
      "library does not hold; 409 when the seed is not "
      "analysed yet or no song passes the mix; 403 for remote on a server started without -remoteaccess"}},
    {"getSong", &APIImplementation::getSong, reads,
     {getSongParameters, "One song's record.", "the song as a song list of one", noSong}},
    {"getSongCount", &APIImplementation::getSongCount, reads,
     {songCountParameters, "How many songs the library holds.", "the count, on one line", ""}},
    {"getSongField", &APIImplementation::getSongField, reads,
     {getSongFieldParameters, "A user field of a song.", "the field's text (empty when the song has none)",
      "400 without key; 404 when no song is selected"}},
    {"setSongField", &APIImplementation::setSongField, changes,
     {setSongFieldParameters, "Sets a user field of songs.", countAnswer, fieldErrors}},
    {"getRating", &APIImplementation::getSongRating, reads,
     {songsParameters, "Songs' ratings.", valuesAnswer, ""}},
    {"getSongRating", &APIImplementation::getSongRating, reads,
     {songsParameters, "Songs' ratings.", valuesAnswer, ""}},
    {"setRating", &APIImplementation::setSongRating, changes,
     {setRatingParameters, "Sets songs' ratings.", countAnswer, "400 without rating"}},
    {"setSongRating", &APIImplementation::setSongRating, changes,
     {setRatingParameters, "Sets songs' ratings.", countAnswer, "400 without rating"}},
    {"getPlayCount", &APIImplementation::getPlayCount, reads,
     {songsParameters, "Songs' play counts.", valuesAnswer, ""}},
    {"setPlayCount", &APIImplementation::setPlayCount, changes,
     {setPlayCountParameters, "Raises songs' play counts.", countAnswer, "400 without count"}},
    {"incrementPlayCount", &APIImplementation::incrementPlayCount, changes,
     {songsParameters, "Adds one to songs' play counts.", countAnswer, ""}},
    {"getLastPlayed", &APIImplementation::getLastPlayed, reads,
     {songsParameters, "When songs were last played, in seconds since 1970.", valuesAnswer, ""}},
    {"setLastPlayed", &APIImplementation::setLastPlayed, changes,
     {setLastPlayedParameters, "Moves songs' last-played times later.", countAnswer,
      "400 without time, or for a time that cannot be read"}},
    {"getLyrics", &APIImplementation::getLyrics, reads,
     {getLyricsParameters, "A song's lyrics, read from its file.", "the lyrics (empty when it has none)", ""}},
    {"setLyrics", &APIImplementation::setLyrics, changes,
     {setLyricsParameters, "Writes lyrics into songs' files.",
      "the number of songs written, then a line for each song found but not written, saying why",
      "400 without lyrics"}},
    {"getArtistField", &APIImplementation::getArtistField, reads,
     {getArtistFieldParameters, "A user field of an artist.", "the field's text",
      "400 without artist or key; 404 for an artist the library does not hold"}},
    {"setArtistField", &APIImplementation::setArtistField, changes,
     {setArtistFieldParameters, "Sets a user field of artists.", countAnswer, fieldErrors}},
    {"getAlbumField", &APIImplementation::getAlbumField, reads,
     {getAlbumFieldParameters, "A user field of an album.", "the field's text",
      "400 without album or key; 404 for an album the library does not hold"}},
    {"setAlbumField", &APIImplementation::setAlbumField, changes,
     {setAlbumFieldParameters, "Sets a user field of albums.", countAnswer, fieldErrors}},
    {"getPlaylistField", &APIImplementation::getPlaylistField, reads,
     {getPlaylistFieldParameters, "A user field of a playlist.", "the field's text",
      "400 without playlist or key; 404 for a playlist the library does not hold"}},
    {"setPlaylistField", &APIImplementation::setPlaylistField, changes,
     {setPlaylistFieldParameters, "Sets a user field of playlists.", countAnswer, fieldErrors}},
    {"playlists", &APIImplementation::getPlaylists, reads,
     {playlistsParameters, "The library's playlists.", "one name per line", ""}},
    {"moods", &APIImplementation::getMoods, none,
     {noParameters,
      "The moods the client offers. TervolaServer's are the files of the moods folder of its home folder "
      "(~/.Quillwater/moods): a playlist NAME.m3u, whose songs seed a mix, or a mood file NAME.qwmood, whose "
      "analysis values do; a name with both is its playlist.",
      "one name per line", ""}},
    {"getImage", &APIImplementation::getImage, reads,
     {mediaParameters, "A song's cover picture.", "the picture, in its own type", imageErrors}},
    {"getAudio", &getAudioForCaller, reads,
     {mediaParameters, "A song's audio (also as getAudio/<path>).", "the file's bytes; a Range of one range of bytes (`bytes=0-9`, `bytes=10-`, `bytes=-10`) is answered 206 with those bytes and a Content-Range, one beyond the file 416, several ranges 200 with the whole file",
      audioErrors}},
    {"hello", &APIImplementation::p2p_hello, drives,
     {helloParameters, "A peer introduces itself.", "this library's introduction", peerErrors}},
    {"goodbye", &APIImplementation::p2p_goodbye, drives,
     {helloParameters, "A peer leaves.", "nothing", peerErrors}},
    {"receive", &APIImplementation::p2p_receive, none,
     {noParameters, "A peer offers its library.", "nothing", peerErrors}},
    // Writing the library out numbers its genres afresh.
    {"send", &APIImplementation::p2p_send, changes,
     {sendParameters, "Sends the library to a peer.", "the library's records", peerErrors}},
    {"status", &APIImplementation::status, reads,
     {statusParameters, "Whether songs are analysed and artists have a profile.",
      "a line per artist argument up to the first song argument and one for that song, which ends the list: 1 or 0, "
      "a blank and the argument as sent",
      "400 without song or artist"}},
    {"cacheid", &APIImplementation::cacheid, reads,
     {cacheidParameters, "The identity of the library cache.", "the identity, on one line", ""}},
    {"parse", &APIImplementation::parse, none,
     {parseParameters, "Reads a filter expression.",
      "the kind of value it gives (boolean, number, string or any), or invalid when it cannot be read",
      "400 without search"}},
    {"version", &APIImplementation::version, none,
     {versionParameters, "The server's version.", "the version line, or with extended the build number, on one line", ""}},
    {"genres", &APIImplementation::getGenres, reads,
     {genresParameters, "The library's genres.", nameListAnswer, "400 for a cond that cannot be read"}},
    {"filters", &APIImplementation::getFilters, reads,
     {filtersParameters, "The library's filters.", nameListAnswer, ""}},
    {"artists", &APIImplementation::getArtists, reads,
     {artistsParameters, "The library's artists.", nameListAnswer, "404 for a filter the library does not hold"}},
    {"albums", &APIImplementation::getAlbums, reads,
     {albumsParameters, "The library's albums.",
      "one line per album; with results, the total number of albums on the line before", "404 for a filter the library does not hold"}},
    {"songs", &APIImplementation::getSongs, reads,
     {songsListParameters, "The library's songs.", songListAnswer,
      "404 for a filter the library does not hold; 403 for remote on a server started without -remoteaccess"}},
    {"getPlaylist", &APIImplementation::getPlaylist, reads,
     {getPlaylistParameters, "A playlist of the library, or the current playlist.", songListAnswer,
      "400 without name, index or stored; 404 for a playlist the library does not hold; 409 when no current "
      "playlist is kept"}},
    {"replace", &APIImplementation::replace, changes,
     {refineParameters, "Mixes the current playlist again, replacing the songs named.", songListAnswer, refineErrors}},
    {"moreLike", &APIImplementation::moreLike, changes,
     {refineParameters, "Mixes the current playlist again, more like the songs named.", songListAnswer, refineErrors}},
    {"lessLike", &APIImplementation::lessLike, changes,
     {refineParameters, "Mixes the current playlist again, less like the songs named.", songListAnswer, refineErrors}},
    {"save", &APIImplementation::save, changes,
     {saveParameters,
      "Saves the current playlist as a playlist file (file=), or into the library's playlist of that name "
      "(playlist=), made when the library holds none.",
      "1 when saved; 0 and, on a second line, why", "409 when no current playlist is kept"}},
    {"select", &APIImplementation::select, changes,
     {selectParameters, "Makes a playlist of the library the current playlist.",
      "1, or 0 for a playlist the library does not hold", ""}},
    // Marks the duplicates it finds in the songs.
    {"duplicates", &APIImplementation::duplicates, changes,
     {duplicatesParameters, "Finds and marks the library's duplicate songs.", songListAnswer, ""}},
    {"recipes", &APIImplementation::getRecipes, none,
     {noParameters, "The client's mix recipes.", "one name per line", ""}},
    {"setTarget", &APIImplementation::setTarget, drives,
     {setTargetParameters, "Chooses the player the player command drives.", "1 or 0", ""}},
    {"player", &APIImplementation::player, &playerEffect,
     {playerParameters, "Drives a player: an action, a question, its place or volume, songs queued.",
      "the result of the last action or question, on one line",
      "409 when no player is set; 404 for a target no player answers to"}},
    {"getNowPlaying", &APIImplementation::getNowPlaying, reads,
     {nowPlayingParameters, "A player's list, or the song playing now.", songListAnswer,
      "409 when no player is set or the player does not tell what it plays; 404 for a target no player answers "
      "to"}},
    {"analysis", &APIImplementation::analysis, &analysisEffect,
     {analysisParameters, "A page that starts and stops the analysis and sets its workers.", "the page (HTML)",
      "403 on a server started without -pardove"}},
};

// The command this thread runs: its effect and the library it started on.
struct CommandInProgress {
    // Read by CommandLock to choose between the shared and the exclusive lock.
    ApiEffect effect;
    // Not owned. CommandLock asks it, once the lock is held, whether it still takes changes; null
    // skips that question.
    const Quillwater::Engine* engine;
    const bool* stop;  // the stop flag of the listener serving it, may be null
};

// Null outside a command.
thread_local const CommandInProgress* runningCommand = nullptr;

// Publishes the command to the code its handler calls on this thread, for as long as the object
// lives. Scopes nest: the outer command is put back at the end, also when an exception passes
// through.
class RunningCommand {
public:
    RunningCommand(ApiEffect effect, const Quillwater::Engine* engine, const bool* stop)
        : command{effect, engine, stop}, outer(runningCommand) {
        // Points into this object, which is why copying is deleted: a copy would not be the one
        // published, and its destructor would still reset the pointer.
        runningCommand = &command;
    }
    ~RunningCommand() { runningCommand = outer; }
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

private:
    CommandInProgress command;
    const CommandInProgress* outer;
};

// Holds true because CommandLock throws before the handler has the lock, so the handler has not
// begun the change it wanted the lock for.
const char* const libraryReplacedReason =
    "The library was reloaded while this request waited: nothing was changed. Send it again.";

// Length of "getAudio/" and "getImage/", the path forms that carry the song's
// path in the command word itself.
constexpr size_t pathFormPrefix = 9;


}  // namespace

// True for storesMix, drives and changes, false for none and reads: setRating is refused,
// getStatus is not, and mix depends on whether its arguments store the result. The effects are
// listed by name, so a new one counts as allowed until it is added here.
bool refusedFromOtherSites(ApiEffect effect) {
    return effect == storesMix || effect == drives || effect == changes;
}

ApiEffect ApiCommand::effect(const std::vector<ApiArgument>& arguments) const {
    // A fixed effect needs no look at the arguments; mix, player and analysis are the entries that
    // bring a rule.
    if (effectRule.byArguments == nullptr) return effectRule.fixed;
    // The rule reads arguments before run has opened its own scope; without this one, is() in a
    // rule would match nothing and the command could pass for a read.
    const DeclaredArguments declared(name, description.parameters);
    return effectRule.byArguments(arguments);
}

// Takes the library's lock in the form the running command's effect calls for: shared for none,
// reads, storesMix and drives, alone for changes. Throws LibraryOutOfService, with the lock given
// back, when a change finds its library being replaced; run answers that.
CommandLock::CommandLock(int site) {
    // Outside a command nothing is known of what the caller will do, so it falls through to the
    // exclusive lock.
    if (runningCommand != nullptr && runningCommand->effect != changes) {
        // Returns without asking takesChanges: that question concerns commands that would write.
        shared.emplace(Quillwater::innerLock, site);
        return;
    }
    // May wait for readers and other changes to finish, and the library can be taken out of
    // service meanwhile. Hence the engine is asked only after this line.
    alone.emplace(Quillwater::innerLock, site, 0);
    // Asked under the lock, under which a reload saves the library and
    // later puts another in its place.
    if (runningCommand != nullptr && runningCommand->engine != nullptr && !runningCommand->engine->takesChanges()) {
        // A change made after the reload saved the library would be lost with the old one, so the
        // lock is given back and the request is refused instead.
        alone.reset();
        throw LibraryOutOfService{};
    }
}

// Looks at the flag of the listener serving this command, so it is false outside a command even
// while the server stops; throwIfCancelled asks everyWorkStopped for that case.
bool stopAsked() {
    return runningCommand != nullptr && isStopRequested(runningCommand->stop);
}

void throwIfCancelled() {
    // The stop is tested before the client's leaving, so when both hold the request is answered as
    // a stop. Work that calls this must be at a point where it can be left, since the exception
    // unwinds it up to run.
    if (stopAsked() || Quillwater::everyWorkStopped()) throw ServerStopping{};
    if (Quillwater::workCancelled()) throw ClientLeft{};
}

// Runs the handler under the command's effect and declared arguments. True means a reply was sent,
// by the handler or by one of the catches; false comes from the handler and leaves the answer to
// the caller. An exception of another type passes through.
bool ApiCommand::run(const ApiCall& call) const {
    // Settled once, before anything is locked, and kept for the whole command, so each lock the
    // handler takes follows the same rule.
    const ApiEffect effect = this->effect(call.arguments);
    // Declared outside the try, so the effect is still published while a catch below sends its
    // refusal; the locks a handler held in its own scopes are released by then.
    RunningCommand running(effect, call.engine, call.stop);
    // A change, once begun, runs to its end unless the server stops: its
    // client hanging up does not leave it half done.
    std::optional<Quillwater::WorkCancel> change;
    // Must be declared after change: locals end in reverse order, so the scope goes before the
    // cancel object it was given.
    std::optional<Quillwater::WorkScope> asChange;
    // Gives changes and drives a cancel object of their own in place of the one already set for
    // this thread. The other effects, storesMix among them, leave both optionals empty and can
    // still be cut short when their client leaves.
    if (effect == changes || effect == drives) asChange.emplace(change.emplace());
    // Opened after effect() has closed its own scope, and kept until the handler is done, so is()
    // matches this entry's rows throughout.
    const DeclaredArguments declared(name, description.parameters);
    try {
        // An entry sets one of three kinds of handler. The first two are tested in turn and the
        // third is called without a test, so an entry with none of them must not get into the
        // table.
        if (handler != nullptr) return (call.api.*handler)(call.engine, call.arguments, call.socket);
        if (peerHandler != nullptr) {
            // The address is empty when the call has no connection, so a peer handler has to
            // expect that.
            std::string address = call.connection != nullptr ? call.connection->clientAddress : std::string();
            return (call.api.*peerHandler)(address, call.engine, call.arguments, call.socket);
        }
        // Plain functions such as getCurrentTrack and shutdownServer, which take the whole call
        // and not its single parts.
        return inlineHandler(call);
    } catch (const LibraryOutOfService&) {
        sendApiRefusal(call.socket, "503 Service Unavailable", libraryReplacedReason);
        // True although the command failed: the refusal has been sent, and false would invite a
        // second answer. The other catches do the same.
        return true;
    } catch (const ServerStopping&) {
        // The same status as for a reloaded library; the reason in the text is what tells the two
        // apart for a client.
        sendApiRefusal(call.socket, "503 Service Unavailable", stoppingReason);
        return true;
    } catch (const ClientLeft&) {
        sendApiRefusal(call.socket, "503 Service Unavailable", clientLeftReason);
        return true;
    } catch (const LockUpgradeRefused& refused) {
        // A fault of this program: said once, with the command it stopped.
        const std::string what = std::string("/api/") + name + ": " + refused.what();
        // The text is the same in the log and in the reply, for example "/api/setRating: "
        // followed by the lock's own words, so a client's report can be found in the log.
        log(0, ("Refused in " + what).c_str());
        sendApiRefusal(call.socket, "500 Internal Server Error", what);
        return true;
    }
}

// A view of the static table, not a copy: it stays valid while the program runs, and its order is
// the order of the entries above.
std::span<const ApiCommand> apiCommandTable() {
    return apiCommands;
}

// Compares whole words in any letter case, so "GETSTATUS" finds getStatus and "getStat" finds
// nothing. The pointer leads into the static table, so the caller must not free it; null means no
// such command.
const ApiCommand* findApiCommand(const std::string& word) {
    for (const ApiCommand& command : apiCommands)
        if (strcasecmp(command.name, word.c_str()) == 0) return &command;
    return nullptr;
}

// Finds the entry for a command word, and for the path forms also adds the song the word carries
// to the arguments. When it returns null, the arguments are as they were.
const ApiCommand* resolveApiCommand(const std::string& word, QueryArguments& arguments) {
    // The whole word comes first, so plain getAudio with a song argument is found here and the
    // path forms are not looked at.
    if (const ApiCommand* entry = findApiCommand(word)) return entry;
    // "getAudio/" alone has 9 characters and names no song, so it is no command; "getAudio/a" has
    // 10 and goes on.
    if (word.size() <= pathFormPrefix) return nullptr;
    const std::string prefix = word.substr(0, pathFormPrefix);
    const char* target = nullptr;
    // The slash is part of the comparison, so a word such as "getAudioX" does not pass for a path
    // form.
    if (strcasecmp(prefix.c_str(), "getAudio/") == 0) target = "getAudio";
    if (strcasecmp(prefix.c_str(), "getImage/") == 0) target = "getImage";
    if (target == nullptr) return nullptr;
    // Lets the handler read the path as if the client had sent it in the query:
    // "getAudio/music/a%20b.mp3" becomes getAudio with the song "music/a b.mp3". It is decoded
    // here, after the prefix is cut off, so an encoded slash cannot shift where the path begins.
    addQueryArgument(arguments, {"song", URLDecode(word.substr(pathFormPrefix)), true});
    return findApiCommand(target);
}
