/*
 * Keeps a named list of file references in step with an M3U file, a cache record and an undo
 * history of list generators. Loading turns text lines into references, matched to library songs
 * where the engine knows the path; saving turns them back into text and falls back on the kept
 * original line for an entry without a song. Both go in steps, with the file's contents handled by
 * static functions that need no playlist: readFile then load, or textToSave, writeFile and saved.
 * The references are a working copy beside the history: update, undo and redo rebuild them from a
 * list, and a historyIndex of -1 means there is no history. A stored mix read from a record has no
 * songs until resolve has run.
 */
#include "library/playlists/UserPlaylist.h"
#include "library/model/RemovalListener.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/ReadFile.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/WideText.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"
#include "library/distance/Calibration.h"
#include "library/model/LayoutFields.h"
#include "library/playlists/ListGenerator.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Song.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/StoredMix.h"

namespace Quillwater {

// Values below 1 count as 1 in update, so the newest entry always stays.
int maxPlaylistHistory = 10;
IString iPlaylistPattern(40128);
// A setting the embedding interface offers as a variable of its own: an
// object, not a reference, so its exported name is the string itself.
std::string extm3u_pattern;

void (*catalogueOptionsDeleter)(void* value) = nullptr;

namespace {

// Only the end is cut, which also removes the carriage return of a Windows line end: " a.mp3 \r\n"
// becomes " a.mp3". Leading blanks stay, as they may belong to a file name.
std::string trimTrailing(const char* text) {
    std::string line(text);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n' ||
                             line.back() == '\v' || line.back() == '\f'))
        line.pop_back();
    return line;
}

// A text shorter than the prefix ends the comparison at its terminating zero, which differs from
// the prefix character there, so nothing past the end is read.
bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != 0; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

// Whether `path` names something inside the folder `root` once "." and ".."
// are taken into account.
bool isInside(const std::wstring& root, const std::wstring& path) {
    // Splits a path into its folder names, resolving "." and ".." by text alone: "/a/./b/../c"
    // gives a, c. Once ok is false it stays false: for a path that does not start with '/', or one
    // whose ".." climbs above the top.
    auto normalise = [](const std::wstring& text, bool& ok) {
        std::vector<std::wstring> parts;
        size_t at = 0;
        ok = !text.empty() && text[0] == L'/';
        // The last part ends at text.size(), which moves at one past it and ends the loop.
        while (at <= text.size()) {
            size_t next = text.find(L'/', at);
            if (next == std::wstring::npos) next = text.size();
            std::wstring part = text.substr(at, next - at);
            if (part == L"..") {
                if (parts.empty()) ok = false;
                else parts.pop_back();
            } else if (!part.empty() && part != L".") {
                parts.push_back(part);
            }
            at = next + 1;
        }
        return parts;
    };
    bool rootOk = false;
    bool pathOk = false;
    std::vector<std::wstring> rootParts = normalise(root, rootOk);
    std::vector<std::wstring> pathParts = normalise(path, pathOk);
    // The path must be strictly longer, so the root itself does not count as inside. Whole names
    // are compared: with the root "/music", "/music/a.m3u" is inside and "/music2/a.m3u" is not.
    if (!rootOk || !pathOk || pathParts.size() <= rootParts.size()) return false;
    return std::equal(rootParts.begin(), rootParts.end(), pathParts.begin());
}

// Name and path stay owned wide-text fields, as the bridge and every layer read them.
void replaceText(wchar_t*& field, wchar_t* text) {
    // The fields own new[] text; the old one goes as the new one comes.
    delete[] field;
    field = text;
}

// The fixed song list of a history entry, in order.
void entrySongs(ListGenerator* entry, std::vector<Song*>& songs) {
    EmptyListFilter filter;
    if (entry != nullptr) entry->getSongs(filter, songs);
}

// After undo or redo: the list becomes the history entry it moved to.
void showHistoryEntry(UserPlaylist& playlist) {
    playlist.dirty = true;
    playlist.clear();
    std::vector<Song*> songs;
    // historyIndex must already have moved and lie within the history; a null entry leaves the
    // list empty.
    entrySongs(playlist.history[playlist.historyIndex].get(), songs);
    for (Song* song : songs) playlist.add(song);
}

