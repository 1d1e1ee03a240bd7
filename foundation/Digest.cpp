/*
 * Hashes bytes fed in any number of pieces through one OpenSSL context that the object owns for
 * its whole life: the constructor starts it, update adds to it, and finish writes the result and
 * starts it again, so one object can hash several messages in turn.
 */
#include "foundation/Digest.h"

#include <new>
#include <openssl/evp.h>

namespace Quillwater {

Digest::Digest(Kind kind) : kind_(kind), context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    start();
}

Digest::~Digest() { EVP_MD_CTX_free(context_); }

void Digest::start() {
    const EVP_MD* type = kind_ == Kind::sha1 ? EVP_sha1() : EVP_md5();
    if (EVP_DigestInit_ex(context_, type, nullptr) != 1) throw std::bad_alloc();
}

void Digest::update(const void* bytes, size_t length) {
    if (length) EVP_DigestUpdate(context_, bytes, length);
}

void Digest::finish(uint8_t* out) {
    unsigned int written = 0;
    EVP_DigestFinal_ex(context_, out, &written);
    start();
}

std::string toHex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // The high four bits come first, so the byte 0x3A becomes "3a".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string md5Hex(const std::string& text) {
    Digest digest(Digest::Kind::md5);
    digest.update(text.data(), text.size());
    uint8_t bytes[Digest::md5Size];
    digest.finish(bytes);
    return toHex(bytes, sizeof bytes);
}

}  // namespace Quillwater
