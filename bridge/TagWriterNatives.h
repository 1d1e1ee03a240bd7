// The desktop client's tag writers: the handle check every writer native
// starts with, and the records a library song hands to a writer.
#pragma once

#include <jni.h>
#include <memory>
#include <mutex>

namespace Quillwater {
class Song;
class TagWriter;
}  // namespace Quillwater

namespace bridge {

// Whether kind names a writer kind (1 ID3, 2 Ogg Vorbis, 3 FLAC).
bool isWriterKind(jint kind);

struct WriterShare;

// One native inside a writer: the writer lives, and no other native is
// inside it, until the use ends; deleteTagWriter waits for it, and a use
// that comes after the delete finds no writer.
class WriterUse {
public:
    WriterUse() = default;
    explicit WriterUse(std::shared_ptr<WriterShare> share);
    ~WriterUse();
    WriterUse(WriterUse&&) noexcept;
    WriterUse& operator=(WriterUse&&) = delete;
    WriterUse(const WriterUse&) = delete;
    WriterUse& operator=(const WriterUse&) = delete;
    // Null for no writer.
    Quillwater::TagWriter* get() const { return writer; }
    Quillwater::TagWriter* operator->() const { return writer; }
    explicit operator bool() const { return writer != nullptr; }

private:
    std::shared_ptr<WriterShare> share;
    std::unique_lock<std::mutex> inside;
    Quillwater::TagWriter* writer = nullptr;
};

// The writer behind a handle when kind names a writer kind, in use; none for
// any other kind, and for a handle that names no live writer.
WriterUse useTagWriter(jlong handle, jint kind);
// A new writer the client holds by the handle from here on.
void keepTagWriter(jlong handle, std::unique_ptr<Quillwater::TagWriter> writer);
// The writer of the handle, taken from the client: waits for the native
// inside it, and hands it over to be freed once no use holds it. None when
// the handle names no live writer (of two deletes, one takes it).
WriterUse takeTagWriter(jlong handle);

// Hands the song's analysis (or fingerprint) record to the writer, with the
// separator the writer's format expects; false for a null song or one
// without that record.
bool setAnalysis(Quillwater::TagWriter* writer, const Quillwater::Song* song);
bool setFingerprint(Quillwater::TagWriter* writer, const Quillwater::Song* song);

}  // namespace bridge
