/*
 * Guards libvorbisfile behind an open flag: until open succeeds, comments is empty and both
 * figures are OV_EINVAL. The flag is never reset, so one object serves one stream.
 */
#include "tags/vorbis/VorbisFile.h"

#include <vorbis/vorbisfile.h>

#include "tags/vorbis/VorbisComment.h"

struct VorbisFile::State {
    OggVorbis_File file{};
    bool open = false;
};

VorbisFile::VorbisFile() : state_(std::make_unique<State>()) {}

VorbisFile::~VorbisFile() {
    // After a refused open the stream is already closed, so only an opened one is cleared.
    if (state_->open) ov_clear(&state_->file);  // closes the stream too
}

bool VorbisFile::open(FILE* file) {
    if (file == nullptr || state_->open) return false;
    if (ov_open(file, &state_->file, nullptr, 0) != 0) {
        // libvorbisfile leaves a stream it refused to its caller.
        fclose(file);
        return false;
    }
    state_->open = true;
    return true;
}

std::vector<std::string> VorbisFile::comments() {
    if (!state_->open) return {};
    // Here -1 means the current logical stream; ov_time_total and ov_bitrate take it as the whole
    // file.
    return VorbisComment::entriesOf(ov_comment(&state_->file, -1));
}

double VorbisFile::totalSeconds() {
    if (!state_->open) return OV_EINVAL;
    return ov_time_total(&state_->file, -1);
}

long VorbisFile::bitRate() {
    if (!state_->open) return OV_EINVAL;
    return ov_bitrate(&state_->file, -1);
}
