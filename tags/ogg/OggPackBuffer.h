// libogg's bit packer, owned: values are packed least significant bit first,
// as Vorbis headers are.
#pragma once

#include <cstddef>
#include <ogg/ogg.h>
#include <string_view>

class OggPackBuffer {
public:
    OggPackBuffer() noexcept { oggpack_writeinit(&buffer_); }
    ~OggPackBuffer() { oggpack_writeclear(&buffer_); }
    OggPackBuffer(const OggPackBuffer&) = delete;
    OggPackBuffer& operator=(const OggPackBuffer&) = delete;

    void write(unsigned long value, int bits) noexcept { oggpack_write(&buffer_, value, bits); }
    void writeBytes(std::string_view bytes) noexcept;
    // Whole bytes used so far.
    long bytes() noexcept { return oggpack_bytes(&buffer_); }
    unsigned char* data() noexcept { return oggpack_get_buffer(&buffer_); }

private:
    oggpack_buffer buffer_;
};
