// A program that embeds the shared library and renames a file by a pattern
// before it registered anything: the song's fields still fill the pattern.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "devices/FileOrganizer.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"

using namespace Quillwater;
namespace fs = std::filesystem;

TEST(UnregisteredPattern, RenamingFillsTheFieldsWithoutARegistrationFirst) {
    char pattern[] = "/tmp/unregistered-pattern-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::ofstream(folder + "/take.mp3", std::ios::binary) << "audio";

    Engine engine(nullptr, false, false);
    auto* song = new Song();  // the library frees its songs
    song->folder = engine.getCachedString(std::wstring(folder.begin(), folder.end()));
    song->fileName = engine.getCachedString(L"take.mp3");
    const std::wstring title = L"Harbor Song";
    song->title = new wchar_t[title.size() + 1];  // the song owns its title as new[] text
    std::wmemcpy(song->title, title.c_str(), title.size() + 1);
    song->artist = engine.createArtist(L"Dana", nullptr);
    song->setAlbum(engine.createAlbum(L"Harbor", song, nullptr));
    engine.songs.push_back(song);

    ASSERT_TRUE(renameFile(&engine, song, "%artist - %album - %name.%ext"));
    EXPECT_TRUE(fs::exists(folder + "/Dana - Harbor - Harbor Song.mp3"));
    EXPECT_FALSE(fs::exists(folder + "/take.mp3"));
    EXPECT_EQ(song->getFull(), std::wstring(folder.begin(), folder.end()) + L"/Dana - Harbor - Harbor Song.mp3");
    fs::remove_all(folder);
}
