/*
 * Forwards to libogg on one stream state, turning its codes into bools: 0 means success for pageIn
 * and packetIn, while nonzero means a page was made for flush and pageOut.
 */
#include "tags/ogg/OggStreamState.h"

bool OggStreamState::pageIn(ogg_page& page) noexcept {
    return ogg_stream_pagein(&state_, &page) == 0;
}

int OggStreamState::packetOut(ogg_packet& packet) noexcept {
    return ogg_stream_packetout(&state_, &packet);
}

bool OggStreamState::packetIn(ogg_packet& packet) noexcept {
    return ogg_stream_packetin(&state_, &packet) == 0;
}

bool OggStreamState::flush(ogg_page& page) noexcept {
    return ogg_stream_flush(&state_, &page) != 0;
}

bool OggStreamState::pageOut(ogg_page& page) noexcept {
    return ogg_stream_pageout(&state_, &page) != 0;
}
