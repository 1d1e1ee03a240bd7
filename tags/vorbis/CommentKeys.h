// The Vorbis comment keys that the Ogg Vorbis and FLAC writers map to song
// fields. A comment is "KEY=value"; keys compare without regard to case.
#pragma once

#include <string>
#include <string_view>

// The text fields that have a comment key, in the order they are written.
enum class TextField {
    title,
    artist,
    composer,
    publisher,
    comments,
    lyricist,
    orchestra,
    conductor,
    lyrics,
    album,
    genre,
    year,
    track,
};
inline constexpr int textFieldCount = 13;

struct TextKey {
    const char* key;
    TextField field;
};

// In reading and writing order.
inline constexpr TextKey textKeys[textFieldCount] = {
    {"TITLE", TextField::title},         {"ARTIST", TextField::artist},        {"COMPOSER", TextField::composer},
    {"PUBLISHER", TextField::publisher}, {"DESCRIPTION", TextField::comments}, {"LYRICIST", TextField::lyricist},
    {"ORCHESTRA", TextField::orchestra}, {"CONDUCTOR", TextField::conductor},  {"LYRICS", TextField::lyrics},
    {"ALBUM", TextField::album},         {"GENRE", TextField::genre},          {"DATE", TextField::year},
    {"TRACKNUMBER", TextField::track},
};

// FLAC files also keep the orchestra under this key.
inline constexpr const char* ensembleKey = "ENSEMBLE";
inline constexpr const char* coverArtKey = "COVERART";
inline constexpr const char* analysisKey = "ANALYSIS";
inline constexpr const char* fingerprintKey = "FINGERPRINT";

// The ReplayGain values; read only, never written.
enum class GainField { trackGain, trackPeak, albumGain, albumPeak };

struct GainKey {
    const char* key;
    GainField field;
};

inline constexpr GainKey gainKeys[] = {
    {"RG_RADIO", GainField::trackGain},
    {"RG_PEAK", GainField::trackPeak},
    {"RG_AUDIOPHILE", GainField::albumGain},
    {"REPLAYGAIN_TRACK_GAIN", GainField::trackGain},
    {"REPLAYGAIN_TRACK_PEAK", GainField::trackPeak},
    {"REPLAYGAIN_ALBUM_GAIN", GainField::albumGain},
    {"REPLAYGAIN_ALBUM_PEAK", GainField::albumPeak},
};

// Whether the comment begins with the key and "=", ASCII letters compared
// without regard to case.
bool hasKey(std::string_view comment, std::string_view key);
bool hasKey(std::wstring_view comment, std::string_view key);

// The number at the start of a ReplayGain value ("-6.50 dB" gives -6.5), read
// the same whatever the process locale; 0 when there is none.
double parseGain(const std::string& value);
