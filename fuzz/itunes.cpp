// The iTunes library import into a library of songs whose files exist, new
// tracks allowed: any bytes are read without harm, the songs' play counts
// and last-played dates only grow, and the songs added are counted.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "devices/itunes/ITunesImport.h"
#include "devices/itunes/StaticImporter.h"
#include "fuzz/FuzzSupport.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<Quillwater::Engine> library = fuzz::sampleLibraryCopy();
    fuzz::clearScratch();
    // "@MUSIC@" stands for the sample songs' folder, so seeds can name them.
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at; (at = text.find("@MUSIC@")) != std::string::npos;) text.replace(at, 7, fuzz::musicFolder());
    const std::string path = fuzz::writeScratch("iTunes Music Library.xml", text);
    delete Quillwater::parseITunesTrack(text.data(), text.data() + text.size());

    std::map<std::wstring, std::pair<int, int>> before;
    for (Quillwater::Song* song : library->songs)
        before[song->getFull()] = {song->getIntField(Quillwater::SongCustomField::playCount),
                                   song->getIntField(Quillwater::SongCustomField::lastPlayed)};
    int added = 0, ratings = 0, playCounts = 0, playDates = 0;
    const int read = Quillwater::syncWithITunesDatabase(library.get(), fuzz::wide(path), true, added, ratings,
                                                        playCounts, playDates, nullptr);
    FUZZ_CHECK(read == 1, "a readable library file was not read");
    FUZZ_CHECK(added >= 0 && ratings >= 0 && playCounts >= 0 && playDates >= 0, "a counter went below 0");
    FUZZ_CHECK(library->songs.size() == before.size() + static_cast<size_t>(added), "the songs added were miscounted");
    for (Quillwater::Song* song : library->songs) {
        auto known = before.find(song->getFull());
        if (known == before.end()) continue;
        FUZZ_CHECK(song->getIntField(Quillwater::SongCustomField::playCount) >= known->second.first,
                   "an import lowered a play count");
        FUZZ_CHECK(song->getIntField(Quillwater::SongCustomField::lastPlayed) >= known->second.second,
                   "an import moved a last-played date back");
    }
    return 0;
}
