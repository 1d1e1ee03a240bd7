/*
 * Connects libFLAC's metadata chain to stdio streams through two callback tables: a plain one over
 * a FILE*, and one over a FlacSource that lays three repaired length bytes over what is read. A
 * chain is read first; needsRewrite then tells which of the two write methods fits. Both tables
 * leave out the close callback, so the streams remain the caller's to close.
 */
#include "tags/flac/FlacChain.h"

#include <FLAC/metadata.h>

namespace {

// Writing always lets libFLAC use padding, so most edits stay in place.
constexpr FLAC__bool usePadding = true;

size_t readStream(void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
    return fread(buffer, size, count, static_cast<FILE*>(handle));
}

size_t writeStream(const void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
    // libFLAC hands the data of an empty block as a null pointer, which
    // fwrite must not get.
    if (size == 0 || count == 0) return 0;
    return fwrite(buffer, size, count, static_cast<FILE*>(handle));
}

int seekStream(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    return fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), whence);
}

FLAC__int64 tellStream(FLAC__IOHandle handle) {
    return ftello(static_cast<FILE*>(handle));
}

int endOfStream(FLAC__IOHandle handle) {
    return feof(static_cast<FILE*>(handle));
}

constexpr FLAC__IOCallbacks streamCallbacks = {readStream, writeStream, seekStream, tellStream, endOfStream, nullptr};

// Patches the buffer, not the file. The offset is taken before fread moves it, and a patch byte is
// placed only if it falls within the bytes just read, so a patch split between two reads is
// completed by the second. With patchAt 43, a read of 8 bytes from 40 gives end 48, and the patch
// lands in buffer[3] to buffer[5].
size_t readSource(void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
    FlacSource& source = *static_cast<FlacSource*>(handle);
    const off_t from = ftello(source.file);
    const size_t items = fread(buffer, size, count, source.file);
    if (source.patchAt < 0 || from < 0) return items;
    const int64_t end = from + static_cast<int64_t>(items * size);
    for (int i = 0; i < 3; ++i) {
        const int64_t at = source.patchAt + i;
        if (at >= from && at < end) static_cast<unsigned char*>(buffer)[at - from] = source.patch[i];
    }
    return items;
}

int seekSource(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    return seekStream(static_cast<FlacSource*>(handle)->file, offset, whence);
}

FLAC__int64 tellSource(FLAC__IOHandle handle) { return tellStream(static_cast<FlacSource*>(handle)->file); }

int endOfSource(FLAC__IOHandle handle) { return endOfStream(static_cast<FlacSource*>(handle)->file); }

// No write callback: a source is only read, even when the file is rewritten.
constexpr FLAC__IOCallbacks sourceCallbacks = {readSource, nullptr, seekSource, tellSource, endOfSource, nullptr};

}  // namespace

FlacChain::FlacChain() noexcept : chain_(FLAC__metadata_chain_new()) {}

FlacChain::~FlacChain() {
    if (chain_ != nullptr) FLAC__metadata_chain_delete(chain_);
}

bool FlacChain::read(FILE* file) noexcept {
    return chain_ != nullptr && file != nullptr &&
           FLAC__metadata_chain_read_with_callbacks(chain_, file, streamCallbacks);
}

bool FlacChain::read(FlacSource& source) noexcept {
    return chain_ != nullptr && source.file != nullptr &&
           FLAC__metadata_chain_read_with_callbacks(chain_, &source, sourceCallbacks);
}

// Must be asked after the edits and before writing: libFLAC refuses the write call that does not
// match this answer, which holds only for the same padding choice.
bool FlacChain::needsRewrite() noexcept {
    return FLAC__metadata_chain_check_if_tempfile_needed(chain_, usePadding);
}

bool FlacChain::writeInPlace(FILE* file) noexcept {
    return FLAC__metadata_chain_write_with_callbacks(chain_, usePadding, file, streamCallbacks);
}

bool FlacChain::writeRewritten(FlacSource& source, FILE* temporary) noexcept {
    return FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain_, usePadding, &source, sourceCallbacks,
                                                                  temporary, streamCallbacks);
}