// History entries are fixed lists or stored mixes; anything else has no
// references to resolve or rename.
Playlist* asPlaylist(ListGenerator* entry) {
    if (entry == nullptr) return nullptr;
    int type = entry->getType();
    // The cast holds only for these two types, so the type test has to come first.
    return type == ListGenerator::playlistType || type == ListGenerator::bySongsType ? static_cast<Playlist*>(entry)
                                                                                      : nullptr;
}

}  // namespace

UserPlaylist::UserPlaylist() = default;

UserPlaylist::~UserPlaylist() {
    notifyRemoval(this);
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of UserPlaylist");
    clear();
    history.clear();
    // Cleared here and not left to a base destructor, where a virtual call would no longer reach
    // this class's deleteCustomField and its handling of the catalogue options.
    clearCustomFields();
    profile.reset();
    replaceText(name, nullptr);
    replaceText(fullPath, nullptr);
}

// Ends in delete this: the playlist must have been made with new, and the caller may not touch it
// afterwards. The peer is set to the released marker first, because the destructor logs any other
// peer that is not null.
void UserPlaylist::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
    // The Java peer's release path ends the playlist's life; its handle is the raw address.
    delete this;
}

std::wstring UserPlaylist::getField(Engine*, std::string field, bool& known) {
    std::string lower = field;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // known tells whether the field belongs to this provider, not whether it has a value: a
    // playlist without a name returns empty text with known true.
    known = lower == "name" || lower == "n";
    if (!known || name == nullptr) return {};
    return name;
}

// Fields come in the order writeExternal puts them, each guarded by the version that brought it
// in. A version 3 record, for instance, starts with extended and relative, then the custom fields,
// name and path; it has no dateAdded, storedFlag or loaded. A new field needs a higher
// recordVersion and its own guard, or older records are read out of step.
void UserPlaylist::readExternal(DataInput& in) {
    int version = in.readUnsignedByte();
    if (version < 1 || version > recordVersion) throw "Unsupported version (UserPlaylist)";
    // The flag is read only from version 7 on; the order of the two conditions keeps older records
    // from losing a byte here.
    if (version >= 7 && in.readBoolean()) {
        // The mix becomes the only history entry, so there is nothing to undo. Its songs are still
        // positions until resolve is called with the engine.
        std::unique_ptr<ListGenerator> mix(BySongs::readFrom(in));
        history.clear();
        history.push_back(std::move(mix));
        historyIndex = 0;
    }
    if (version >= 6) dateAdded = in.readLong();
    if (version >= 5) storedFlag = in.readBoolean();
    if (version >= 4) loaded = in.readBoolean();
    if (version >= 3) {
        extended = in.readBoolean();
        relative = in.readBoolean();
    }
    if (version >= 2) readCustomFields(in, nullptr);

    std::wstring newName = in.readUTFText();
    std::wstring path = in.readUTFText();
    setName(newName.c_str());
    // An empty path stands for none, as writeExternal stores a null fullPath that way. The false
    // below keeps the recorded name from being replaced by one derived from the path.
    if (path.empty()) replaceText(fullPath, nullptr);
    else setFullPath(path.c_str(), false);
    fileTime = in.readLong();

    int32_t count = in.readCount();
    // The failed test stops a truncated record whose count promises more entries than follow.
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        std::wstring entry = in.readUTFText();
        if (entry.empty()) {
            log(L"Missing file inside playlist.");
            if (fullPath != nullptr) log(fullPath);
            continue;
        }
        add(entry.c_str());
    }
    // Records up to version 5 carry no date added, so the file's time stands in. This has to
    // follow the reading of fileTime.
    if (version <= 5) dateAdded = fileTime;
}

