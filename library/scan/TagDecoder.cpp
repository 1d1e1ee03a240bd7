/*
 * Answers whether a record exists by running the getter and dropping its outputs; data stays the
 * reader's, so nothing is freed.
 */
#include "library/scan/TagDecoder.h"

namespace Quillwater {

// Pure virtual yet defined, because derived destructors call it.
TagDecoder::~TagDecoder() = default;

bool TagDecoder::hasAnalysis() {
    unsigned char* data = nullptr;
    int length = 0;
    bool separator = false;
    return getAnalysis(data, length, separator);
}

bool TagDecoder::hasFingerprint() {
    unsigned char* data = nullptr;
    int length = 0;
    bool separator = false;
    return getFingerprint(data, length, separator);
}

TagWriter::~TagWriter() {
    peer = nullptr;
}

}  // namespace Quillwater
