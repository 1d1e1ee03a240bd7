// Object numbers of TiVo URLs: each library object gets a number on first
// use that it keeps for the life of the process; numbers are never 0 and
// never reveal an address.
#pragma once

#include <algorithm>
#include <vector>

long objectNumber(const void* object);
// The object that was given the number, or null. The object may be gone:
// check it against the library before using it (findObject).
const void* objectWithNumber(long number);

// The object of the list that has the number, or null; compares pointers
// only, so a freed object is never touched.
template <typename T>
T* findObject(const std::vector<T*>& list, long number) {
    const void* object = objectWithNumber(number);
    if (object == nullptr) return nullptr;
    auto found = std::find(list.begin(), list.end(), static_cast<const T*>(object));
    return found == list.end() ? nullptr : *found;
}
