// Tag writer natives of music.cpp.client.TagWriter and the two natives of
// music.cpp.client.NativeEngine that open and close writers.
#include "bridge/TagWriterNatives.h"

#include <algorithm>
#include <map>
#include <utility>
#include <memory>
#include <string>

#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "library/model/Song.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"

using namespace Quillwater;

namespace bridge {

bool isWriterKind(jint kind) {
    return kind == TagWriter::id3Kind || kind == TagWriter::oggKind || kind == TagWriter::flacKind;
}

struct WriterShare {
    std::unique_ptr<TagWriter> writer;
    // One native inside the writer at a time: its fields and buffers are
    // changed by every setter.
    std::mutex inside;
    bool deleted = false;  // under inside
};

namespace {

struct Writers {
    std::mutex lock;
    std::map<jlong, std::shared_ptr<WriterShare>> open;
};

Writers& writers() {
    // Never freed: natives run while the process ends.
    static auto* all = new Writers();
    return *all;
}

}  // namespace

WriterUse::WriterUse(std::shared_ptr<WriterShare> taken) : share(std::move(taken)) {
    if (share == nullptr) return;
    inside = std::unique_lock<std::mutex>(share->inside);
    if (!share->deleted) writer = share->writer.get();
}

WriterUse::WriterUse(WriterUse&& other) noexcept
    : share(std::move(other.share)), inside(std::move(other.inside)), writer(std::exchange(other.writer, nullptr)) {}

WriterUse::~WriterUse() {
    if (inside.owns_lock()) inside.unlock();
    // The last use of a deleted writer frees it here, after its lock.
}

WriterUse useTagWriter(jlong handle, jint kind) {
    if (!isWriterKind(kind)) return {};
    std::shared_ptr<WriterShare> share;
    {
        Writers& all = writers();
        std::lock_guard<std::mutex> hold(all.lock);
        auto found = all.open.find(handle);
        if (found == all.open.end()) return {};
        share = found->second;
    }
    return WriterUse(std::move(share));
}

void keepTagWriter(jlong handle, std::unique_ptr<TagWriter> writer) {
    auto share = std::make_shared<WriterShare>();
    share->writer = std::move(writer);
    Writers& all = writers();
    std::lock_guard<std::mutex> hold(all.lock);
    all.open[handle] = std::move(share);
}

WriterUse takeTagWriter(jlong handle) {
    std::shared_ptr<WriterShare> share;
    {
        Writers& all = writers();
        std::lock_guard<std::mutex> hold(all.lock);
        auto found = all.open.find(handle);
        if (found == all.open.end()) return {};
        share = std::move(found->second);
        all.open.erase(found);
    }
    forgetObject(share->writer.get());
    WriterUse use(share);
    // A use that comes after this finds no writer.
    share->deleted = true;
    return use;
}

namespace {

using Getter = bool (TagWriter::*)(unsigned char*&, int&, bool&);
using Builder = char* (Song::*)(int*, bool) const;
using Setter = bool (TagWriter::*)(unsigned char*, int);

// Only the writer's separator convention is asked for; its held record is not.
bool handRecord(TagWriter* writer, const Song* song, Getter get, Builder build, Setter set) {
    if (writer == nullptr || song == nullptr) return false;
    unsigned char* held = nullptr;
    int heldLength = 0;
    bool separator = false;
    (writer->*get)(held, heldLength, separator);
    int length = 0;
    char* payload = (song->*build)(&length, separator);
    if (payload == nullptr) return false;
    return (writer->*set)(reinterpret_cast<unsigned char*>(payload), length);
}

}  // namespace

bool setAnalysis(TagWriter* writer, const Song* song) {
    return handRecord(writer, song, &TagWriter::getAnalysis, &Song::getDataString, &TagWriter::setAnalysis);
}

bool setFingerprint(TagWriter* writer, const Song* song) {
    return handRecord(writer, song, &TagWriter::getFingerprint, &Song::getFPString, &TagWriter::setFingerprint);
}

}  // namespace bridge

