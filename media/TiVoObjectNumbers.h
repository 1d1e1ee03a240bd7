// Object numbers of TiVo URLs: a number says which song, album, artist,
// genre, playlist or filter it is (StableNumbers.h), so it names the same
// object after a reload and never another one; numbers are never 0 and never
// reveal an address.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "media/StableNumbers.h"

long objectNumber(const Quillwater::Song* object);
long objectNumber(const Quillwater::Album* object);
long objectNumber(const Quillwater::Artist* object);
long objectNumber(const Quillwater::Genre* object);
long objectNumber(const Quillwater::UserPlaylist* object);
long objectNumber(const Quillwater::SongFilter* object);

// Room for the numbers of this many objects more, made now (with no engine
// lock held by the caller) rather than by a rehash while a walk numbers them.
void roomForNumbers(size_t objects);

// The object number a URL names, written exactly as objectNumber gives it;
// 0, which names nothing, for any other text ("5abc", "+5", "05").
long numberNamed(std::string_view text);
// The same for the text up to the next "/" (or the end).
long leadingObjectNumber(std::string_view text);

// The position of the object of the list that has the number; -1 when none.
template <typename T>
long positionWithNumber(const std::vector<T*>& list, long number) {
    if (number == 0) return -1;
    for (size_t at = 0; at < list.size(); ++at)
        if (objectNumber(list[at]) == number) return static_cast<long>(at);
    return -1;
}

// The object of the list that has the number, or null.
template <typename T>
T* findObject(const std::vector<T*>& list, long number) {
    long at = positionWithNumber(list, number);
    return at < 0 ? nullptr : list[static_cast<size_t>(at)];
}