void UserPlaylist::writeExternal(DataOutput& out, const Engine* engine) const {
    out.writeUnsignedByte(static_cast<unsigned char>(recordVersion));
    // A mix is stored as positions in the engine's song list, so without an engine none is
    // written. Only the current history entry is considered; the other entries do not reach the
    // record.
    BySongs* mix = engine != nullptr ? getMix() : nullptr;
    out.writeBoolean(mix != nullptr);
    if (mix != nullptr) mix->writeExternal(out, const_cast<Engine*>(engine));
    out.writeLong(dateAdded);
    out.writeBoolean(storedFlag);
    out.writeBoolean(loaded);
    out.writeBoolean(extended);
    out.writeBoolean(relative);
    writeCustomFields(out, nullptr);
    out.writeUTF(name != nullptr ? name : L"");
    out.writeUTF(fullPath != nullptr ? fullPath : L"");
    out.writeLong(fileTime);
    out.writeInt(static_cast<int32_t>(references.size()));
    for (const auto& reference : references) out.writeUTF(reference->path);
}

ColumnLayout* UserPlaylist::getColumnLayout() const {
    return static_cast<ColumnLayout*>(getCustomField(LayoutFields::layoutField));
}

void UserPlaylist::setColumnLayout(ColumnLayout* layout) {
    setCustomField(LayoutFields::layoutField, layout);
}

void UserPlaylist::deleteCustomField(int number, void* value) {
    if (number == catalogueOptionsField) {
        // The catalogue results are the online services' type; without it
        // linked in nothing can have stored one.
        if (value != nullptr && catalogueOptionsDeleter != nullptr) catalogueOptionsDeleter(value);
        else if (value != nullptr) log(L"UserPlaylist::deleteCustomField: catalogue options left behind");
    } else {
        LayoutFieldContainer::deleteCustomField(number, value);
    }
}

void* UserPlaylist::readCustomField(DataInput& in, int number, void* context) {
    if (number == catalogueOptionsField) throw "UserPlaylist::readCustomField";
    return LayoutFieldContainer::readCustomField(in, number, context);
}

bool UserPlaylist::isCustomFieldSerialized(int number, void* value) const {
    // Must stay in agreement with readCustomField and writeCustomField, which throw for this
    // number: saying true here would have the field written.
    if (number == catalogueOptionsField) return false;
    return LayoutFieldContainer::isCustomFieldSerialized(number, value);
}

void UserPlaylist::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    if (number == catalogueOptionsField) throw "UserPlaylist::writeCustomField";
    LayoutFieldContainer::writeCustomField(out, number, value, context);
}

CustomFieldContainer::FieldKind UserPlaylist::customFieldKind(int number) const {
    if (number == userFields) return FieldKind::map;
    return CustomFieldContainer::customFieldKind(number);
}

void UserPlaylist::setName(const wchar_t* text) {
    // The copy is made before the old text is freed, so text may point to the current name.
    replaceText(name, copyString(text));
}

void UserPlaylist::setFullPath(const wchar_t* path, bool alsoName) {
    wchar_t* copy = copyString(path);
    replaceText(fullPath, copy);
    if (!alsoName) return;
    // Works from the copy, since path may have pointed into the old fullPath that was just freed.
    std::wstring text = copy;
    size_t slash = text.rfind(L'/');
    // The folder goes before the dot is looked for, so a dot in a folder name cuts nothing.
    // "/music/v1.0/Road.trip.m3u" gives "Road.trip"; a file name without a dot is kept whole.
    if (slash != std::wstring::npos) text.erase(0, slash + 1);
    size_t dot = text.rfind(L'.');
    if (dot != std::wstring::npos) text.erase(dot);
    setName(text.c_str());
}

bool UserPlaylist::isLoaded(bool check) const {
    // With check, a file that changed since it was last seen makes the playlist count as not
    // loaded, although the flag itself stays. Unsaved changes take precedence over the file, and a
    // file whose identity cannot be read leaves the answer at loaded.
    if (check && loaded && !dirty && fullPath != nullptr) {
        FileIdentity now;
        if (readFileIdentity(fullPath, now) && !isFileAsSeen(now)) return false;
    }
    return loaded;
}