namespace {

using TextGetter = std::wstring (TagDecoder::*)();
using TextSetter = bool (TagWriter::*)(std::wstring);
using RecordSetter = bool (TagWriter::*)(unsigned char*, int);

jstring readField(JNIEnv* env, jlong handle, jint kind, TextGetter get) {
    std::wstring value;
    {
        bridge::WriterUse writer = bridge::useTagWriter(handle, kind);
        if (!writer) return nullptr;
        value = (writer.get()->*get)();
    }
    return wideToJava(env, value.c_str());
}

// A null value is refused rather than taken for an empty one: it clears
// nothing. So is one holding a NUL: the tag formats end or split a value
// there, so the whole value cannot be written.
jboolean writeField(JNIEnv* env, jlong handle, jint kind, jstring value, TextSetter set) {
    bridge::JavaText text(env, value);
    bridge::WriterUse writer = bridge::useTagWriter(handle, kind);
    if (!writer || text.refused()) return JNI_FALSE;
    return (writer.get()->*set)(text.get()) ? JNI_TRUE : JNI_FALSE;
}

// A new[] copy of the first length bytes of data; length is held to the
// array's real size, so a client's wrong count never reads past it.
unsigned char* copyOfBytes(JNIEnv* env, jbyteArray data, jint length, int& copied) {
    copied = 0;
    if (data == nullptr) return nullptr;
    jsize available = env->GetArrayLength(data);
    copied = std::clamp<jint>(length, 0, available);
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(copied));
    if (copied > 0) {
        env->GetByteArrayRegion(data, 0, copied, reinterpret_cast<jbyte*>(buffer.get()));
        if (bridge::clearException(env)) return nullptr;
    }
    return buffer.release();
}

jboolean setBytes(JNIEnv* env, jlong handle, jint kind, jbyteArray data, jint length, RecordSetter set) {
    int copied = 0;
    std::unique_ptr<unsigned char[]> buffer(copyOfBytes(env, data, length, copied));
    bridge::WriterUse writer = bridge::useTagWriter(handle, kind);
    if (!writer || buffer == nullptr) return JNI_FALSE;
    // The writer owns the buffer from here on.
    return (writer.get()->*set)(buffer.release(), copied) ? JNI_TRUE : JNI_FALSE;
}

jboolean setFromSong(JNIEnv* env, jlong handle, jint kind, jlong song, bool (*hand)(TagWriter*, const Song*)) {
    bridge::WriterUse writer = bridge::useTagWriter(handle, kind);
    if (!writer) return JNI_FALSE;
    return hand(writer.get(), bridge::HeldObject<Song>(env, song)) ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

// One getter and one setter native per text field.
#define QW_TAG_FIELD(Getter, Setter)                                                                            \
    JNIEXPORT jstring JNICALL Java_music_cpp_client_TagWriter_##Getter(JNIEnv* env, jclass, jlong writer,     \
                                                                       jint kind) {                           \
        return bridge::nativeFrame(bridge::Row::none, nullptr,                                                \
                                   [&] { return readField(env, writer, kind, &TagDecoder::Getter); });          \
    }                                                                                                         \
    JNIEXPORT jboolean JNICALL Java_music_cpp_client_TagWriter_##Setter(JNIEnv* env, jclass, jlong writer,    \
                                                                        jint kind, jstring value) {           \
        return bridge::nativeFrame(bridge::Row::none, JNI_FALSE,                                              \
                                   [&] { return writeField(env, writer, kind, value, &TagWriter::Setter); }); \
    }

