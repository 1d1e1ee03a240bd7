#include "media/StableNumbers.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "foundation/Digest.h"
#include "foundation/WideText.h"
#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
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

}  // namespace

long stableNumber(const std::string& text) {
    Quillwater::Digest digest(Quillwater::Digest::Kind::sha1);
    uint8_t bytes[Quillwater::Digest::sha1Size];
    std::lock_guard<std::mutex> hold(numbersLock);
    for (uint32_t attempt = 0;; ++attempt) {
        digest.update(text.data(), text.size());
        if (attempt != 0) digest.update(&attempt, sizeof attempt);
        digest.finish(bytes);
        auto number = static_cast<long>(wordAt(bytes) & numberBits);
        const uint64_t check = wordAt(bytes + 8);
        if (number == 0) continue;
        auto [at, added] = given.emplace(number, check);
        if (added || at->second == check) return number;
    }
}

std::string identityOf(const Quillwater::Song& song) {
    return "song\n" + text(song.getFull().c_str());
}

std::string identityOf(const Quillwater::Album& album) {
    // Two albums of one name are told apart by their folders when the
    // library keeps them apart at all.
    std::string folder = album.songs.empty() || album.songs.front() == nullptr ? std::string()
                                                                               : text(album.songs.front()->folder);
    return "album\n" + text(album.name) + "\n" + folder;
}

std::string identityOf(const Quillwater::Artist& artist) {
    return "artist\n" + text(artist.name);
}

std::string identityOf(const Quillwater::Genre& genre) {
    return "genre\n" + text(genre.name);
}

std::string identityOf(const Quillwater::UserPlaylist& playlist) {
    // The file, when it has one: two playlists may share a name.
    return playlist.fullPath != nullptr ? "playlist file\n" + text(playlist.fullPath)
                                        : "playlist\n" + text(playlist.name);
}

std::string identityOf(const Quillwater::SongFilter& filter) {
    return "filter\n" + text(filter.name.c_str());
}
