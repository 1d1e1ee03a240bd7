/*
 * Moves analysis and fingerprint records from songs into audio files, skipping a save when the
 * file already holds them. A song is turned into plain record bytes first, a writer compares these
 * with the file's own and takes the ones that differ, and the outcome is then put back into the
 * song's flags. songLocked is set on the song for the length of a save and is cleared on the way
 * out. The autoburn pass runs these steps over the songs flagged with songWriteTags, and the
 * lyrics index is kept in step with the files through the same writers.
 */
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
    // One trailing NUL is left out of the comparison: a held "abc" plus NUL, length 4, equals a
    // built "abc" of length 3.
    if (heldLength > 0 && held[heldLength - 1] == 0) --heldLength;
    return heldLength == builtLength && std::equal(held, held + heldLength, built);
}

// The record as the song builds it; none when it builds none.
std::optional<std::string> built(const Song& song, char* (Song::*build)(int*, bool) const, bool withNul) {
    int size = 0;
    // The built array is owned here and freed on return; the explicit size below keeps NUL bytes
    // inside the copied text.
    std::unique_ptr<char[]> payload((song.*build)(&size, withNul));
    if (payload == nullptr) return std::nullopt;
    return std::string(payload.get(), static_cast<size_t>(size));
}

using Getter = bool (TagWriter::*)(unsigned char*&, int&, bool&);
using Setter = bool (TagWriter::*)(unsigned char*, int);

// Hands one record to the writer unless the file already holds it; true
// when a change is pending. `held` tells whether the file had a record.
bool offerRecord(TagWriter* writer, const std::optional<std::string> (&forms)[2], Getter get, Setter set,
                 bool& held) {
    unsigned char* bytes = nullptr;
    int length = 0;
    bool withNul = true;
    // The getter's third output picks which of the two built forms suits this format, so it has to
    // run before a form is chosen.
    held = (writer->*get)(bytes, length, withNul);
    const std::optional<std::string>& record = forms[withNul ? 1 : 0];
    if (!record) return false;
    const int size = static_cast<int>(record->size());
    // Compared before the setter runs, because the setter frees the held payload that bytes points
    // into.
    if (held && samePayload(bytes, length, record->data(), size)) return false;
    // The writer owns the payload from here on.
    auto* payload = new unsigned char[record->size()];
    std::copy(record->begin(), record->end(), payload);
    return (writer->*set)(payload, size);
}

// Offers the records and saves the file (into `target` when not empty).
RecordsWritten writeRecords(TagWriter& writer, const SongRecords& records, const std::wstring& target) {
    RecordsWritten written;
    bool held = false;
    if (records.data[0] || records.data[1]) {
        written.pending |= offerRecord(&writer, records.data, &TagWriter::getAnalysis, &TagWriter::setAnalysis, held);
        // Only the analysis record counts for dataHeld; the fingerprint call below reuses held
        // without reporting it.
        written.dataHeld = held;
    }
    if (records.fingerprint[0] || records.fingerprint[1])
        written.pending |=
            offerRecord(&writer, records.fingerprint, &TagWriter::getFingerprint, &TagWriter::setFingerprint, held);
    // With nothing to change the file isn't touched, and saved stays false. Callers must therefore
    // test pending first.
    if (!written.pending) return written;
    int status = -1;
    // A save that throws is turned into a failed status, so callers see it as pending but not
    // saved.
    try {
        status = target.empty() ? saveTagsSayingWhy(writer, preserveTimestampOnModify, "storeData")
                                : writer.savePendingChanges(target, preserveTimestampOnModify);
    } catch (...) {
        log("Error in storeData::savePendingChanges");
        status = -1;
    }
    written.saved = status == 0;
    return written;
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
    // A decoder that can't write goes back to the format that made it. The cast below is unchecked
    // and rests on isWriter being true.
    if (!decoder->isWriter()) {
        format->freeDecoder(decoder);
        return nullptr;
    }
    return static_cast<TagWriter*>(decoder);
}

std::string tagNotSavedReason(const TagWriter& writer) {
    const std::string own = writer.saveRefusal();
    return own.empty() ? std::string("its tag could not be saved, and the file is as it was") : own;
}

int saveTagsSayingWhy(TagWriter& writer, bool keepFileTime, const char* what, std::string* why) {
    const int status = writer.savePendingChanges(keepFileTime);
    if (status == 0) return status;
    const std::wstring path = writer.getFile();
    // The writer's own reason is only a fallback here, passed to whyNotWritten along with the
    // path.
    std::string reason = whyNotWritten(path, tagNotSavedReason(writer));
    log((std::string(what) + ": Not written: " + utf8Of(path) + ": " + reason + ".").c_str());
    // Moved out last, since the log line above still needs the text; on success why is left as it
    // was.
    if (why != nullptr) *why = std::move(reason);
    return status;
}

bool tagWriterCanCreateNewFile(const wchar_t* name) {
    FileFormat* format = getFormat(name);
    return format != nullptr && format->tagWriterCanCreateNewFile(name);
}

namespace {

// The outcome of a write into the song, songLocked let go; storeData's answer.
bool applyRecords(Engine* engine, Song& song, const RecordsWritten& written, bool ownFile) {
    // Cleared before any return, so a failed save unlocks the song too.
    song.flags &= ~static_cast<uint32_t>(songLocked);
    if (written.dataHeld && (song.flags & songDataFromTag) == 0) {
        song.flags |= songDataFromTag;
        markChanged(engine);
    }
    if (!written.pending) return true;
    if (!written.saved) return false;
    // A copy written to another target says nothing about the song's own file, so the flag is set
    // only for the latter.
    if (ownFile) {
        song.flags |= songDataFromTag;
        markChanged(engine);
    }
    return true;
}

}  // namespace

