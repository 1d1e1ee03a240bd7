// Lets a higher layer hear when a library object is freed, so that whatever
// it keeps about that object (menu entries keyed by its address) goes too.
#pragma once

namespace Quillwater {

using RemovalObserver = void (*)(const void* object);

// One observer; registered at start-up by the layer that needs it.
void setRemovalObserver(RemovalObserver observer) noexcept;
// Called by the destructors of songs, albums, artists, genres, user
// playlists and song filters.
void notifyRemoval(const void* object) noexcept;

}  // namespace Quillwater
