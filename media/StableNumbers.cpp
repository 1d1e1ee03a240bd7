#include "media/StableNumbers.h"

#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <unordered_map>

#include "foundation/Digest.h"
#include "foundation/WideText.h"
#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"

namespace {

constexpr uint64_t numberBits = (uint64_t{1} << 53) - 1;

std::mutex numbersLock;
// Each number given out, with a second digest of the text that has it, which
// tells that text from another that meets it on the same number. Never
// destroyed: numbers may be asked for while the process ends.
std::unordered_map<long, uint64_t>& given = *new std::unordered_map<long, uint64_t>;

uint64_t wordAt(const uint8_t* bytes) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = word << 8 | bytes[i];
    return word;
}

std::string text(const wchar_t* wide) {
    return wide != nullptr ? squash(wide) : std::string();
}

// The number and check of the text at one attempt: the first, or one after
// the text met another on a number.
long numberAt(Quillwater::Digest& digest, const std::string& text, uint32_t attempt, uint64_t& check) {
    uint8_t bytes[Quillwater::Digest::sha1Size];
    digest.update(text.data(), text.size());
    if (attempt != 0) digest.update(&attempt, sizeof attempt);
    digest.finish(bytes);
    check = wordAt(bytes + 8);
    return static_cast<long>(wordAt(bytes) & numberBits);
}

}  // namespace

long stableNumber(const std::string& text, uint64_t* check) {
    Quillwater::Digest digest(Quillwater::Digest::Kind::sha1);
    std::lock_guard<std::mutex> hold(numbersLock);
    for (uint32_t attempt = 0;; ++attempt) {
        uint64_t textCheck = 0;
        const long number = numberAt(digest, text, attempt, textCheck);
        if (number == 0) continue;
        auto [at, added] = given.emplace(number, textCheck);
        if (added || at->second == textCheck) {
            if (check != nullptr) *check = textCheck;
            return number;
        }
    }
}

long firstNumberOf(const std::string& text, uint64_t& check) {
    // One context a thread, started afresh by each finish: a held-ID file
    // asks this of every row.
    thread_local Quillwater::Digest digest(Quillwater::Digest::Kind::sha1);
    return numberAt(digest, text, 0, check);
}

void keepNumber(long number, uint64_t check) {
    std::lock_guard<std::mutex> hold(numbersLock);
    given.emplace(number, check);
}

std::string identityOf(const Quillwater::Song& song) {
    return "song\n" + text(song.getFull().c_str());
}

std::string identityOf(const Quillwater::Album& album) {
    // The library keeps one album of a name (letter case and a leading
    // article aside), or one per folder when albums are bound to folders:
    // the name as the library compares it, with the first of its songs'
    // folders in text order, which stays while any song of that folder stays
    // and whichever disc or track comes or goes elsewhere.
    std::wstring name = album.getSortName();
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    const wchar_t* first = nullptr;
    for (const Quillwater::Song* song : album.songs)
        if (song != nullptr && song->folder != nullptr && (first == nullptr || std::wcscmp(song->folder, first) < 0))
            first = song->folder;
    return "album\n" + text(name.c_str()) + "\n" + text(first);
}

std::string identityOf(const Quillwater::Artist& artist) {
    return "artist\n" + text(artist.name);
}

std::string identityOf(const Quillwater::Genre& genre) {
    return "genre\n" + text(genre.name);
}

std::string identityOf(const Quillwater::UserPlaylist& playlist) {
    // The file, when it has one: two playlists may share a name. One kept in
    // the library alone by when it was made as well, so a new playlist given
    // the name of one deleted earlier is not taken for it.
    return playlist.fullPath != nullptr ? "playlist file\n" + text(playlist.fullPath)
                                        : "playlist\n" + std::to_string(playlist.dateAdded) + "\n" +
                                              text(playlist.name);
}

std::string identityOf(const Quillwater::SongFilter& filter) {
    // The library keeps filter names unique and names a filter by its name
    // everywhere (other filters and mixes refer to it so); its kind keeps a
    // filter of another kind that later takes the name apart.
    return "filter\n" + std::to_string(filter.type) + "\n" + text(filter.name.c_str());
}

bool isIdentityOfObject(const std::string& text) {
    for (const char* kind : {"song\n", "album\n", "artist\n", "genre\n", "playlist\n", "playlist file\n", "filter\n"})
        if (text.starts_with(kind)) return true;
    return false;
}

std::unordered_set<std::string> identitiesOf(const Quillwater::Engine& library) {
    std::unordered_set<std::string> identities;
    auto add = [&identities](const auto& objects) {
        for (const auto* object : objects)
            if (object != nullptr) identities.insert(identityOf(*object));
    };
    add(library.songs);
    add(library.albums);
    add(library.artists);
    add(library.genres);
    add(library.playlists);
    add(library.filters);
    return identities;
}
