// The desktop client's tag writers: the handle check every writer native
// starts with, and the records a library song hands to a writer.
#pragma once

#include <jni.h>

namespace Quillwater {
class Song;
class TagWriter;
}  // namespace Quillwater

namespace bridge {

// Whether kind names a writer kind (1 ID3, 2 Ogg Vorbis, 3 FLAC).
bool isWriterKind(jint kind);
// The writer behind a handle when kind names a writer kind; null for any
// other kind, and for a handle that names no live writer.
Quillwater::TagWriter* getTagWriter(jlong handle, jint kind);

// Hands the song's analysis (or fingerprint) record to the writer, with the
// separator the writer's format expects; false for a null song or one
// without that record.
bool setAnalysis(Quillwater::TagWriter* writer, Quillwater::Song* song);
bool setFingerprint(Quillwater::TagWriter* writer, Quillwater::Song* song);

}  // namespace bridge
