// Ratings, play counts, last-played times and lyrics of songs, and the
// ratings of artists and albums (which no command word reaches).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "foundation/DateAndTime.h"
#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/Parameter.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCommandRows.h"
#include "http/ApiCommands.h"
#include "http/ApiParameters.h"
#include "http/ApiSongSelection.h"
#include "http/ApiUsage.h"
#include "http/SocketSend.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"

using Quillwater::Engine;
using Quillwater::Song;
namespace Field = Quillwater::SongCustomField;

namespace {


std::string countLine(int count) {
    return std::to_string(count) + "\n";
}

// The usage arguments the rows read; false, with the refusal noted, for a
// value its row does not read.
bool readUsage(std::span<const StoredParameter<UsageArguments>> rows, const std::vector<ApiArgument>& arguments,
               UsageArguments& asked) {
    return readStoredArguments(rows, arguments, asked);
}

// The last non-empty value given, or null when there is none.
const MarkedText* lastValueOf(const UsageArguments& asked) {
    const MarkedText* last = nullptr;
    for (const MarkedText& value : asked.values)
        if (!value.text.empty()) last = &value;
    return last;
}

// The "rating" argument (the last one); -1, with the refusal noted, when
// there is none.
int ratingOf(const UsageArguments& asked) {
    const MarkedText* given = lastValueOf(asked);
    if (given == nullptr) {
        refuseRequest(ApiMistake::badRequest, missingParameter("rating"));
        return -1;
    }
    return static_cast<int>(given->number);
}

// The field is kept in 32 bits: a value that does not fit is no value.
// Seconds since 1970 are read in the play count's bounds too.
int64_t readCount(const std::string& text, std::string& problem) {
    const ParameterValue read = readParameter(apiparameter::playCount, text);
    problem = read.problem;
    return read ? read.number : -1;
}

// "now", a date and time, or seconds since 1970; -1 when it is none, with
// the date reader's cause in `problem` where it has one.
int64_t readTime(const std::string& value, std::string& problem) {
    if (strcasecmp(value.c_str(), "now") == 0) return Quillwater::currentTime();
    // A date has a "-" after its year; an unreadable one is no time at all.
    if (value.find('-', 1) != std::string::npos) {
        const DateAndTime date = readDateAndTime(value);
        if (!date) {
            problem = date.problem;
            return -1;
        }
        if (date.seconds <= 0 || date.seconds > INT32_MAX) {
            problem = "is before 1970 or after 2038, which the library cannot keep";
            return -1;
        }
        return date.seconds;
    }
    return readCount(value, problem);
}

// Every object an argument reaches: a song for "song", an artist for
// "artist", the albums of an album text for the given key.
using Reached = std::vector<Quillwater::CustomFieldContainer*>;

Reached reachedSongs(Engine* engine, const MarkedText& named) {
    if (Song* song = ::getSong(engine, named.text)) return {song};
    return {};
}

Reached reachedArtists(Engine* engine, const MarkedText& named) {
    if (Quillwater::Artist* artist = engine->getArtist(expand(named.text.c_str()).c_str(), nullptr))
        return {artist};
    return {};
}

Reached reachedAlbums(Engine* engine, const MarkedText& named) {
    std::vector<const Quillwater::Album*> albums;
    Quillwater::getAlbums(engine, expand(named.text.c_str()), albums);
    Reached reached;
    for (const Quillwater::Album* album : albums) reached.push_back(const_cast<Quillwater::Album*>(album));
    return reached;
}

// Sets the integer field of every object reached where `wanted` says so,
// and answers how many objects were reached.
template <typename Reach, typename Wanted>
void setReached(Engine* engine, const UsageArguments& asked, unsigned int socket, int field, int32_t value,
                Reach reach, Wanted wanted) {
    int count = 0;
    {
        CommandLock hold(usageLockSite);
        bool changed = false;
        for (const MarkedText& named : asked.named) {
            for (Quillwater::CustomFieldContainer* object : reach(engine, named)) {
                ++count;
                const int32_t old = object->getIntField(field);
                if (old == value || !wanted(old)) continue;
                object->setIntField(field, value);
                changed = true;
            }
        }
        if (changed) engine->setDirty(false);
    }
    sendApiReply(socket, countLine(count));
}

// The rating setters: a rating of 0 to 5 replaces any other.
template <typename Reach>
bool setRatings(Engine* engine, std::span<const StoredParameter<UsageArguments>> rows,
                const std::vector<ApiArgument>& arguments, unsigned int socket, int field, Reach reach) {
    if (engine == nullptr) return false;
    UsageArguments asked;
    if (!readUsage(rows, arguments, asked)) return false;
    const int rating = ratingOf(asked);
    if (rating < 0) return false;
    setReached(engine, asked, socket, field, rating, reach, [](int32_t) { return true; });
    return true;
}

// One line per argument of the key: the field's value, or -1 when the
// argument reaches nothing.
template <typename Reach>
bool answerValues(Engine* engine, std::span<const StoredParameter<UsageArguments>> rows,
                  const std::vector<ApiArgument>& arguments, unsigned int socket, int field, Reach reach) {
    if (engine == nullptr) return false;
    UsageArguments asked;
    if (!readUsage(rows, arguments, asked)) return false;
    std::string body;
    {
        CommandLock hold(usageLockSite);
        for (const MarkedText& named : asked.named) {
            Reached reached = reach(engine, named);
            body += reached.empty() ? std::string("-1\n") : countLine(reached.front()->getIntField(field));
        }
    }
    sendApiReply(socket, body);
    return true;
}

// setPlayCount and setLastPlayed: without force a value is only raised.
// `told` says what the key's value may be.
bool raiseField(Engine* engine, std::span<const StoredParameter<UsageArguments>> rows,
                const std::vector<ApiArgument>& arguments, unsigned int socket, const char* told, int field,
                int64_t (*read)(const std::string&, std::string&)) {
    if (engine == nullptr) return false;
    UsageArguments asked;
    if (!readUsage(rows, arguments, asked)) return false;
    const ApiParameter& row = rows.front().parameter();
    const MarkedText* last = lastValueOf(asked);
    if (last == nullptr) return refuseRequest(ApiMistake::badRequest, missingParameter(row.name));
    const std::string& given = last->text;
    std::string problem;
    const int64_t value = read(given, problem);
    // A flag counts by its presence, whatever its value.
    const bool force = asked.force;
    if (value < 0)
        return refuseRequest(ApiMistake::badRequest, std::string("The parameter \"") + row.name + "\" must be " + told +
                                                         ", not " + quoted(given) +
                                                         (problem.empty() ? std::string() : " (it " + problem + ")") +
                                                         ". Nothing was changed.");
    const int32_t newValue = static_cast<int32_t>(value);
    setReached(engine, asked, socket, field, newValue, reachedSongs,
               [force, newValue](int32_t old) { return force || old < newValue; });
    return true;
}

// The reply's lines after the count: each song found but not written, and why.
constexpr size_t mostUnwrittenNamed = 20;

std::string unwrittenLines(const std::vector<std::string>& unwritten) {
    std::string lines;
    for (size_t i = 0; i < unwritten.size() && i < mostUnwrittenNamed; ++i) lines += unwritten[i] + "\n";
    if (unwritten.size() > mostUnwrittenNamed)
        lines += std::to_string(unwritten.size() - mostUnwrittenNamed) + " more songs were not written; the log names each.\n";
    return lines;
}

}  // namespace

