#include "library/scan/SongDecoder.h"

#include <mutex>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"

namespace Quillwater {

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::map<std::wstring, MetaData*>& tags = *new std::map<std::wstring, MetaData*>;

namespace {
std::wstring textOf(const wchar_t* text) {
    return text == nullptr ? std::wstring() : std::wstring(text);
}
}  // namespace

std::wstring SongDecoder::getName() {
    return textOf(song->title);
}

std::wstring SongDecoder::getArtist() {
    return song->artist == nullptr ? std::wstring() : textOf(song->artist->name);
}

std::wstring SongDecoder::getAlbum() {
    return song->album == nullptr ? std::wstring() : textOf(song->album->name);
}

std::wstring SongDecoder::getGenre() {
    return song->genre == nullptr ? std::wstring() : textOf(song->genre->name);
}

int SongDecoder::getTrack() {
    return song->track;
}

int SongDecoder::getYear() {
    return song->year;
}

int SongDecoder::getSeconds() {
    return song->seconds;
}

int SongDecoder::getBitRate() {
    return song->bitrate;
}

bool SongDecoder::isVBR() {
    return (song->flags & songVBR) != 0;
}

bool SongDecoder::isProtected() {
    return (song->flags & songProtected) != 0;
}

CDBabyDecoder::CDBabyDecoder(Song* song)
    : SongDecoder(song), metaData(lookup(textOf(song->fileName))) {}

std::wstring CDBabyDecoder::getName() {
    return metaData != nullptr ? metaData->name : SongDecoder::getName();
}

std::wstring CDBabyDecoder::getArtist() {
    return metaData != nullptr ? metaData->artist : SongDecoder::getArtist();
}

std::wstring CDBabyDecoder::getAlbum() {
    return metaData != nullptr ? metaData->album : SongDecoder::getAlbum();
}

std::wstring CDBabyDecoder::getGenre() {
    return metaData != nullptr ? metaData->genre : SongDecoder::getGenre();
}

int CDBabyDecoder::getTrack() {
    return metaData != nullptr ? metaData->track : SongDecoder::getTrack();
}

SongDecoder* getSongDecoder(Song* song) {
    // The decoder factories hand the caller a raw decoder it deletes.
    return new SongDecoder(song);
}

CDBabyDecoder* getCDBabyDecoder(Song* song) {
    // The store metadata is loaded once, by whichever thread asks first.
    static std::once_flag loaded;
    std::call_once(loaded, loadMetaData);
    // Handed to the caller, who deletes it, like every decoder.
    return new CDBabyDecoder(song);
}

void loadMetaData() {
    // This system ships no store metadata.
}

MetaData* lookup(std::wstring fileName) {
    auto it = tags.find(fileName);
    return it == tags.end() ? nullptr : it->second;
}

}  // namespace Quillwater
