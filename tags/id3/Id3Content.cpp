/*
 * Maps slot numbers to the text members of Id3Fields in one switch. Writers store through the
 * pointer from textField, while value reads the same mapping and turns its null into an empty
 * string.
 */
#include "tags/id3/Id3Content.h"

namespace Quillwater {

std::wstring* Id3Fields::textField(int slot) {
    switch (slot) {
    case slotTitle: return &title;
    case slotArtist: return &artist;
    case slotAlbum: return &album;
    case slotGenre: return &genre;
    case slotComposer: return &composer;
    case slotLyricist: return &lyricist;
    case slotOrchestra: return &orchestra;
    case slotConductor: return &conductor;
    case slotPublisher: return &publisher;
    case slotComments: return &comments;
    case slotLyrics: return &lyrics;
    case slotYear: return &yearText;
    case slotTrack: return &trackText;
    case slotLength: return &lengthText;
    case slotPartOfSet: return &partOfSet;
    default: return nullptr;
    }
}

const std::wstring& Id3Fields::value(int slot) const {
    // Never freed, as every static the engine's threads read.
    static const std::wstring& none = *new std::wstring;
    // The const_cast lets both accessors share one switch; nothing is written through the pointer
    // here.
    const std::wstring* field = const_cast<Id3Fields*>(this)->textField(slot);
    return field ? *field : none;
}

}  // namespace Quillwater