void UserPlaylist::setExtended(bool flag, bool markDirty) {
    if (extended == flag) return;
    extended = flag;
    // Only a loaded playlist is marked, so a load that starts with loaded false can find "#EXTM3U"
    // without making the list dirty.
    if (markDirty && loaded) dirty = true;
}

void UserPlaylist::setRelative(bool flag, bool markDirty) {
    if (relative == flag) return;
    relative = flag;
    if (markDirty && loaded) dirty = true;
}

bool UserPlaylist::hasUndo() const {
    return historyIndex > 0;
}

bool UserPlaylist::hasRedo() const {
    // With three entries and the index at 1, undo goes to 0 and redo to 2; at index 2 there is
    // nothing to redo. The size is cast to a signed type to match the index.
    return historyIndex >= 0 && historyIndex + 1 < static_cast<int32_t>(history.size());
}

bool UserPlaylist::undo() {
    if (historyIndex < 1) return false;
    --historyIndex;
    showHistoryEntry(*this);
    return true;
}

bool UserPlaylist::redo() {
    if (!hasRedo()) return false;
    ++historyIndex;
    showHistoryEntry(*this);
    return true;
}

// The list must be one the history does not own yet, as two owners would free it twice. Its songs
// are copied into the references before older entries are dropped.
void UserPlaylist::update(Playlist* list) {
    if (list == nullptr) return;
    dirty = true;
    clear();
    std::vector<Song*> songs;
    entrySongs(list, songs);
    for (Song* song : songs) add(song);
    // Entries after the current one are the redo steps and go when a new list arrives. With 10
    // entries and the index at 4, five stay, the new one becomes the sixth and the index is 5. An
    // index of -1 drops them all.
    size_t keep = historyIndex < 0 ? 0 : static_cast<size_t>(historyIndex) + 1;
    if (history.size() > keep) history.resize(keep);
    history.emplace_back(list);
    size_t limit = static_cast<size_t>(std::max(maxPlaylistHistory, 1));
    // The oldest entries go first: with a limit of 10, an eleventh entry pushes out the first and
    // the index ends at 9.
    if (history.size() > limit) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(limit));
    historyIndex = static_cast<int32_t>(history.size()) - 1;
}

// Starts afresh: with the history gone, this change cannot be undone.
void UserPlaylist::update(const std::vector<Song*>& songs) {
    history.clear();
    historyIndex = -1;
    dirty = true;
    clear();
    for (Song* song : songs) add(song);
}

void UserPlaylist::update(UserPlaylist* other) {
    // Updating from itself would clear the very references it is about to copy. A null other, by
    // contrast, empties the list.
    if (other == this) return;
    history.clear();
    historyIndex = -1;
    dirty = true;
    clear();
    if (other != nullptr)
        for (const auto& reference : other->references) add(reference.get());
}

void UserPlaylist::add(Song* song) {
    if (song == nullptr) return;
    // The path is stored beside the pointer so that the entry outlives the song: removePointer can
    // null the pointer and the file stays listed.
    std::wstring full = song->getFull();
    auto reference = std::make_unique<SongReference>(copyString(full.c_str()));
    reference->song = song;
    references.push_back(std::move(reference));
}

void UserPlaylist::add(const wchar_t* path) {
    references.push_back(std::make_unique<SongReference>(copyString(path)));
}

void UserPlaylist::add(const SongReference* other) {
    // Only the path goes over; the song pointer, original line and info of the other reference do
    // not.
    if (other != nullptr) add(other->path);
}

// Leaves the history, dirty and loaded as they are; callers that change the list set dirty
// themselves.
void UserPlaylist::clear() {
    references.clear();
}

void UserPlaylist::unload() {
    clear();
    loaded = false;
}

bool UserPlaylist::contains(const Song* song) const {
    if (song == nullptr) return false;
    // Compares pointers only, so an entry that holds just a path is not found even when it names
    // this song's file.
    return std::any_of(references.begin(), references.end(),
                       [song](const auto& reference) { return reference->song == song; });
}

