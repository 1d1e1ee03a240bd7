// The comments, length and bit rate of a plain Ogg Vorbis file, read from its
// header packets, first audio page and last page. The setup header's
// codebooks are never unpacked: only its mode table, found back from the
// packet's end, is read, for the block sizes of the first audio packets.
#pragma once

#include <string>
#include <vector>

struct VorbisStreamFacts {
    std::vector<std::string> comments;  // each with all its bytes
    double totalSeconds = 0;
    // As libvorbisfile reports them; 0 or less for a stream without length.
    long bitRate = 0;
};

// False when the file is not the plain case (one logical stream from byte 0,
// clean pages, headers on pages of their own, a mode table that reads one
// way only): such files are left to libvorbisfile, whose answers these equal.
bool readVorbisFacts(int fd, VorbisStreamFacts& facts);
