// Playlist files: the same bytes as an M3U file and as an XSPF text, read
// against a small library.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/playlists/PlaylistFiles.h"

// Runs three readers over one input: the M3U file gives first its bare paths, then songs looked up
// with the library, and the XSPF import takes the bytes from memory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quillwater::Engine& library = fuzz::sampleLibrary();
    fuzz::clearScratch();
    const std::string path = fuzz::writeScratch("list.m3u", data, size);

    std::vector<std::wstring> paths;
    // Neither the return value nor the paths are checked, so an empty list passes too.
    Quillwater::loadPlaylist(fuzz::wide(path).c_str(), paths);

    std::vector<Quillwater::Song*> songs;
    Quillwater::getPlaylist(&library, fuzz::wide(path), songs);
    for (Quillwater::Song* song : songs) FUZZ_CHECK(song != nullptr, "an M3U playlist gave a null song");

    std::unique_ptr<Quillwater::PlaylistImporter> imported(
        Quillwater::importPlaylist(&library, std::string(reinterpret_cast<const char*>(data), size)));
    // Text that is no playlist must still give an importer, perhaps without songs; the loop below
    // dereferences it.
    FUZZ_CHECK(imported != nullptr, "an XSPF import gave nothing");
    for (Quillwater::Song* song : imported->songs) FUZZ_CHECK(song != nullptr, "an XSPF import gave a null song");
    return 0;
}
