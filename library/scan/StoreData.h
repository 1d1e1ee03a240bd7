// Writing a song's analysis and fingerprint records into its audio file,
// and opening tag writers by file name.
#pragma once

#include "foundation/Export.h"

#include <optional>
#include <string>

namespace Quillwater {

class Engine;
class Song;
class TagWriter;

// false at load: saving tags keeps the file's modification time when set.
extern QW_EXPORT bool preserveTimestampOnModify;

// A writer from the first format that claims the name, or null; the caller
// deletes it. `fast` skips the MPEG frame scan.
TagWriter* getTagWriter(const wchar_t* name, bool fast);
bool tagWriterCanCreateNewFile(const wchar_t* name);

// Saves the writer's changes into its own file (0 when saved, as
// savePendingChanges answers); a save not made is logged with why, as
// "<what>: Not written: <file>: <why>.", and the reason is put in `why`
// when given.
int saveTagsSayingWhy(TagWriter& writer, bool keepFileTime, const char* what, std::string* why = nullptr);
// Why the writer's last save wrote nothing when the file's permissions are
// not the cause (whyNotWritten tells those): the writer's own reason, or
// that the tag could not be saved.
std::string tagNotSavedReason(const TagWriter& writer);

// Writes the song's records through the writer, into its own file when the
// target is empty, else into a copy at `target`. True when the file already
// held them or the save succeeded. The engine may be null.
bool storeData(Engine* engine, TagWriter* writer, Song* song, std::wstring target);

// What a save of a song's records needs of the song, taken while the song is
// held, so that the file is read and written with the song let go.
struct SongRecords {
    std::wstring path;
    bool readonly = false;  // the song's file cannot be written now: nothing is
    // Each record as the song builds it, without and with a trailing NUL (the
    // file's own record tells which its format wants); none when the song has
    // no such record.
    std::optional<std::string> data[2];
    std::optional<std::string> fingerprint[2];
};

// What the save did to the file.
struct RecordsWritten {
    bool opened = true;     // a writer took the file
    bool dataHeld = false;  // the file already had an analysis record
    bool pending = false;   // a record went to the writer, and the file was saved
    bool saved = false;     // when pending: the save succeeded
};

// The song's records as storeData writes them.
SongRecords recordsOf(const Song& song);
// Writes records taken from a song through the writer of another file (a
// copy's): true when it held them already or the save succeeded.
bool storeRecords(TagWriter& writer, const SongRecords& records);

class DataStore {
public:
    explicit DataStore(Engine& engine) : engine(engine) {}

    // Writes the song's records into its own file. True when written or when
    // the file cannot take it (read-only, no writer).
    bool storeData(Song* song);

    // storeData in three steps, for a caller that may hold the song only
    // while it is read and changed, never while its file is: take (the song
    // held; none for a song whose file cannot be written now), write
    // (nothing held), finish (the song held again, and found again: it may
    // have gone meanwhile). finish answers as storeData does.
    static std::optional<SongRecords> take(Song& song);
    static RecordsWritten write(const SongRecords& records);
    bool finish(Song& song, const RecordsWritten& written);

private:
    Engine& engine;
};

// Writes the data of every song flagged for it into its file; the number written.
int autoburn(Engine* engine, int mode, void* ctx);

}  // namespace Quillwater
