// The model's owned fields (song titles and fingerprints, names and profiles
// of albums and artists, service profiles, genre names, the library's file
// path) are raw pointers that every layer and the desktop client read in
// place. These are the one place that replaces and frees them.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

namespace Quillwater {

// Frees the old object and keeps `object` (null allowed) in its place.
template <typename T>
void replaceOwned(T*& field, std::type_identity_t<T>* object) noexcept {
    // The field's raw pointer type is what its readers expect.
    delete field;
    field = object;
}

// The same for a new[] array.
template <typename T>
void replaceOwnedArray(T*& field, std::type_identity_t<T>* array) noexcept {
    // The field's raw pointer type is what its readers expect.
    delete[] field;
    field = array;
}

inline void replaceOwnedText(wchar_t*& field, wchar_t* text) noexcept {
    replaceOwnedArray(field, text);
}

// Puts a new object into one of the library's lists of raw owned objects;
// the list takes it over only once the insertion succeeded.
template <typename T>
T* adoptInto(std::vector<T*>& list, typename std::vector<T*>::const_iterator place, std::unique_ptr<T> object) {
    T* adopted = object.get();
    list.insert(place, adopted);
    object.release();
    return adopted;
}

template <typename T>
T* adoptInto(std::vector<T*>& list, std::unique_ptr<T> object) {
    return adoptInto(list, list.cend(), std::move(object));
}

// A copy of `text` (null for null) in place of the old text.
void setOwnedText(wchar_t*& field, const wchar_t* text);

}  // namespace Quillwater
