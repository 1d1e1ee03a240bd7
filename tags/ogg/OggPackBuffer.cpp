#include "tags/ogg/OggPackBuffer.h"

void OggPackBuffer::writeBytes(std::string_view bytes) noexcept {
    if (bytes.empty()) return;
    // One copy with the room made once: byte by byte, the buffer would grow
    // 256 bytes at a time, copying a long comment (lyrics) over and over.
    oggpack_writecopy(&buffer_, const_cast<char*>(bytes.data()), static_cast<long>(bytes.size()) * 8);
}
