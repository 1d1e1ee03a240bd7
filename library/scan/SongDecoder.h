// Readers that answer the tag interface from a song already in the library,
// for an embedding program that treats library songs like files.
#pragma once

#include "foundation/Export.h"

#include <map>
#include <string>

#include "library/scan/TagDecoder.h"
#include "library/scan/EmptyTags.h"

namespace Quillwater {

class Song;

// The fields a song holds; the rest (texts such as lyrics, payloads and the
// picture) answer as absent.
class QW_EXPORT SongDecoder : public EmptyTags {
public:
    // The song is not owned and must outlive the decoder.
    explicit SongDecoder(Song* song) : song(song) {}
    ~SongDecoder() override = default;

    std::wstring getName() override;
    std::wstring getArtist() override;
    std::wstring getAlbum() override;
    std::wstring getGenre() override;
    int getTrack() override;
    int getYear() override;
    int getSeconds() override;
    int getBitRate() override;
    bool isVBR() override;
    bool isProtected() override;

    Song* const song;
};

// Store metadata of one file.
struct MetaData {
    int track = 0;
    std::wstring name;
    std::wstring artist;
    std::wstring album;
    std::wstring genre;
};

// Store metadata by file name (without folder). Filled once, by the first
// getCDBabyDecoder, and only read afterwards.
extern std::map<std::wstring, MetaData*>& tags;

// A SongDecoder whose name, artist, album, genre and track come from the
// store metadata of the song's file name when there is an entry.
class QW_EXPORT CDBabyDecoder : public SongDecoder {
public:
    explicit CDBabyDecoder(Song* song);

    std::wstring getName() override;
    std::wstring getArtist() override;
    std::wstring getAlbum() override;
    std::wstring getGenre() override;
    int getTrack() override;

    // Not owned; null when the file name has no entry.
    const MetaData* const metaData;
};

// New decoders for a song; the caller deletes them.
QW_EXPORT SongDecoder* getSongDecoder(Song* song);
QW_EXPORT CDBabyDecoder* getCDBabyDecoder(Song* song);
// Fills `tags`; this system has no store metadata to load.
void loadMetaData();
// The entry under exactly that name, or null.
MetaData* lookup(std::wstring fileName);

}  // namespace Quillwater
