// Copying a file into a library folder and adding the copy to the library.
#pragma once

#include <string>

#include "library/scan/StoreData.h"

namespace Quillwater {

class Engine;
class EngineListener;
class FieldProvider;
class Song;

// The path a pattern gives for the provider. The folders written out in
// front of its first placeholder are kept as they are (they name a place
// that exists); only the rest is filled in and cleaned. Empty, with ok
// false, when it cannot be filled.
std::wstring fillInTargetPattern(const std::wstring& pattern, Engine* engine, FieldProvider* provider, bool& ok);

// Copies source to target (with the records of a song's analysis when
// given) and answers the library's song of the target: the one it already
// has, else the one added. Null when the copy fails or nothing could be added.
// The library learns of the copy under the engine lock held alone; the song's
// path, read then, goes to publishedPath when given.
Song* publish(Engine* engine, const std::wstring& source, const std::wstring& target, EngineListener* listener,
              const SongRecords* records, void* ctx, std::wstring* publishedPath = nullptr);

}  // namespace Quillwater
