// SHA-1 and MD5 through OpenSSL's EVP interface; the only place that
// includes OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace Quillwater {

class Digest {
public:
    enum class Kind { sha1, md5 };
    static constexpr size_t sha1Size = 20;
    static constexpr size_t md5Size = 16;
    static constexpr size_t maxSize = 64;

    // Throws std::bad_alloc when OpenSSL cannot set up the context.
    explicit Digest(Kind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* bytes, size_t length);
    // Writes the digest (size() bytes) and starts the context afresh.
    void finish(uint8_t* out);
    size_t size() const { return kind_ == Kind::sha1 ? sha1Size : md5Size; }

private:
    void start();

    Kind kind_;
    ::evp_md_ctx_st* context_;
};

// Lower-case hexadecimal of bytes.
std::string toHex(const uint8_t* bytes, size_t length);

// The MD5 of the text as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string& text);

}  // namespace Quillwater
