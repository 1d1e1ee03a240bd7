// One logical Ogg stream, owned: pages in and packets out when reading,
// packets in and pages out when writing.
#pragma once

#include <ogg/ogg.h>

class OggStreamState {
public:
    explicit OggStreamState(int serial) noexcept { ogg_stream_init(&state_, serial); }
    ~OggStreamState() { ogg_stream_clear(&state_); }
    OggStreamState(const OggStreamState&) = delete;
    OggStreamState& operator=(const OggStreamState&) = delete;

    // False when the page belongs to another stream or is malformed.
    bool pageIn(ogg_page& page) noexcept;
    // 1: a packet (valid until the next call); 0: none ready; -1: a gap.
    int packetOut(ogg_packet& packet) noexcept;
    bool packetIn(ogg_packet& packet) noexcept;
    // A page of everything submitted so far; false when nothing is left.
    bool flush(ogg_page& page) noexcept;
    // A page only when a full one is ready.
    bool pageOut(ogg_page& page) noexcept;
    // Whether pages in hold the start of a packet whose end has not come.
    bool holdsPartOfAPacket() const noexcept { return state_.lacing_returned < state_.lacing_fill; }
    // Whether the Ogg layer would pass over bytes of the page or of pages
    // before it: bytes marked as the rest of a packet the stream holds no
    // start of, or the start of a packet held when a page is missing.
    bool wouldPassOver(const ogg_page& page) const noexcept {
        const long last = state_.lacing_fill > 0 ? state_.lacing_vals[state_.lacing_fill - 1] : 0;
        const bool unfinished = state_.lacing_fill > 0 && (last & 0xff) == 255 && last != 0x400;
        const bool missingPage = ogg_page_pageno(&page) != state_.pageno;
        if (missingPage && unfinished) return true;
        return ogg_page_continued(&page) && (missingPage || !unfinished);
    }
    // The next flushed page carries the end-of-stream mark.
    void markEndOfStream() noexcept { state_.e_o_s = 1; }

private:
    ogg_stream_state state_;
};