void UserPlaylist::removePointer(const Song* song) {
    if (song == nullptr) return;
    for (const auto& reference : references)
        if (reference->song == song) reference->song = nullptr;
    // A list of the history holds songs, not paths: it cannot keep a freed one.
    for (const auto& entry : history)
        if (entry != nullptr) entry->removeSong(song);
}

void UserPlaylist::removeSong(Song* song) {
    if (song == nullptr) return;
    // Unlike removePointer, this takes the entry itself out, so the list no longer matches its
    // file and becomes dirty. The history lets the song go even when the playlist is not loaded.
    if (isLoaded(false)) {
        if (std::erase_if(references, [song](const auto& reference) { return reference->song == song; }) > 0)
            dirty = true;
    }
    for (const auto& entry : history)
        if (entry != nullptr) entry->removeSong(song);
}

void UserPlaylist::removeEngine(const Engine* engine) {
    if (engine == nullptr || !isLoaded(false)) return;
    auto fromEngine = [engine](const auto& reference) {
        const Song* song = reference->song;
        // Entries without a song pointer stay, since nothing ties them to an engine.
        return song != nullptr && song->getCustomField(SongCustomField::engine) == engine;
    };
    if (std::erase_if(references, fromEngine) > 0) dirty = true;
}

void UserPlaylist::getSongs(std::vector<Song*>& songs, const Engine* engine) const {
    // Replaces the caller's contents. References that yield no song are left out, so positions
    // here need not match those in references.
    songs.clear();
    for (const auto& reference : references)
        if (Song* song = reference->getSong(engine)) songs.push_back(song);
}

void UserPlaylist::calibrate(Engine& engine) {
    // The old profile goes first, so a list that has shrunk ends with none. The limit counts songs
    // found, not entries: ten entries with five known songs give no profile.
    profile.reset();
    std::vector<Song*> songs;
    getSongs(songs, &engine);
    if (songs.size() >= 6) profile.reset(Quillwater::getAggregateProfile(engine, songs, 6));
}

// To be called once the engine has its songs after readExternal, as a stored mix holds only
// positions until then.
void UserPlaylist::resolve(Engine* engine) {
    for (const auto& entry : history)
        if (Playlist* list = asPlaylist(entry.get())) list->resolve(engine);
}

void UserPlaylist::updateReferences(std::wstring oldPath, std::wstring newPath) {
    for (const auto& entry : history)
        if (Playlist* list = asPlaylist(entry.get())) list->updateReferences(oldPath, newPath);
}

bool UserPlaylist::removeReferencesTo(std::wstring path) {
    bool changed = false;
    // Every entry is asked, even after one has changed, because each may hold the reference.
    for (const auto& entry : history)
        if (Playlist* list = asPlaylist(entry.get()); list != nullptr && list->removeReferencesTo(path)) changed = true;
    return changed;
}

bool UserPlaylist::isMix() const {
    return getMix() != nullptr;
}

// The mix stays owned by the history, so the pointer is good only until its entry is dropped, as
// update may do.
BySongs* UserPlaylist::getMix() const {
    if (historyIndex < 0 || historyIndex >= static_cast<int32_t>(history.size())) return nullptr;
    ListGenerator* current = history[historyIndex].get();
    if (current == nullptr || current->getType() != ListGenerator::bySongsType) return nullptr;
    return static_cast<BySongs*>(current);
}

std::wstring UserPlaylist::getDescription() {
    // The current history entry describes itself; only without one does the name serve, set into
    // the numbered text when kind is 0.
    if (historyIndex >= 0 && historyIndex < static_cast<int32_t>(history.size()) && history[historyIndex] != nullptr)
        return history[historyIndex]->getDescription();
    std::wstring text = name != nullptr ? name : L"";
    if (kind != 0) return text;
    // Without the client's string table the name stands alone.
    if (iPlaylistPattern.str(nullptr).empty()) return text;
    return expandPattern(iPlaylistPattern, text.c_str());
}

