// Copying the tag values of a file into its song and its groups.
#pragma once

namespace Quillwater {

class Artist;
class Engine;
class Song;
class TagDecoder;

class FieldSetter {
public:
    explicit FieldSetter(Engine& engine) : engine(engine) {}

    // Copies the tag values into the song; true when its groupings or data
    // changed. Without a decoder the file at `path` is opened.
    bool setFields(const wchar_t* path, Song* song, TagDecoder* decoder, void* ctx, bool fast);

private:
    // Where the song stood before its artist and album were set; the genre
    // step needs it to mend the artist the song left.
    struct ArtistMove {
        Artist* previous = nullptr;
        bool artistChanged = false;
        bool albumChanged = false;
        bool previousGone = false;
    };

    // The steps of setFields, in its order. setTitle is true when the title
    // changed; the others when what setFields reports changed.
    bool setTitle(const wchar_t* path, Song* song, TagDecoder* decoder);
    ArtistMove setArtistAndAlbum(Song* song, TagDecoder* decoder, void* ctx);
    bool setYearAndTrack(Song* song, TagDecoder* decoder);
    bool setGenre(Song* song, TagDecoder* decoder, const ArtistMove& move, void* ctx);
    bool setContributors(Song* song, TagDecoder* decoder, void* ctx);
    bool takeAnalysisData(Song* song, TagDecoder* decoder);
    void setLyrics(Song* song, TagDecoder* decoder);

    Engine& engine;
};

}  // namespace Quillwater
