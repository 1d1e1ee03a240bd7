// libvorbis's stream information, owned; filled from the three headers and
// asked for the block sizes of audio packets.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "tags/vorbis/VorbisComment.h"

class VorbisInfo {
public:
    VorbisInfo() noexcept { vorbis_info_init(&info_); }
    ~VorbisInfo() { vorbis_info_clear(&info_); }
    VorbisInfo(const VorbisInfo&) = delete;
    VorbisInfo& operator=(const VorbisInfo&) = delete;

    // Parses one of the three headers, in order; false when it is not a valid
    // Vorbis header at that place.
    bool headerIn(VorbisComment& comment, ogg_packet& packet) noexcept;
    // The block size of an audio packet, 0 or negative when it is none.
    long blockSize(ogg_packet& packet) noexcept;

private:
    vorbis_info info_;
};
