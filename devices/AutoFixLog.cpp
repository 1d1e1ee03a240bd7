#include "devices/AutoFixLog.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "devices/AutoTagFixes.h"
#include "library/model/AutoTagEdits.h"
#include "foundation/FileSystem.h"
#include "foundation/ReadFile.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"

namespace Quillwater {

// A setting the embedding interface offers as a variable of its own: an
// object, not a reference, so its exported name is the string itself.
std::wstring autofixUndoLog;

namespace {

constexpr int lastFieldCode = 44;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A value must stay on its own line, or every later entry would be misread;
// it is written whole, however long, so that the undo gives it back.
std::string oneLine(const std::wstring& text) {
    std::string out = utf8Of(text);
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// The lines of the log, each whole whatever it holds: only a line feed (with
// a carriage return before it, from an editor) ends one, so a NUL byte or a
// long value never moves the entries after it, and blanks stay.
class LogLines {
public:
    explicit LogLines(const std::wstring& path) : reader_(path) {}

    bool opened() const { return reader_.opened(); }
    bool next(std::string& line) {
        if (!reader_.next(line)) return false;
        if (line.ends_with('\r')) line.pop_back();
        return true;
    }

private:
    FileLines reader_;
};

std::wstring artistName(const Artist* artist) {
    return artist != nullptr && artist->name != nullptr ? std::wstring(artist->name) : std::wstring();
}

std::wstring presentValue(const Song* song, int field, const std::wstring& loggedOld) {
    switch (field) {
    case AutoFixField::album: return song->album != nullptr && song->album->name != nullptr ? song->album->name : L"";
    case AutoFixField::artist: return artistName(song->artist);
    case AutoFixField::name: return song->title != nullptr ? song->title : L"";
    case AutoFixField::track: return std::to_wstring(song->track);
    case AutoFixField::year: return std::to_wstring(song->year);
    case AutoFixField::genre: return song->genre != nullptr && song->genre->name != nullptr ? song->genre->name : L"";
    case AutoFixField::composer:
        return artistName(static_cast<const Artist*>(song->getCustomField(SongCustomField::composer)));
    case AutoFixField::conductor:
        return artistName(static_cast<const Artist*>(song->getCustomField(SongCustomField::conductor)));
    case AutoFixField::orchestra:
        return artistName(static_cast<const Artist*>(song->getCustomField(SongCustomField::orchestra)));
    case AutoFixField::lyricist:
        return artistName(static_cast<const Artist*>(song->getCustomField(SongCustomField::lyricist)));
    default: return loggedOld;
    }
}

// The number at `from` up to the next blank, as appendToChangeLog writes it;
// `otherwise` for anything else.
int numberAt(const std::string& line, size_t from, int otherwise) {
    if (from > line.size()) return otherwise;
    const size_t blank = line.find(' ', from);
    int number = otherwise;
    return readWholeNumber(std::string_view(line).substr(from, blank == std::string::npos ? blank : blank - from),
                           INT_MIN, INT_MAX, number)
               ? number
               : otherwise;
}

int fieldOfEntry(const std::string& line) {
    size_t star = line.find('*');
    if (star == std::string::npos) return 0;
    size_t at = line.find('@', star);
    // A field that is no number names none.
    return at == std::string::npos ? 0 : numberAt(line, at + 1, -1);
}

}  // namespace

bool appendToChangeLog(const std::vector<AutoTagEdits*>& rows) {
    if (autofixUndoLog.empty()) return false;
    File file(openLogForAppending(autofixUndoLog.c_str()));
    if (file == nullptr) return false;
    long now = static_cast<long>(std::time(nullptr));
    for (AutoTagEdits* edits : rows) {
        if (edits == nullptr || edits->isCluster() || !edits->isSelected()) continue;
        const auto* row = static_cast<const AutoTagsTableRow*>(edits);
        std::fprintf(file.get(), "#%d *%ld @%d : %s\n%s\n%s\n", row->songNumber, now, row->field,
                     oneLine(row->file).c_str(), oneLine(row->oldValue).c_str(), oneLine(row->newValue).c_str());
    }
    return true;
}

bool getUndoHistory(Song* song, std::vector<AutoTagsTableRow*>& results) {
    if (autofixUndoLog.empty() || song == nullptr) return false;
    if (song->serviceId == 0) return true;
    LogLines lines(autofixUndoLog);
    if (!lines.opened()) return false;
    bool seen[lastFieldCode + 1] = {};
    std::string line, oldLine, newLine;
    while (lines.next(line)) {
        int number = line.starts_with("#") ? numberAt(line, 1, 0) : 0;
        int field = number == song->serviceId ? fieldOfEntry(line) : -1;
        lines.next(oldLine);
        lines.next(newLine);
        if (field < 0 || field > lastFieldCode || seen[field]) continue;
        seen[field] = true;
        // The value exactly as it was: blanks around it are part of it.
        std::wstring loggedOld = expandUTF8(oldLine.c_str());
        std::wstring present = presentValue(song, field, loggedOld);
        if (autoFixNamesAreEqual(loggedOld, present, true, true)) continue;
        auto row = std::make_unique<AutoTagsTableRow>();
        row->field = field;
        row->file = song->getFull();
        row->oldValue = present;
        row->newValue = loggedOld;
        row->songNumber = song->serviceId;
        results.push_back(row.release());
    }
    return true;
}

}  // namespace Quillwater
