#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "library/model/Engine.h"
#include "library/model/RemovalListener.h"
#include "server/ServerProgram.h"
#include "tests/support/LibraryBuilder.h"

namespace {

using Quillwater::Engine;

// What the lists that hold songs hear as the program lets go of its library.
struct Heard : Quillwater::RemovalListener {
    const Engine* library = nullptr;
    int freedBeforeLetGo = 0;
    int freedAfterLetGo = 0;
    bool letGo = false;
    void objectFreed(const void*) override { ++(letGo ? freedAfterLetGo : freedBeforeLetGo); }
    void libraryReplaced(Engine& old, Engine* fresh) override {
        // Only the end of service counts: no library takes its place.
        if (&old == library && fresh == nullptr) letGo = true;
    }
};

// Freed a song at a time, each song would be looked for in every list
// that holds songs (a large opened menu made the end take minutes); they
// are told once that the whole library goes, before anything is freed.
TEST(ProgramEnd, TheListsLetGoOfTheWholeLibraryBeforeItIsFreed) {
    auto engine = std::make_shared<Engine>(nullptr, false, false);
    for (int i = 0; i < 20; ++i) {
        qwtest::NewSong song;
        song.fileName = L"song" + std::to_wstring(i) + L".mp3";
        song.title = L"Song " + std::to_wstring(i);
        song.artist = L"Artist " + std::to_wstring(i % 4);
        qwtest::addSong(*engine, song);
    }
    Heard heard;
    heard.library = engine.get();
    Quillwater::addRemovalListener(&heard);

    ASSERT_TRUE(quietAfterClosingLibrary(std::move(engine), false));
    EXPECT_TRUE(heard.letGo);
    EXPECT_EQ(heard.freedBeforeLetGo, 0);
    // Then the library was freed: its songs, albums, artists and genres.
    EXPECT_GE(heard.freedAfterLetGo, 20);
}

}  // namespace
