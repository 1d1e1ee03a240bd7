// The tag writer of Ogg Vorbis files: reads the comments, length and bit rate
// once when created, and saves by rewriting the comment header of a copy of
// the file.
#pragma once

#include <string>

#include "tags/vorbis/VorbisCommentTags.h"
#include "tags/vorbis/VorbisHeaders.h"
#include "tags/vorbis/vcedit.h"

class OggDecoder : public VorbisCommentTags {
public:
    explicit OggDecoder(std::wstring path);

    bool isVBR() override { return false; }
    int savePendingChanges(bool keepFileTime) override;
    // 0 saved; 1 the target's folder cannot be made; 3 the source cannot be
    // read or is no plain Ogg Vorbis stream; 4 the output cannot be written.
    int savePendingChanges(std::wstring target, bool keepFileTime) override;

private:
    // The comments, length and bit rate of the file; false when it is no
    // Ogg Vorbis file.
    bool readFacts(VorbisStreamFacts& facts) const;
    // The new values of the changed fields first, then the payloads, then
    // every other comment as it stood, in its order.
    void rebuildComments(VorbisCommentList& comments) const;
};
