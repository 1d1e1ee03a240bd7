// Readers that answer the tag interface from a song already in the library,
// for an embedding program that treats library songs like files.
#pragma once

#include <map>
#include <string>

#include "library/scan/TagDecoder.h"

namespace Quillwater {

class Song;

class SongDecoder : public TagDecoder {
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
    std::wstring getTrackString() override { return {}; }
    std::wstring getYearString() override { return {}; }
    int getSeconds() override;
    std::wstring getLyrics() override { return {}; }
    std::wstring getComposer() override { return {}; }
    std::wstring getLyricist() override { return {}; }
    std::wstring getOrchestra() override { return {}; }
    std::wstring getConductor() override { return {}; }
    std::wstring getPublisher() override { return {}; }
    std::wstring getPartOfSet() override { return {}; }
    std::wstring getComments() override { return {}; }
    bool supportsComments() override { return false; }
    int getBitRate() override;
    bool isVBR() override;
    bool isProtected() override;
    bool getAnalysis(unsigned char*& data, int& length, bool& separator) override;
    bool getFingerprint(unsigned char*& data, int& length, bool& separator) override;
    unsigned char* getImage(int* size, std::string& mimeType) override;
    bool hasImage() override { return false; }
    bool isWriter() const override { return false; }
    double getTrackGain() const override { return 0; }
    double getTrackPeak() const override { return 0; }
    double getAlbumGain() const override { return 0; }
    double getAlbumPeak() const override { return 0; }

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
extern std::map<std::wstring, MetaData*> tags;

// A SongDecoder whose name, artist, album, genre and track come from the
// store metadata of the song's file name when there is an entry.
class CDBabyDecoder : public SongDecoder {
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
SongDecoder* getSongDecoder(Song* song);
CDBabyDecoder* getCDBabyDecoder(Song* song);
// Fills `tags`; this system has no store metadata to load.
void loadMetaData();
// The entry under exactly that name, or null.
MetaData* lookup(std::wstring fileName);

}  // namespace Quillwater