std::wstring UserPlaylist::resolvePath(std::wstring path, bool& isRelative) const {
    // The leading :: is needed: without it the member's name would hide the free function.
    // Relative entries are resolved against the playlist file's own path.
    return ::resolvePath(fullPath != nullptr ? fullPath : L"", path, isRelative);
}

bool UserPlaylist::load(Engine* engine) {
    if (fullPath == nullptr) return false;
    // The list is cleared only in the second step, so a file that cannot be read leaves the
    // present references in place.
    const std::optional<FileText> file = readFile(fullPath);
    return file && load(engine, *file);
}

std::optional<UserPlaylist::FileText> UserPlaylist::readFile(const std::wstring& path) {
    FileLines lines(path, LineReader::Ends::any);
    if (!lines.opened()) {
        if (!lines.file().missing()) log(-1, ("Playlist not read: " + lines.file().refusal(path)).c_str());
        return std::nullopt;
    }
    FileText text;
    text.path = path;
    for (std::string line; lines.next(line);) text.pieces.push_back(std::move(line));
    // A read that breaks off midway yields nothing, so that half a list never replaces the whole
    // one.
    if (lines.failed()) return std::nullopt;
    text.marked = lines.marked();
    // The file read, not one put in its place since.
    text.file = fileIdentityOf(lines.file().info());
    text.timed = true;
    return text;
}

bool UserPlaylist::load(Engine* engine, const FileText& file) {
    clear();
    int relativeCount = 0;
    int absoluteCount = 0;
    std::string pendingInfo;
    for (const std::string& piece : file.pieces) {
        const char* buffer = piece.c_str();
        if (isUnreadableM3ULine(piece)) {
            // A NUL cuts no path short: the line names nothing (its path has
            // no '/', so no song is looked up) and is written back as it was.
            add(L"");
            // The untouched line is what textToSave writes back, as this entry has no song.
            references.back()->line = piece;
            references.back()->info = std::move(pendingInfo);
            pendingInfo.clear();
            continue;
        }
        if (buffer[0] == '#') {
            if (startsWithNoCase(buffer, "#EXTM3U")) setExtended(true, true);
            // Kept for an entry that matches no song, so its title survives.
            pendingInfo = startsWithNoCase(buffer, "#EXTINF") ? trimTrailing(buffer) : std::string();
            continue;
        }
        std::string line = trimTrailing(buffer);
        std::string info = std::move(pendingInfo);
        // A moved-from string has unspecified contents; clearing it keeps this title from leaking
        // into the next entry.
        pendingInfo.clear();
        std::wstring entry = expandUTF8(line.c_str());
        if (entry.empty()) {
            // A blank line is no entry; the next save leaves it out.
            ++absoluteCount;
            dirty = true;
            continue;
        }
        Song* song = nullptr;
        std::wstring location = entry;
        if (!isURL(entry)) {
            bool wasRelative = false;
            location = resolvePath(entry, wasRelative);
            ++(wasRelative ? relativeCount : absoluteCount);
            // The engine looks songs up by folder and file name: "/music/a/b.mp3" is asked for as
            // "/music/a" and "b.mp3". Without an engine every entry is kept as a path.
            size_t split = location.rfind(L'/');
            if (engine != nullptr && split != std::wstring::npos)
                song = engine->getSongByFile(location.substr(0, split).c_str(), location.substr(split + 1).c_str());
        }
        if (song != nullptr) {
            add(song);
            continue;
        }
        // Streams, files on drives not mounted now and files not scanned yet
        // stay in the playlist as they were written.
        add(location.c_str());
        // The reference has the resolved path for later lookups, and line has the text as written
        // for saving.
        references.back()->line = line;
        references.back()->info = info;
    }

    // The flag follows the file only when its counted lines agree: three relative and no absolute
    // lines set it, two and one leave it as it was. URLs count for neither. Nothing is marked
    // dirty, as the file already has this form.
    if (absoluteCount == 0 && relativeCount > 0) setRelative(true, false);
    else if (absoluteCount > 0 && relativeCount == 0) setRelative(false, false);

    // Noted so that isLoaded(true) can tell a later change to the file from the state just loaded.
    if (file.timed) sawFile(file.file);
    byteOrderMark = file.marked;
    if (engine != nullptr) engine->setDirty(false);
    loaded = true;
    return true;
}

