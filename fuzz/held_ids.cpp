// The file of UPnP object IDs held across restarts, read at start with a
// small library from any bytes: what it keeps holds only lines it was given,
// ends with its line feed, leaves nothing beside it, and is read again
// unchanged.
#include <set>
#include <string>
#include <vector>

#include "foundation/HomeDir.h"
#include "fuzz/FuzzSupport.h"
#include "library/model/Engine.h"
#include "media/HeldIds.h"
#include "media/MenuItems.h"

namespace {

// The lines ended by a line feed.
std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.insert(text.substr(begin, end - begin));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quillwater::Engine& library = fuzz::sampleLibrary();
    static const bool homeSet = (setHomeDir(fuzz::wide(fuzz::scratchFolder()).c_str()), true);
    (void)homeSet;
    fuzz::clearScratch();
    // "@MUSIC@" stands for the sample songs' folder, so seeds can name them.
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at; (at = text.find("@MUSIC@")) != std::string::npos;) text.replace(at, 7, fuzz::musicFolder());
    const std::string path = fuzz::writeScratch("upnpids.txt", text);

    readHeldIds(&library);
    const std::string kept = fuzz::readWhole(path);
    const std::set<std::string> given = linesOf(text);
    for (const std::string& line : linesOf(kept)) FUZZ_CHECK(given.count(line) != 0, "a line it was not given is kept");
    FUZZ_CHECK(kept == text || kept.empty() || kept.back() == '\n', "the file written anew ends inside a line");
    FUZZ_CHECK(fuzz::scratchNames() == std::vector<std::string>{"upnpids.txt"}, "something is left beside the file");
    readHeldIds(&library);
    FUZZ_CHECK(fuzz::readWhole(path) == kept, "what was kept is written anew again");
    return 0;
}
