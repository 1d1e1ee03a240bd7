#include "library/model/RemovalListener.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace Quillwater {

namespace {

// A handful of subsystems register; a fixed table needs no construction
// before start-up code runs.
std::array<RemovalListener*, 16> listeners{};
size_t listenerCount = 0;

template <typename Call>
void notifyAll(Call call) {
    for (size_t i = 0; i < listenerCount; ++i) call(*listeners[i]);
}

}  // namespace

void addRemovalListener(RemovalListener* listener) {
    if (listener == nullptr || listenerCount == listeners.size()) return;
    if (std::find(listeners.begin(), listeners.begin() + listenerCount, listener) !=
        listeners.begin() + listenerCount)
        return;
    listeners[listenerCount++] = listener;
}

void notifySongRemoved(Song* song) {
    notifyAll([song](RemovalListener& listener) { listener.removeSong(song); });
}

void notifyAlbumRemoved(Album* album) {
    notifyAll([album](RemovalListener& listener) { listener.removeAlbum(album); });
}

void notifyArtistRemoved(Artist* artist) {
    notifyAll([artist](RemovalListener& listener) { listener.removeArtist(artist); });
}

void notifyGenreRemoved(Genre* genre) {
    notifyAll([genre](RemovalListener& listener) { listener.removeGenre(genre); });
}

}  // namespace Quillwater