SongRecords recordsOf(const Song& song) {
    SongRecords records;
    records.path = song.getFull();
    records.readonly = (song.flags & songReadonly) != 0;
    // The bool doubles as the array index: 0 is the form built without the NUL, 1 the one with it.
    if (song.hasData())
        for (bool withNul : {false, true}) records.data[withNul] = built(song, &Song::getDataString, withNul);
    if (song.fingerprint != nullptr)
        for (bool withNul : {false, true}) records.fingerprint[withNul] = built(song, &Song::getFPString, withNul);
    return records;
}

bool storeRecords(TagWriter& writer, const SongRecords& records) {
    if (records.readonly) return false;
    const RecordsWritten written = writeRecords(writer, records, std::wstring());
    return !written.pending || written.saved;
}

bool storeData(Engine* engine, TagWriter* writer, Song* song, std::wstring target) {
    if (writer == nullptr || song == nullptr || (song->flags & songReadonly) != 0) return false;
    const SongRecords records = recordsOf(*song);
    // Seen by the writer: the song's file is being saved.
    song->flags |= songLocked;
    RecordsWritten written;
    // Failures of the save itself are already caught in writeRecords; this covers the reading and
    // handing over of records, so the song isn't left locked.
    try {
        written = writeRecords(*writer, records, target);
    } catch (...) {
        song->flags &= ~static_cast<uint32_t>(songLocked);
        throw;
    }
    return applyRecords(engine, *song, written, target.empty());
}

std::optional<SongRecords> DataStore::take(Song& song) {
    // A file that cannot be written now keeps its flag, so a later pass tries again.
    if ((song.flags & songReadonly) != 0) return std::nullopt;
    song.flags |= songLocked;
    return recordsOf(song);
}

// Touches no song, only the records taken earlier, so it can run while the song is let go.
RecordsWritten DataStore::write(const SongRecords& records) {
    RecordsWritten written;
    try {
        std::unique_ptr<TagWriter> writer(getTagWriter(records.path.c_str(), false));
        if (writer == nullptr) {
            written.opened = false;
            return written;
        }
        written = writeRecords(*writer, records, std::wstring());
    } catch (...) {
        if (logex) log((L"Error archiving: " + records.path).c_str());
        // Reported as a pending save that failed: finish then answers false and leaves
        // songWriteTags set for another pass.
        written.pending = true;
        written.saved = false;
    }
    return written;
}

bool DataStore::finish(Song& song, const RecordsWritten& written) {
    if (!written.opened) {
        song.flags &= ~static_cast<uint32_t>(songLocked);
        // No format can ever take the records: nothing to retry.
        song.flags &= ~static_cast<uint32_t>(songWriteTags);
        return false;
    }
    const bool stored = applyRecords(&engine, song, written, true);
    // Also reached when the file already held the records, as nothing is left to write then.
    if (stored) song.flags &= ~static_cast<uint32_t>(songWriteTags);
    return stored;
}

bool DataStore::storeData(Song* song) {
    if (song == nullptr) return false;
    std::optional<SongRecords> records = take(*song);
    if (!records) return false;
    return finish(*song, write(*records));
}

int autoburn(Engine* engine, int mode, void* ctx) {
    if (engine == nullptr) return 0;
    int written = 0;
    for (Song* song : engine->songs) {
        if ((song->flags & songWriteTags) == 0 || !song->hasData() || isReadonly(song)) continue;
        // Any other mode writes flagged songs whether or not they are processed.
        if (mode == 1 || mode == 2) {
            if ((song->flags & songProcessed) == 0) {
                // An unprocessed song loses its flag and drops out of later passes, while one
                // waiting for its album below keeps it.
                song->flags &= ~static_cast<uint32_t>(songWriteTags);
                continue;
            }
            // Written once the whole album is done, so its raw profile goes in too.
            if (mode == 2 && song->album != nullptr && !song->album->isProcessed()) continue;
        }
        // Counts files that already held their records as well, since storeData answers true for
        // them.
        if (DataStore(*engine).storeData(song)) ++written;
        // Asked after each attempted save, not after a skipped song, so cancelling never
        // interrupts a file halfway.
        if (engine->engineListener != nullptr && engine->engineListener->isCanceled(ctx)) break;
    }
    return written;
}

// Repeating the current state returns early and doesn't mark the engine changed.
void Engine::setLyrics(bool on) {
    if (on) {
        if (lyrics != nullptr) return;
        // The engine keeps its optional index in the raw `lyrics` field that the cache and mixes read.
        lyrics = new Lyrics();
        setDirty(false);
        return;
    }
    if (lyrics == nullptr) return;
    // Songs are taken out of the index while it still exists; it is deleted only after the loop.
    for (Song* song : songs) {
        song->flags &= ~static_cast<uint32_t>(songHasLyrics);
        lyrics->removeSong(song);
    }
    // As above: the raw field owns the index.
    delete lyrics;
    // Null is how the rest of the code sees that there is no index; a second switch-off then
    // returns early instead of deleting twice.
    lyrics = nullptr;
    setDirty(false);
}

void Engine::updateLyrics() {
    for (Song* song : songs) {
        if ((song->flags & songHasLyrics) == 0) continue;
        std::unique_ptr<TagWriter> writer(getTagWriter(song->getFull().c_str(), true));
        // A file that can't be opened keeps its flag and its indexed text.
        if (writer == nullptr) continue;
        std::wstring text = writer->getLyrics();
        if (text.empty())
            song->flags &= ~static_cast<uint32_t>(songHasLyrics);
        else
            song->flags |= songHasLyrics;
        // Without an index the flag is still brought in line with the file, but no text is stored
        // or removed.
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
