// What the engine and cache tests share: a listener that records its calls
// (the support one) and a way to put songs into a library as the adding code does.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "support/LibraryBuilder.h"
#include "support/RecordingListener.h"

namespace enginetest {

using namespace Quillwater;

using qwtest::nameOf;
using qwtest::RecordingListener;

using qwtest::NewSong;
using qwtest::addSong;

inline std::vector<std::wstring> namesOf(const std::vector<Artist*>& artists) {
    std::vector<std::wstring> names;
    for (const Artist* artist : artists) names.push_back(nameOf(artist->name));
    return names;
}

inline std::vector<std::wstring> namesOf(const std::vector<Album*>& albums) {
    std::vector<std::wstring> names;
    for (const Album* album : albums) names.push_back(nameOf(album->name));
    return names;
}

inline std::vector<std::wstring> namesOf(const std::vector<Genre*>& genres) {
    std::vector<std::wstring> names;
    for (const Genre* genre : genres) names.push_back(nameOf(genre->name));
    return names;
}

inline std::vector<std::wstring> titlesOf(const std::vector<Song*>& songs) {
    std::vector<std::wstring> titles;
    for (const Song* song : songs) titles.push_back(nameOf(song->title));
    return titles;
}

}  // namespace enginetest
