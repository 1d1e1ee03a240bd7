// libvorbisfile's reader, owned, for the length, bit rate and comments of an
// Ogg Vorbis file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class VorbisFile {
public:
    VorbisFile();
    ~VorbisFile();
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;

    // Takes the stream over: it is closed when this object goes, or at once
    // when it is not Ogg Vorbis (false).
    bool open(FILE* file);

    // The comments of the current logical stream, each with all its bytes.
    std::vector<std::string> comments();
    // Of the whole file; negative values are libvorbisfile's error codes.
    double totalSeconds();
    long bitRate();

private:
    struct State;
    std::unique_ptr<State> state_;
};
