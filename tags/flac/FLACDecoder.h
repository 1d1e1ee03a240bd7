// The tag writer of FLAC files: reads the stream information and Vorbis
// comments once when created, and saves by editing the entries of the file's
// comment block where they stand.
#pragma once

#include <string>
#include <vector>

#include "tags/vorbis/VorbisCommentTags.h"

class FlacCommentBlock;

class FLACDecoder : public VorbisCommentTags {
public:
    explicit FLACDecoder(std::wstring path);

    bool isVBR() override { return true; }
    // 0 saved or nothing to save; 3 the file cannot be read as FLAC, or its
    // rewritten metadata would not read again; 4 the new metadata cannot be
    // made or written.
    int savePendingChanges(bool keepFileTime) override;
    // 5: a FLAC file cannot be saved into another file.
    int savePendingChanges(std::wstring target, bool keepFileTime) override;
    std::string saveRefusal() const override { return refusal; }

private:
    struct Slot;
    void readFile();
    int save(bool keepFileTime);
    // Brings the block's entries in line with the fields; the number of
    // changes made, or -1 when libFLAC refused one.
    int editComments(FlacCommentBlock& block) const;
    // Whether a save would add entries to a file without a comment block.
    bool hasAnythingToWrite() const;
    // Each mapped key with what a save wants of it.
    std::vector<Slot> wantedSlots() const;
    std::string refusal;  // why the last save's new file was not made or put in place
};
