// Writing a song's analysis and fingerprint records into its audio file,
// and opening tag writers by file name.
#pragma once

#include "foundation/Export.h"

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

// Writes the song's records through the writer, into its own file when the
// target is empty, else into a copy at `target`. True when the file already
// held them or the save succeeded. The engine may be null.
bool storeData(Engine* engine, TagWriter* writer, Song* song, std::wstring target);

class DataStore {
public:
    explicit DataStore(Engine& engine) : engine(engine) {}

    // Writes the song's records into its own file. True when written or when
    // the file cannot take it (read-only, no writer).
    bool storeData(Song* song);

private:
    Engine& engine;
};

// Writes the data of every song flagged for it into its file; the number written.
int autoburn(Engine* engine, int mode, void* ctx);

}  // namespace Quillwater