// Callers hold innerLock, which also keeps this write apart from the
// workers' writes into the same file.
bool setSongLyrics(Song* song, std::string text, std::string* why) {
    if (song == nullptr) return false;
    const std::wstring path = song->getFull();
    auto fail = [&](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    if ((song->flags & Quillwater::songReadonly) != 0) return fail("the song is marked read-only");
    struct stat status;
    if (wcsstat(path.c_str(), &status) != 0) return fail("the file is not there (a Refresh lets its song go)");
    std::unique_ptr<Quillwater::TagWriter> writer(Quillwater::getTagWriter(path.c_str(), true));
    if (writer == nullptr) return fail(whyNotWritten(path, "its tags cannot be read"));
    if (!writer->setLyrics(expand(text.c_str()))) return fail("its tag cannot hold these lyrics");
    if (writer->savePendingChanges(Quillwater::preserveTimestampOnModify) != 0)
        return fail(whyNotWritten(path, Quillwater::tagNotSavedReason(*writer)));
    if (text.empty())
        song->flags &= ~static_cast<uint32_t>(Quillwater::songHasLyrics);
    else
        song->flags |= Quillwater::songHasLyrics;
    return true;
}

bool APIImplementation::setSongRating(Engine* engine, Arguments& arguments, unsigned int socket) {
    return setRatings(engine, songRatingRows, arguments, socket, Field::rating, reachedSongs);
}

bool APIImplementation::getSongRating(Engine* engine, Arguments& arguments, unsigned int socket) {
    return answerValues(engine, songUsageRows, arguments, socket, Field::rating, reachedSongs);
}

bool APIImplementation::incrementPlayCount(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    UsageArguments asked;
    if (!readUsage(songUsageRows, arguments, asked)) return false;
    int count = 0;
    {
        CommandLock hold(usageLockSite);
        for (const MarkedText& named : asked.named) {
            Song* song = ::getSong(engine, named.text);
            if (song == nullptr) continue;
            ++count;
            int32_t plays = song->getIntField(Field::playCount);
            if (plays < INT32_MAX) song->setIntField(Field::playCount, plays + 1);
        }
        if (count > 0) engine->setDirty(true);
    }
    sendApiReply(socket, countLine(count));
    return true;
}

bool APIImplementation::setPlayCount(Engine* engine, Arguments& arguments, unsigned int socket) {
    return raiseField(engine, playCountRows, arguments, socket, "a number of 0 or more", Field::playCount, readCount);
}

bool APIImplementation::getPlayCount(Engine* engine, Arguments& arguments, unsigned int socket) {
    return answerValues(engine, songUsageRows, arguments, socket, Field::playCount, reachedSongs);
}

bool APIImplementation::setLastPlayed(Engine* engine, Arguments& arguments, unsigned int socket) {
    return raiseField(engine, lastPlayedRows, arguments, socket,
                      "\"now\", a date and time such as 2004-06-01T12:30:00, or seconds since 1970", Field::lastPlayed,
                      readTime);
}

bool APIImplementation::getLastPlayed(Engine* engine, Arguments& arguments, unsigned int socket) {
    return answerValues(engine, songUsageRows, arguments, socket, Field::lastPlayed, reachedSongs);
}

bool APIImplementation::setLyrics(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    // Only "lyrics" supplies the text: a "file" argument would let a request
    // read any file the server can and write it into a song.
    UsageArguments asked;
    if (!readUsage(lyricsRows, arguments, asked)) return false;
    const MarkedText* given = lastValueOf(asked);
    if (given == nullptr) return refuseRequest(ApiMistake::badRequest, missingParameter("lyrics"));
    const std::string& lyrics = given->text;
    int written = 0;
    std::vector<std::string> unwritten;
    auto write = [&](Song* song) {
        std::string why;
        if (setSongLyrics(song, lyrics, &why)) {
            ++written;
        } else if (!why.empty()) {
            unwritten.push_back("Not written: " + utf8Of(song->getFull()) + ": " + why + ".");
            log(-1, ("setLyrics: " + unwritten.back()).c_str());
        }
    };
    {
        CommandLock hold(usageLockSite);
        for (const MarkedText& named : asked.named) {
            if (named.mark == usageById) {
                for (Song* song : engine->songs)
                    if (song != nullptr && song->serviceId == named.number) write(song);
            } else if (Song* song = ::getSong(engine, named.text)) {
                write(song);
            }
        }
        if (written > 0) engine->setDirty(false);
    }
    // The count stays the first line: a client that reads only it is not misled.
    sendApiReply(socket, countLine(written) + unwrittenLines(unwritten));
    return true;
}

bool APIImplementation::getLyrics(Engine* engine, Arguments& arguments, unsigned int socket) {
    std::string body;
    if (engine != nullptr) {
        CommandLock hold(usageLockSite);
        SongSelection asked;
        if (!readStoredArguments<SongSelection>(lyricsSongRows, arguments, asked)) return false;
        if (Song* selected = selectSong(engine, asked)) {
            std::unique_ptr<Quillwater::TagWriter> writer(
                Quillwater::getTagWriter(selected->getFull().c_str(), true));
            if (writer != nullptr) body = utf8Of(writer->getLyrics());
        }
    }
    sendApiReply(socket, body);
    return true;
}

bool APIImplementation::setArtistRating(Engine* engine, Arguments& arguments, unsigned int socket) {
    return setRatings(engine, artistRatingRows, arguments, socket, Quillwater::Artist::ratingField, reachedArtists);
}

bool APIImplementation::getArtistRating(Engine* engine, Arguments& arguments, unsigned int socket) {
    return answerValues(engine, artistUsageRows, arguments, socket, Quillwater::Artist::ratingField, reachedArtists);
}

// The album texts come in "song" arguments.
bool APIImplementation::setAlbumRating(Engine* engine, Arguments& arguments, unsigned int socket) {
    return setRatings(engine, songRatingRows, arguments, socket, Quillwater::Album::ratingField, reachedAlbums);
}

bool APIImplementation::getAlbumRating(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    UsageArguments asked;
    if (!readUsage(albumUsageRows, arguments, asked)) return false;
    std::string body;
    {
        CommandLock hold(usageLockSite);
        bool first = true;
        for (const MarkedText& named : asked.named) {
            for (Quillwater::CustomFieldContainer* album : reachedAlbums(engine, named)) {
                if (!first) body += "\r\n";
                first = false;
                body += countLine(album->getIntField(Quillwater::Album::ratingField));
            }
        }
    }
    sendApiReply(socket, body);
    return true;
}
