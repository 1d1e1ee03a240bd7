/*
 * Finds the display name of whatever library object a node stands for. The node holds an untyped
 * pointer, and its type field alone decides which class getName reads it as.
 */
#include "devices/graph/GraphNode.h"

#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"

namespace {

// Building a std::wstring from a null pointer is undefined, so a missing name becomes empty text
// here.
std::wstring textOf(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

}  // namespace

std::wstring GraphNode::getName() {
    if (data == nullptr) return {};
    // The casts are unchecked: type must name the class data really points to, or unrelated memory
    // is read.
    switch (type) {
    case songType: return textOf(static_cast<Quillwater::Song*>(data)->title);
    case artistType: return textOf(static_cast<Quillwater::Artist*>(data)->name);
    case albumType: return textOf(static_cast<Quillwater::Album*>(data)->name);
    case genreType: return textOf(static_cast<Quillwater::Genre*>(data)->name);
    case filterType: return static_cast<Quillwater::SongFilter*>(data)->name;
    case playlistType: return textOf(static_cast<Quillwater::UserPlaylist*>(data)->name);
    default: return {};
    }
}
