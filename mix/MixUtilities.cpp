/*
 * Finds the copy worth keeping among matching recordings, and ranks artists and albums by how
 * close their songs lie to a seed's. pickRecommendSongsToDelete groups songs by fingerprint and
 * lets pickBestSong choose the survivor of each group. getSimilarArtists and getSimilarAlbums both
 * go through nearestGroups, which scores each candidate with collectionDistance in the style that
 * preferredStyle gives. The pointers returned are the ones passed in or listed by the library, so
 * the caller must not delete them.
 */
#include "mix/MixUtilities.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <set>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/scan/Duplicates.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Fingerprint.h"
#include "library/model/Song.h"
#include "library/distance/SongDistance.h"

namespace Quillwater {

namespace {

constexpr int defaultStyle = 20;
constexpr size_t minimumSongs = 4;
// What an empty collection is from anything.
constexpr long double unrelatedDistance = 1e12L;
const wchar_t* const miscellaneousAlbum = L"Miscellaneous";

// Zero stands for a song without an artist; pickBestSong leaves it out when it counts different
// artists.
int artistId(const Song* song) {
    return song->artist != nullptr ? song->artist->serviceId : 0;
}

bool isMiscellaneous(const Album* album) {
    return album != nullptr && album->name != nullptr && std::wcscmp(album->name, miscellaneousAlbum) == 0;
}

size_t albumSize(const Song* song) {
    return song->album != nullptr ? song->album->songs.size() : 0;
}

// Removes the songs that match unless that would remove all of them.
template <typename Predicate>
void removeUnlessAll(std::vector<Song*>& songs, Predicate drop) {
    // Without this return, a list holding nothing but matches would end up empty. Artists 3799,
    // 3799 and 12 leave the last song, while 3799 twice leaves both.
    if (std::all_of(songs.begin(), songs.end(), drop)) return;
    std::erase_if(songs, drop);
}

std::vector<Song*> songsOf(const Artist* artist) {
    return artist->getSongs(nullptr);
}

std::vector<Song*> songsOf(const Album* album) {
    return album->songs;
}

// Scores every eligible group but sorts only as many as are returned. The seed is left out by
// pointer, not by name or identifier.
template <typename Group>
std::vector<Group*> nearestGroups(const std::vector<Group*>& groups, const Group* seed,
                                  std::vector<Song*> seedSongs, int count, int style) {
    std::vector<std::pair<long double, Group*>> scores;
    for (Group* group : groups) {
        if (group == seed || group->getProfile() == nullptr) continue;
        std::vector<Song*> songs = songsOf(group);
        if (songs.size() < minimumSongs) continue;
        scores.emplace_back(collectionDistance(seedSongs, songs, style), group);
    }
    // A negative count becomes 0, and a count above the number of scores is cut to it, so the sort
    // below stays within the vector: 7 scores give 7 for a count of 10 and none for -1.
    const size_t kept = std::min(scores.size(), static_cast<size_t>(std::max(count, 0)));
    std::partial_sort(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(kept), scores.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Group*> result;
    for (size_t i = 0; i < kept; ++i) result.push_back(scores[i].second);
    return result;
}

int preferredStyle(Engine* library) {
    Client* client = library->getClient();
    return client != nullptr ? client->getPreferredMixStyle() : defaultStyle;
}

}  // namespace

// Narrows its own copy of the list step by step, so the caller's vector stays as it was. The order
// of the steps is their priority: a 320 copy on a short album beats a 192 copy on a long one.
Song* pickBestSong(std::vector<Song*> songs) {
    if (songs.empty()) return nullptr;
    int topRate = 0;
    std::set<int> artistIds;
    for (const Song* song : songs) {
        topRate = std::max<int>(topRate, song->bitrate);
        // Collected before the bit rate step, so a copy dropped there still counts towards the two
        // artists needed below.
        if (artistId(song) != 0) artistIds.insert(artistId(song));
    }
    std::erase_if(songs, [topRate](const Song* song) { return song->bitrate < topRate; });
    if (songs.size() == 1) return songs.front();
    if (artistIds.size() >= 2)
        removeUnlessAll(songs, [](const Song* song) { return artistId(song) == variousArtistsServiceId; });
    // Stays 0 when no song has an ordinary album with songs, and then nothing is dropped. With
    // albums of 12 and 3 songs and a miscellaneous one of 40, it becomes 12 and only the first
    // copy remains.
    size_t topAlbum = 0;
    for (const Song* song : songs)
        if (!isMiscellaneous(song->album)) topAlbum = std::max(topAlbum, albumSize(song));
    if (topAlbum > 0)
        std::erase_if(songs, [topAlbum](const Song* song) {
            return isMiscellaneous(song->album) || albumSize(song) < topAlbum;
        });
    // A draw of 0.5 among three songs gives 1.5, cut to index 1. A draw that reached 1 would give
    // 3, past the end, which the next line turns into 0.
    auto index = static_cast<size_t>(getRandom() * static_cast<long double>(songs.size()));
    if (index >= songs.size()) index = 0;
    return songs[index];
}

// Each group forms around its first song not yet visited, and the others are compared with that
// one only, not with each other. A song joins at most one group, and one without a fingerprint
// keeps its 0.
std::vector<int> pickRecommendSongsToDelete(std::vector<Song*>& songs) {
    std::vector<int> marks(songs.size(), 0);
    std::vector<bool> visited(songs.size(), false);
    for (size_t i = 0; i < songs.size(); ++i) {
        if (visited[i] || songs[i]->fingerprint == nullptr) continue;
        visited[i] = true;
        const Fingerprint* print = songs[i]->fingerprint;
        std::vector<size_t> group{i};
        for (size_t j = 0; j < songs.size(); ++j) {
            if (visited[j] || songs[j]->fingerprint == nullptr) continue;
            if (!songs[j]->fingerprint->pitchMatches(print) || !songs[j]->fingerprint->printMatches(print)) continue;
            visited[j] = true;
            group.push_back(j);
        }
        if (group.size() < 2) continue;
        std::vector<Song*> copies;
        for (size_t member : group) copies.push_back(songs[member]);
        const Song* best = pickBestSong(copies);
        // Compared by pointer, so a song listed twice within a group is marked at both places or
        // at neither.
        for (size_t member : group)
            if (songs[member] != best) marks[member] = 1;
    }
    return marks;
}

// Not symmetric: swapping a and b can change the result. If the songs of b are 5, 1, 9 and 3 away
// from their nearest in a, the middle index is (4 - 1) / 2 = 1 and the result is 3.
long double collectionDistance(std::vector<Song*>& a, std::vector<Song*>& b, int style) {
    // Must come first: front() below needs a song in a, and the size minus one further down would
    // wrap around for an empty b.
    if (a.empty() || b.empty()) return unrelatedDistance;
    const Profile* firstProfile = a.front()->getProfile();
    std::vector<std::unique_ptr<SongDistance>> distances;
    for (const Song* p : a) {
        // The first song decides for all of a. Without its profile every distance is the basic
        // one; with it, a song lacking a profile of its own borrows the first one's.
        if (firstProfile == nullptr) {
            distances.push_back(std::make_unique<BasicSongDistance>(p));
        } else {
            const Profile* profile = p->getProfile() != nullptr ? p->getProfile() : firstProfile;
            distances.push_back(std::make_unique<DistanceWithProfile>(profile, style, p));
        }
    }
    std::vector<long double> nearest;
    for (const Song* s : b) {
        long double best = 0;
        for (size_t k = 0; k < distances.size(); ++k) {
            long double value = (*distances[k])(s);
            // The first distance is taken whatever its value; otherwise the starting 0 would win
            // against every positive one.
            if (k == 0 || value < best) best = value;
        }
        nearest.push_back(best);
    }
    // The lower middle, which a single song also has.
    const size_t middle = (nearest.size() - 1) / 2;
    std::nth_element(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(middle), nearest.end());
    return nearest[middle];
}

std::vector<Artist*> getSimilarArtists(Engine* library, Artist* artist, int count) {
    if (library == nullptr || artist == nullptr) return {};
    return nearestGroups(library->artists, artist, artist->getSongs(nullptr), count, preferredStyle(library));
}

std::vector<Album*> getSimilarAlbums(Engine* library, Album* album, int count) {
    if (library == nullptr || album == nullptr) return {};
    return nearestGroups(library->albums, album, album->songs, count, preferredStyle(library));
}

bool extractPlaylists(Engine* library, std::vector<Song*>&, std::wstring, void*) {
    return library != nullptr && library->getClient() != nullptr;
}

}  // namespace Quillwater
