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
    // read, is no plain Ogg Vorbis stream or could not be read when the
    // decoder was made; 4 the output cannot be written.
    int savePendingChanges(std::wstring target, bool keepFileTime) override;
    std::string saveRefusal() const override { return refusal; }

private:
    // The comments, length and bit rate of the file; false when it is no
    // Ogg Vorbis file.
    bool readFacts(VorbisStreamFacts& facts) const;
    // The new values of the changed fields first, then the payloads, then
    // every other comment as it stood, in its order.
    void rebuildComments(VorbisCommentList& comments) const;

    // A file whose comments could not be read is not written: what a save
    // put there would never read back.
    bool readable = false;
    std::string refusal;  // why the last save's new file was not made or put in place
};