extern "C" {

QW_TAG_FIELD(getName, setName)
QW_TAG_FIELD(getArtist, setArtist)
QW_TAG_FIELD(getAlbum, setAlbum)
QW_TAG_FIELD(getGenre, setGenre)
QW_TAG_FIELD(getTrackString, setTrack)
QW_TAG_FIELD(getYearString, setYear)
QW_TAG_FIELD(getLyrics, setLyrics)
QW_TAG_FIELD(getComposer, setComposer)
QW_TAG_FIELD(getLyricist, setLyricist)
QW_TAG_FIELD(getOrchestra, setOrchestra)
QW_TAG_FIELD(getConductor, setConductor)
QW_TAG_FIELD(getPublisher, setPublisher)
QW_TAG_FIELD(getComments, setComments)
#undef QW_TAG_FIELD

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getTagWriter(JNIEnv* env, jclass, jstring file,
                                                                          jboolean skipFrameScan) {
    return bridge::nativeFrame(bridge::Row::none, nullptr, [&]() -> jobject {
        bridge::JavaText path(env, file, bridge::TextUse::fileName);
        if (path.refused()) return nullptr;
        NativeListener& peers = bridge::startedListener(env);
        std::unique_ptr<TagWriter> writer(Quillwater::getTagWriter(path.get(), skipFrameScan != JNI_FALSE));
        if (writer == nullptr) return nullptr;
        jobject peer = peers.getTagWriter(env, writer.get());
        // A writer the client cannot hold would never be deleted.
        if (peer == nullptr) {
            bridge::forgetObject(writer.get());
            return nullptr;
        }
        const jlong handle = bridge::handleOf(writer.get());
        bridge::keepTagWriter(handle, std::move(writer));
        return peer;
    });
}

// A writer handle that names no live writer (0, never given, deleted
// already, or given with a kind that is no writer's) is refused, as the other natives
// that answer nothing refuse a bad handle: the client learns of the writer
// it may still hold open.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_deleteTagWriter(JNIEnv* env, jclass, jlong handle,
                                                                          jint kind) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::raise, [&] {
        if (!bridge::isWriterKind(kind)) throw bridge::RefusedHandle(env, bridge::RefusedHandle::object);
        // Of two deletes of one writer, one takes it; a native inside it is
        // waited for, and one that comes later finds no writer. The writer
        // is freed as its last use ends.
        bridge::WriterUse writer = bridge::takeTagWriter(handle);
        if (!writer) throw bridge::RefusedHandle(env, bridge::RefusedHandle::object);
        // The peer's global reference goes now: kept, it would hold every
        // writer's Java object for the life of the process.
        if (writer->peer != nullptr) env->DeleteGlobalRef(static_cast<jobject>(writer->peer));
        writer->peer = nullptr;
    });
}

JNIEXPORT jbyteArray JNICALL Java_music_cpp_client_TagWriter_getImage(JNIEnv* env, jclass, jlong handle,
                                                                      jint kind) {
    return bridge::nativeFrame(bridge::Row::none, nullptr, [&]() -> jbyteArray {
        int size = 0;
        std::string mimeType;
        std::unique_ptr<unsigned char[]> image;
        {
            bridge::WriterUse writer = bridge::useTagWriter(handle, kind);
            if (!writer) return nullptr;
            image.reset(writer->getImage(&size, mimeType));
        }
        if (image == nullptr || size <= 0) return nullptr;
        jbyteArray bytes = env->NewByteArray(size);
        if (bridge::clearException(env) || bytes == nullptr) return nullptr;
        env->SetByteArrayRegion(bytes, 0, size, reinterpret_cast<const jbyte*>(image.get()));
        if (bridge::clearException(env)) {
            env->DeleteLocalRef(bytes);
            return nullptr;
        }
        return bytes;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_TagWriter_setImage(JNIEnv* env, jclass, jlong handle, jint kind,
                                                                    jstring file) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, [&]() -> jboolean {
        bridge::JavaText path(env, file, bridge::TextUse::fileName);
        bridge::WriterUse writer = bridge::useTagWriter(handle, kind);
        if (!writer || path.refused()) return JNI_FALSE;
        return writer->setImage(path.get()) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_TagWriter_setAnalysis__JI_3BI(JNIEnv* env, jclass, jlong handle,
                                                                               jint kind, jbyteArray data,
                                                                               jint length) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, [&] {
        return setBytes(env, handle, kind, data, length, &TagWriter::setAnalysis);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_TagWriter_setAnalysis__JIJ(JNIEnv* env, jclass, jlong handle,
                                                                            jint kind, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&] {
        return setFromSong(env, handle, kind, song, &bridge::setAnalysis);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_TagWriter_setFingerprint__JI_3BI(JNIEnv* env, jclass,
                                                                                  jlong handle, jint kind,
                                                                                  jbyteArray data, jint length) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, [&] {
        return setBytes(env, handle, kind, data, length, &TagWriter::setFingerprint);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_TagWriter_setFingerprint__JIJ(JNIEnv* env, jclass, jlong handle,
                                                                               jint kind, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&] {
        return setFromSong(env, handle, kind, song, &bridge::setFingerprint);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_TagWriter_saveChanges(JNIEnv*, jclass, jlong handle, jint kind,
                                                                       jboolean keepTime) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, [&]() -> jboolean {
        bridge::WriterUse writer = bridge::useTagWriter(handle, kind);
        if (!writer) return JNI_FALSE;
        return saveTagsSayingWhy(*writer.get(), keepTime != JNI_FALSE, "saveChanges") == 0 ? JNI_TRUE : JNI_FALSE;
    });
}

}  // extern "C"
