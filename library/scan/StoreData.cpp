#include "library/scan/StoreData.h"

#include <algorithm>
#include <memory>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/scan/FileFormat.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Song.h"
#include "library/scan/TagDecoder.h"

namespace Quillwater {

bool preserveTimestampOnModify = false;

namespace {

// The held payload equals the built one; a reader may count a trailing NUL.
bool samePayload(const unsigned char* held, int heldLength, const char* built, int builtLength) {
    if (held == nullptr || built == nullptr) return false;
    if (heldLength > 0 && held[heldLength - 1] == 0) --heldLength;
    return heldLength == builtLength && std::equal(held, held + heldLength, built);
}

using Getter = bool (TagWriter::*)(unsigned char*&, int&, bool&);
using Builder = char* (Song::*)(int*, bool) const;
using Setter = bool (TagWriter::*)(unsigned char*, int);

// Hands one record to the writer unless the file already holds it; true
// when a change is pending. `held` tells whether the file had a record.
bool offerRecord(TagWriter* writer, Song* song, Getter get, Builder build, Setter set, bool& held) {
    unsigned char* bytes = nullptr;
    int length = 0;
    bool withNul = true;
    held = (writer->*get)(bytes, length, withNul);
    int size = 0;
    std::unique_ptr<char[]> payload((song->*build)(&size, withNul));
    if (payload == nullptr) return false;
    if (held && samePayload(bytes, length, payload.get(), size)) return false;
    // The writer owns the payload from here on.
    return (writer->*set)(reinterpret_cast<unsigned char*>(payload.release()), size);
}

void markChanged(Engine* engine) {
    if (engine != nullptr) engine->setDirty(false);
}

}  // namespace

TagWriter* getTagWriter(const wchar_t* name, bool fast) {
    FileFormat* format = getFormat(name);
    if (format == nullptr) return nullptr;
    TagDecoder* decoder = format->getDecoder(name, fast);
    if (decoder == nullptr) return nullptr;
    if (!decoder->isWriter()) {
        format->freeDecoder(decoder);
        return nullptr;
    }
    return static_cast<TagWriter*>(decoder);
}

int saveTagsSayingWhy(TagWriter& writer, bool keepFileTime, const char* what, std::string* why) {
    const int status = writer.savePendingChanges(keepFileTime);
    if (status == 0) return status;
    const std::wstring path = writer.getFile();
    std::string reason = whyNotWritten(path, "its tag could not be saved, and the file is as it was");
    log((std::string(what) + ": Not written: " + utf8Of(path) + ": " + reason + ".").c_str());
    if (why != nullptr) *why = std::move(reason);
    return status;
}

bool tagWriterCanCreateNewFile(const wchar_t* name) {
    FileFormat* format = getFormat(name);
    return format != nullptr && format->tagWriterCanCreateNewFile(name);
}

bool storeData(Engine* engine, TagWriter* writer, Song* song, std::wstring target) {
    if (writer == nullptr || song == nullptr || (song->flags & songReadonly) != 0) return false;
    bool pending = false;
    bool held = false;
    if (song->hasData()) {
        pending |= offerRecord(writer, song, &TagWriter::getAnalysis, &Song::getDataString, &TagWriter::setAnalysis,
                               held);
        if (held && (song->flags & songDataFromTag) == 0) {
            song->flags |= songDataFromTag;
            markChanged(engine);
        }
    }
    if (song->fingerprint != nullptr)
        pending |= offerRecord(writer, song, &TagWriter::getFingerprint, &Song::getFPString,
                               &TagWriter::setFingerprint, held);
    if (!pending) return true;

    song->flags |= songLocked;
    int status = -1;
    try {
        status = target.empty() ? saveTagsSayingWhy(*writer, preserveTimestampOnModify, "storeData")
                                : writer->savePendingChanges(target, preserveTimestampOnModify);
    } catch (...) {
        log("Error in storeData::savePendingChanges");
        status = -1;
    }
    song->flags &= ~static_cast<uint32_t>(songLocked);
    if (status != 0) return false;
    if (target.empty()) {
        song->flags |= songDataFromTag;
        markChanged(engine);
    }
    return true;
}

bool DataStore::storeData(Song* song) {
    if (song == nullptr) return false;
    std::wstring path = song->getFull();
    try {
        // A file that cannot be written now keeps its flag, so a later pass tries again.
        if ((song->flags & songReadonly) != 0) return false;
        std::unique_ptr<TagWriter> writer(getTagWriter(path.c_str(), false));
        if (writer == nullptr) {
            // No format can ever take the records: nothing to retry.
            song->flags &= ~static_cast<uint32_t>(songWriteTags);
            return false;
        }
        bool written = Quillwater::storeData(&engine, writer.get(), song, std::wstring());
        if (written) song->flags &= ~static_cast<uint32_t>(songWriteTags);
        return written;
    } catch (...) {
        if (logex) log((L"Error archiving: " + path).c_str());
        return false;
    }
}

int autoburn(Engine* engine, int mode, void* ctx) {
    if (engine == nullptr) return 0;
    int written = 0;
    for (Song* song : engine->songs) {
        if ((song->flags & songWriteTags) == 0 || !song->hasData() || isReadonly(song)) continue;
        if (mode == 1 || mode == 2) {
            if ((song->flags & songProcessed) == 0) {
                song->flags &= ~static_cast<uint32_t>(songWriteTags);
                continue;
            }
            // Written once the whole album is done, so its raw profile goes in too.
            if (mode == 2 && song->album != nullptr && !song->album->isProcessed()) continue;
        }
        if (DataStore(*engine).storeData(song)) ++written;
        if (engine->engineListener != nullptr && engine->engineListener->isCanceled(ctx)) break;
    }
    return written;
}

void Engine::setLyrics(bool on) {
    if (on) {
        if (lyrics != nullptr) return;
        // The engine keeps its optional index in the raw `lyrics` field that the cache and mixes read.
        lyrics = new Lyrics();
        setDirty(false);
        return;
    }
    if (lyrics == nullptr) return;
    for (Song* song : songs) {
        song->flags &= ~static_cast<uint32_t>(songHasLyrics);
        lyrics->removeSong(song);
    }
    // As above: the raw field owns the index.
    delete lyrics;
    lyrics = nullptr;
    setDirty(false);
}

void Engine::updateLyrics() {
    for (Song* song : songs) {
        if ((song->flags & songHasLyrics) == 0) continue;
        std::unique_ptr<TagWriter> writer(getTagWriter(song->getFull().c_str(), true));
        if (writer == nullptr) continue;
        std::wstring text = writer->getLyrics();
        if (text.empty())
            song->flags &= ~static_cast<uint32_t>(songHasLyrics);
        else
            song->flags |= songHasLyrics;
        if (lyrics == nullptr) continue;
        if (!text.empty()) {
            lyrics->addSong(song, text);
        } else {
            lyrics->removeSong(song);
            song->clearCustomField(SongCustomField::lyrics);
        }
    }
}

}  // namespace Quillwater