bool UserPlaylist::save(Engine* engine) {
    std::optional<FileText> file = textToSave(engine);
    // A missing path, a refused location or a failed write ends here, before saved could note a
    // file that was not written.
    if (!file || !writeFile(*file)) return false;
    saved(engine, *file);
    return true;
}

std::optional<UserPlaylist::FileText> UserPlaylist::textToSave(Engine* engine) const {
    if (fullPath == nullptr || !mayWrite()) return std::nullopt;
    std::string text = byteOrderMark ? utf8ByteOrderMark : "";
    if (extended) text += "#EXTM3U\n";
    for (const auto& reference : references) {
        // The lookup is repeated at saving, so an entry unmatched at load that has since gained a
        // song is written from its path and no longer from its old line.
        Song* song = reference->getSong(engine);
        if (song == nullptr && !reference->line.empty()) {
            if (extended && !reference->info.empty()) text += reference->info + "\n";
            text += reference->line + "\n";
            continue;
        }
        std::string location;
        if (isURL(reference->path)) location = squash(reference->path);
        else if (relative) location = getSquashedRelativePath(fullPath, reference->path, false);
        else location = squashFile(reference->path);
        // A line break would split the entry into two lines of garbage.
        if (location.empty() || hasLineBreak(location)) continue;
        // A 215 second song gets "#EXTINF:215," and its display text. A plain path without a song
        // has no length or title to give.
        if (extended && song != nullptr)
            text += "#EXTINF:" + std::to_string(song->seconds) + "," + getExtInfText(engine, song) + "\n";
        text += location + "\n";
    }
    FileText file;
    file.path = fullPath;
    file.pieces.push_back(std::move(text));
    return file;
}

bool UserPlaylist::writeFile(FileText& file) {
    std::string text;
    for (const std::string& piece : file.pieces) text += piece;
    if (!writePlaylistFile(file.path.c_str(), text)) return false;
    // Read after the write, because writing gives the file a new time. When this fails the save
    // still counts, but timed stays false and saved keeps the earlier identity.
    file.timed = readFileIdentity(file.path.c_str(), file.file);
    return true;
}

void UserPlaylist::saved(Engine* engine, const FileText& file) {
    // Without this the playlist's own write would look like a change from outside, and
    // isLoaded(true) would report it as not loaded.
    if (file.timed) sawFile(file.file);
    if (engine != nullptr) engine->setDirty(false);
}

bool UserPlaylist::isFileAsSeen(const FileIdentity& now) const { return isFileAsSeen(fileTime, fileSeen, now); }

bool UserPlaylist::isFileAsSeen(int64_t fileTime, const FileIdentity& seen, const FileIdentity& now) {
    if (now.seconds != fileTime) return false;
    // What was seen stands only for the time the record still keeps.
    return !seen.placeKnown() || seen.seconds != fileTime || isSameFile(seen, now);
}

void UserPlaylist::sawFile(const FileIdentity& now) {
    // Both are set together, as isFileAsSeen disregards an identity whose time differs from
    // fileTime.
    fileTime = now.seconds;
    fileSeen = now;
}

void UserPlaylist::confineTo(std::wstring root) {
    confined = true;
    confinedRoot = std::move(root);
}

bool UserPlaylist::mayWrite() const {
    if (!confined) return true;
    // An empty root means nowhere, so a confined playlist without one is never written.
    if (fullPath == nullptr || confinedRoot.empty()) return false;
    return isInside(confinedRoot, fullPath);
}

void confinePlaylists(Engine& engine, const std::wstring& root) {
    // Reaches only the playlists the engine has now; one added later is not confined until it is
    // told so itself.
    for (UserPlaylist* playlist : engine.playlists)
        if (playlist != nullptr) playlist->confineTo(root);
}

}  // namespace Quillwater
