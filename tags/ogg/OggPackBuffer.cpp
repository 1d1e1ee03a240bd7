#include "tags/ogg/OggPackBuffer.h"

void OggPackBuffer::writeBytes(std::string_view bytes) noexcept {
    for (char byte : bytes) oggpack_write(&buffer_, static_cast<unsigned char>(byte), 8);
}
