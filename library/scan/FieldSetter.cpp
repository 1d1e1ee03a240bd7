// Copying the tag values of a file into its song, and the tag editor's
// comparisons of current values with new tag values.
#include "library/scan/FieldSetter.h"

#include <cwchar>
#include <memory>

#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/scan/AddMusic.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Numbers.h"
#include "library/model/Song.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"

namespace Quillwater {

namespace {

constexpr const wchar_t* variousArtists = L"Various Artists";
constexpr const wchar_t* miscellaneous = L"Miscellaneous";
constexpr const wchar_t* untitled = L"Untitled";
constexpr uint32_t albumTagMissing = songEmptyTitle | songEmptyArtist;

// Clears as well as sets, so a flag left by an earlier read of the file goes when the tag no
// longer calls for it.
void setFlag(Song* song, uint32_t flag, bool on) {
    if (on)
        song->flags |= flag;
    else
        song->flags &= ~flag;
}

// The song's own file name wins over the path. Otherwise it is the part after the last slash, the
// whole path when there is none, and empty for a null path.
std::wstring fileNameOf(const wchar_t* path, const Song* song) {
    if (song->fileName != nullptr) return song->fileName;
    std::wstring full = path != nullptr ? path : L"";
    size_t slash = full.rfind(L'/');
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

// Cuts at the last dot only: "a.b.mp3" gives "a.b", and ".mp3" gives an empty text.
std::wstring withoutExtension(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// The title of a file without a title tag.
std::wstring titleFromFileName(const std::wstring& name) {
    std::wstring title = cleanFilenameToMetadata(withoutExtension(name));
    // Reached with an empty title by a name such as ".mp3", or when the cleaning leaves nothing.
    return title.empty() ? untitled : title;
}

// Custom fields are untyped, so the cast holds only for the fields in which setContributors stores
// an Artist.
Artist* contributor(const Song* song, int field) {
    return static_cast<Artist*>(song->getCustomField(field));
}

bool stillListed(const Engine& engine, const Artist* artist) {
    return artist != nullptr && engine.indexOf(artist) >= 0;
}

// An artist that lost a song: its albums again, and gone when it has none.
// True when it was removed.
bool releaseArtist(Engine& engine, Artist* artist, void* ctx) {
    // The refresh comes first, because the list may still name an album the artist was in only
    // through the lost song. An artist left without albums still counts as kept when the engine
    // declines to remove it.
    artist->refreshAlbums();
    return artist->albums.empty() && engine.remove(artist, ctx);
}

void setText(Song* song, int field, const std::wstring& text) {
    // An empty tag clears the field, or the text of an earlier read would stay with the song.
    if (text.empty())
        song->clearCustomField(field);
    else
        song->setCustomField(field, copyString(text.c_str()));
}

void setGain(Song* song, int field, double value) {
    // 0 is how a decoder says there is no value, so it is stored as an absent field.
    if (value == 0)
        song->clearCustomField(field);
    else
        // Custom fields hold their values as void*; the song frees them by field number.
        song->setCustomField(field, new double(value));
}

int storedYear(int year) {
    return year >= 1 && year <= 98 ? year + 1900 : year;
}

// What the file says about its audio: no grouping depends on it.
void setAudioFacts(Song* song, TagDecoder* decoder) {
    song->seconds = clampToInt16(decoder->getSeconds());
    // Bits per second become thousands before the clamp: 192000 is stored as 192, while the
    // undivided number would not fit 16 bits.
    song->bitrate = clampToInt16(decoder->getBitRate() / 1000);
    setFlag(song, songVBR, decoder->isVBR());
}

// The file's flags, texts and gains, copied as they are.
void setFileFacts(Song* song, TagDecoder* decoder) {
    setFlag(song, songHasImage, decoder->hasImage());
    setFlag(song, songProtected, decoder->isProtected());
    setFlag(song, songReadonly, decoder->isReadonly());

    setText(song, SongCustomField::publisher, decoder->getPublisher());
    setText(song, SongCustomField::partOfSet, decoder->getPartOfSet());

    setGain(song, SongCustomField::trackGain, decoder->getTrackGain());
    setGain(song, SongCustomField::trackPeak, decoder->getTrackPeak());
    setGain(song, SongCustomField::albumGain, decoder->getAlbumGain());
    setGain(song, SongCustomField::albumPeak, decoder->getAlbumPeak());
}

bool artistNamesDiffer(const Engine* engine, const wchar_t* current, const wchar_t* tag) {
    // By default names are compared by their sort form without regard to punctuation; any other
    // artistSort asks for an exact match, case included. Both texts must be non-null, which the
    // callers ensure with textOf.
    if (engine == nullptr || engine->artistSort == 0)
        return compareToIgnorePunctuation(getSortName(current), getSortName(tag)) != 0;
    return wcscmp(current, tag) != 0;
}

const wchar_t* textOf(const wchar_t* text) {
    return text == nullptr ? L"" : text;
}

}  // namespace

// Runs the steps in a fixed order: the genre step needs the artist move, and the name check needs
// to know whether analysis data was taken. A new title alone does not make the result true. It
// returns false with the song untouched when no decoder can be opened.
bool FieldSetter::setFields(const wchar_t* path, Song* song, TagDecoder* decoder, void* ctx, bool fast) {
    std::unique_ptr<TagWriter> opened;
    if (decoder == nullptr) {
        // Only a decoder opened here is owned and freed on return; one passed in stays with the
        // caller.
        opened.reset(getTagWriter(path, fast));
        decoder = opened.get();
        if (decoder == nullptr) return false;
    }
    bool nameChanged = setTitle(path, song, decoder);
    ArtistMove move = setArtistAndAlbum(song, decoder, ctx);
    bool changed = move.artistChanged || move.albumChanged;
    nameChanged = nameChanged || move.artistChanged;
    // The step stands left of the || so that it runs even when something has already changed; the
    // other way round it would be skipped.
    changed = setYearAndTrack(song, decoder) || changed;
    changed = setGenre(song, decoder, move, ctx) || changed;
    setAudioFacts(song, decoder);
    changed = setContributors(song, decoder, ctx) || changed;
    changed = takeAnalysisData(song, decoder) || changed;
    // Asked after takeAnalysisData, so a song that has just received data from its tag is not
    // marked for a check by name.
    if (nameChanged && !song->hasData()) song->flags |= songCheckName;
    setLyrics(song, decoder);
    setFileFacts(song, decoder);
    return changed;
}

bool FieldSetter::setTitle(const wchar_t* path, Song* song, TagDecoder* decoder) {
    bool empty = false;
    std::wstring title = fix(decoder->getName(), L"", empty);
    setFlag(song, songEmptyTitle, empty);
    if (empty) title = titleFromFileName(fileNameOf(path, song));
    // An equal title keeps its buffer, so a repeated read neither reallocates it nor reports a
    // change.
    if (song->title != nullptr && title == song->title) return false;
    // title is the song's owned wide-text field, kept raw for memory per song.
    delete[] song->title;
    song->title = copyString(title.c_str());
    return true;
}

FieldSetter::ArtistMove FieldSetter::setArtistAndAlbum(Song* song, TagDecoder* decoder, void* ctx) {
    ArtistMove move;
    bool empty = false;
    std::wstring artistName = fix(decoder->getArtist(), variousArtists, empty);
    setFlag(song, songEmptyArtist, empty);
    move.previous = song->artist;
    Artist* artist = engine.createArtist(artistName.c_str(), ctx);
    // Groups are compared by pointer, not by name. A new song has no artist yet, so its first
    // artist counts as a change.
    move.artistChanged = artist != move.previous;
    if (move.artistChanged) {
        noteAnalysisChange(song);
        song->artist = artist;
    }

    std::wstring albumName = fix(decoder->getAlbum(), miscellaneous, empty);
    setFlag(song, albumTagMissing, empty);
    Album* previousAlbum = song->album;
    // The song already carries its new artist when the album is looked up or made.
    Album* album = engine.createAlbum(albumName.c_str(), song, ctx);
    move.albumChanged = album != previousAlbum;
    if (move.albumChanged) song->setAlbum(album);
    if (!move.albumChanged && !move.artistChanged) return move;
    // Needed even when only the artist changed, since the new artist may not list this album yet.
    if (song->album != nullptr) song->artist->add(song->album);
    // Done only after the song points to its new artist and album, so that the refresh no longer
    // finds it under the old one.
    if (move.previous != nullptr && move.previous != song->artist)
        move.previousGone = releaseArtist(engine, move.previous, ctx);
    // setAlbum has taken the song out of the old album by now, so an empty list means that this
    // was its last song.
    if (previousAlbum != nullptr && previousAlbum != album && previousAlbum->songs.empty())
        engine.remove(previousAlbum, ctx);
    return move;
}

bool FieldSetter::setYearAndTrack(Song* song, TagDecoder* decoder) {
    bool changed = false;
    int year = storedYear(decoder->getYear());
    if (year != song->year) {
        song->year = clampToInt16(year);
        changed = true;
    }
    // The track orders the album but changes no grouping.
    int track = decoder->getTrack();
    if (track != song->track) {
        song->track = clampToInt16(track);
        if (song->album != nullptr) song->album->sort();
    }
    return changed;
}

bool FieldSetter::setGenre(Song* song, TagDecoder* decoder, const ArtistMove& move, void* ctx) {
    bool empty = false;
    std::wstring genreName = fix(decoder->getGenre(), miscellaneous, empty);
    setFlag(song, songEmptyGenre, empty);
    Genre* previousGenre = song->genre;
    Genre* genre = engine.createGenre(genreName.c_str(), ctx);
    bool changed = genre != previousGenre;
    if (changed) {
        noteAnalysisChange(song);
        song->genre = genre;
        if (previousGenre != nullptr) engine.remove(previousGenre, ctx);
        std::vector<Artist*> roles;
        // The contributors are still the old ones here, because setContributors runs later.
        song->getArtists(roles);
        for (Artist* role : roles) {
            // Leaving a genre may mean an artist loses it, so its genres are worked out anew; a
            // song's first genre can only add one.
            if (previousGenre != nullptr)
                role->calibrateGenres();
            else
                role->addGenre(song);
        }
    } else if (move.artistChanged) {
        // The new artist learns the song's genre even when the genre stayed.
        song->artist->addGenre(song);
    }
    // The artist the song left may have lost this genre too. It is touched only if it was not
    // removed, and only now that the song's genre is final.
    if (move.artistChanged && !move.previousGone && stillListed(engine, move.previous)) move.previous->calibrateGenres();
    return changed;
}

bool FieldSetter::setContributors(Song* song, TagDecoder* decoder, void* ctx) {
    struct Role {
        int field;
        std::wstring text;
    };
    Role contributors[] = {{SongCustomField::composer, decoder->getComposer()},
                           {SongCustomField::lyricist, decoder->getLyricist()},
                           {SongCustomField::conductor, decoder->getConductor()},
                           {SongCustomField::orchestra, decoder->getOrchestra()}};
    bool changed = false;
    for (Role& role : contributors) {
        bool empty = false;
        std::wstring name = fix(role.text, L"", empty);
        Artist* person = name.empty() ? nullptr : engine.createArtist(name.c_str(), ctx);
        Artist* previous = contributor(song, role.field);
        if (person == previous) continue;
        song->setCustomField(role.field, person);
        changed = true;
        if (person != nullptr && song->album != nullptr) person->add(song->album);
        if (previous != nullptr) {
            // Follows the change of the field, so that this song's old credit no longer counts.
            // The previous person is removed only if no album remains.
            previous->refreshAlbums();
            previous->calibrateGenres();
            if (previous->albums.empty()) engine.remove(previous, ctx);
        }
    }
    return changed;
}

bool FieldSetter::takeAnalysisData(Song* song, TagDecoder* decoder) {
    // The tests run from left to right: with archived data switched off, or data already present,
    // the decoder is never asked. Existing data is thus not overwritten.
    if (!readArchivedData || song->hasData() || !song->setAnalysisData(decoder)) return false;
    song->flags |= songDataFromTag;
    // A fingerprint the song already has is kept, and failing to get one does not undo the
    // analysis data just taken.
    if (song->fingerprint == nullptr) song->setFPData(decoder);
    return true;
}

void FieldSetter::setLyrics(Song* song, TagDecoder* decoder) {
    std::wstring lyricsText = decoder->getLyrics();
    setFlag(song, songHasLyrics, !lyricsText.empty());
    // The flag above is set even when the engine keeps no lyrics; the lyrics field is then left as
    // it was.
    if (engine.lyrics == nullptr) return;
    if (!lyricsText.empty()) {
        engine.lyrics->addSong(song, lyricsText);
    } else {
        engine.lyrics->removeSong(song);
        song->clearCustomField(SongCustomField::lyrics);
    }
}

// ---- tag comparisons ----

bool artistTagsDiffer(const Engine* engine, const wchar_t* current, const wchar_t* tag) {
    current = textOf(current);
    tag = textOf(tag);
    // "Various Artists" against an empty tag is no difference, while any other current name goes
    // on to the comparison.
    if (*tag == 0 && wcscmp(current, variousArtists) == 0) return false;
    return artistNamesDiffer(engine, current, tag);
}

bool albumTagsDiffer(const wchar_t* current, const wchar_t* tag) {
    current = textOf(current);
    tag = textOf(tag);
    if (*tag == 0 && wcscmp(current, miscellaneous) == 0) return false;
    return wcscasecmp(current, tag) != 0;
}

bool genreTagsDiffer(const wchar_t* current, const wchar_t* tag) {
    return albumTagsDiffer(current, tag);
}

bool contributorTagsDiffer(const Engine* engine, const wchar_t* current, const wchar_t* tag) {
    return artistNamesDiffer(engine, textOf(current), textOf(tag));
}

bool nameTagsDiffer(const Song* song, const wchar_t* current, const wchar_t* tag) {
    current = textOf(current);
    tag = textOf(tag);
    // With an empty tag, a title equal to the file name without its extension is unchanged: "Blue"
    // for "Blue.mp3".
    if (*tag == 0 && song != nullptr) {
        std::wstring name = textOf(song->fileName);
        size_t dot = name.rfind(L'.');
        std::wstring bare = dot == std::wstring::npos || dot == 0 ? std::wstring(untitled) : name.substr(0, dot);
        if (bare == current) return false;
    }
    // Titles are compared exactly, so a change of case alone counts as an edit.
    return wcscmp(current, tag) != 0;
}

}  // namespace Quillwater
