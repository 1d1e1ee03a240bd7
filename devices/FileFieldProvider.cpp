/*
 * Answers pattern fields for an audio file on disk from its path and its tags. getField lowers the
 * name, tries the fields that the path alone can give, and then those that need the tag writer
 * opened by the constructor. An empty tag is settled in one of two ways: a default text with found
 * left true, or an empty string with found cleared, which walkPattern takes as a failed field.
 */
#include "devices/FileFieldProvider.h"

#include <cstdio>

#include "devices/FilePattern.h"
#include "foundation/Paths.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"

namespace Quillwater {

namespace {

std::string lowered(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

std::wstring orDefault(std::wstring value, const wchar_t* fallback) {
    return value.empty() ? std::wstring(fallback) : value;
}

// Clears found but does not set it, so the caller has to start with found true.
std::wstring orMissing(std::wstring value, bool& found) {
    if (value.empty()) found = false;
    return value;
}

// A 0 counts as no number in the tag. Otherwise the format decides the digits: 7 gives 7 with %d
// and 07 with %02d.
std::wstring numberOrMissing(int value, const char* format, bool& found) {
    if (value == 0) {
        found = false;
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return expand(text);
}

}  // namespace

// The header declares path before writer, so path is already filled when the tag writer is opened
// from it; filePath has been moved from by then.
FileFieldProvider::FileFieldProvider(std::wstring filePath)
    : path(std::move(filePath)), writer(getTagWriter(path.c_str(), true)) {}

// Defined here because the header only declares TagWriter, and the unique_ptr needs the whole type
// to delete it.
FileFieldProvider::~FileFieldProvider() = default;

std::wstring FileFieldProvider::getField(Engine*, std::string name, bool& found) {
    found = true;
    name = lowered(name);
    size_t separator = path.find_last_of(L"/\\");
    std::wstring fileName = separator == std::wstring::npos ? path : path.substr(separator + 1);
    if (name == "file" || name == "f") return fileName;
    if (name == "ext" || name == "x") {
        // Taken from the file name: a dot in a folder name is no extension.
        size_t dot = fileName.rfind(L'.');
        if (dot == std::wstring::npos || dot + 1 == fileName.size()) {
            found = false;
            return {};
        }
        return fileName.substr(dot + 1);
    }
    if (name == "1" || name == "2" || name == "3") {
        std::wstring component = getPathFragment(path, name[0] - '0', found);
        return found ? component : std::wstring();
    }
    if (writer == nullptr) {
        found = false;
        return {};
    }
    auto tag = [](std::wstring value) { return trim(value.c_str()); };
    if (name == "artist" || name == "a") return orDefault(tag(writer->getArtist()), L"Various Artists");
    if (name == "composer") return orMissing(tag(writer->getComposer()), found);
    if (name == "lyricist") return orMissing(tag(writer->getLyricist()), found);
    if (name == "conductor") return orMissing(tag(writer->getConductor()), found);
    if (name == "orchestra") return orMissing(tag(writer->getOrchestra()), found);
    if (name == "name" || name == "n" || name == "title") {
        std::wstring title = tag(writer->getName());
        if (!title.empty()) return title;
        // Without a title the file name serves, minus its extension: "01 Intro.mp3" gives "01
        // Intro", while ".mp3" leaves nothing and gives "Untitled".
        size_t dot = fileName.rfind(L'.');
        return orDefault(dot == std::wstring::npos ? fileName : fileName.substr(0, dot), L"Untitled");
    }
    if (name == "album") return orDefault(tag(writer->getAlbum()), L"Miscellaneous");
    if (name == "genre" || name == "g") return orDefault(tag(writer->getGenre()), L"Miscellaneous");
    if (name == "year" || name == "y") return numberOrMissing(writer->getYear(), "%d", found);
    if (name == "track" || name == "t") return numberOrMissing(writer->getTrack(), "%d", found);
    if (name == "0track" || name == "0t") return numberOrMissing(writer->getTrack(), "%02d", found);
    if (name == "abc" || name == "abc2" || name == "abc3") {
        std::wstring artist = orDefault(tag(writer->getArtist()), L"Various Artists");
        const wchar_t* sortName = getSortName(artist.c_str());
        // abc asks for 1 character; for abc2 and abc3 the last digit is the count.
        return getArtistPrefix(sortName == nullptr ? L"" : sortName, name.size() == 3 ? 1 : name[3] - '0');
    }
    found = false;
    return {};
}

}  // namespace Quillwater
