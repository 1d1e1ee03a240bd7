// Tag values that come from a music manager's library file instead of the
// audio file itself.
#pragma once

#include <string>

#include "library/scan/EmptyTags.h"

namespace Quillwater {

// Plain fields, filled by whoever read them; answers what was stored.
class StaticDecoder : public EmptyTags {
public:
    std::wstring getName() override { return name; }
    std::wstring getArtist() override { return artist; }
    std::wstring getAlbum() override { return album; }
    std::wstring getGenre() override { return genre; }
    int getTrack() override { return track; }
    int getYear() override { return year; }
    int getSeconds() override { return seconds; }
    std::wstring getComposer() override { return composer; }
    std::wstring getLyricist() override { return lyricist; }
    std::wstring getOrchestra() override { return orchestra; }
    std::wstring getConductor() override { return conductor; }
    std::wstring getPublisher() override { return publisher; }
    std::wstring getPartOfSet() override { return partOfSet; }
    int getBitRate() override { return bitRate; }
    bool isVBR() override { return vbr; }
    bool isProtected() override { return protectedFile; }

    std::wstring name;
    std::wstring artist;
    std::wstring composer;
    std::wstring publisher;
    std::wstring partOfSet;
    std::wstring lyricist;
    std::wstring orchestra;
    std::wstring conductor;
    std::wstring album;
    std::wstring genre;
    int track = 0;
    int year = 0;
    int seconds = 0;
    int bitRate = 0;  // bits per second
    bool vbr = false;
    bool protectedFile = false;
};

}  // namespace Quillwater
