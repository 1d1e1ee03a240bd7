/*
 * Forwards packets to libvorbis; blockSize relies on the stream information headerIn has filled
 * in.
 */
#include "tags/vorbis/VorbisInfo.h"

bool VorbisInfo::headerIn(VorbisComment& comment, ogg_packet& packet) noexcept {
    return vorbis_synthesis_headerin(&info_, comment.get(), &packet) == 0;
}

long VorbisInfo::blockSize(ogg_packet& packet) noexcept {
    return vorbis_packet_blocksize(&info_, &packet);
}
