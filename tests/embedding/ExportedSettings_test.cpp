// The settings, hooks and plain-name text conversions that the shared library
// offers a program embedding it. This program links libmixerengine.so alone:
// each global is reached by its name in the library, starts at its documented
// value, and what the program writes into it is what the library's code reads.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/AutoFixLog.h"
#include "devices/DeviceRegistry.h"
#include "devices/disk/DiskThunk.h"
#include "devices/graph/GraphAnimation.h"
#include "devices/itunes/ITunesImport.h"
#include "devices/peers/Peers.h"
#include "expression/PowerWordSettings.h"
#include "foundation/ConvertUTF.h"
#include "foundation/DataStream.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "http/APIImplementation.h"
#include "http/ApiPlayer.h"
#include "library/cache/LibraryCache.h"
#include "library/lyrics/LyricStatistics.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/AddMusic.h"
#include "library/scan/Duplicates.h"
#include "library/scan/FileFormat.h"
#include "library/scan/StoreData.h"
#include "media/TiVo.h"
#include "services/AnalysisProgram.h"
#include "services/AudioScrobbler.h"
#include "services/CatalogueLookup.h"
#include "services/LookupBatches.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "services/Scheduler.h"
#include "services/SlimServer.h"
#include "services/Trends.h"
#include "tags/id3/ID3Reader.h"
#include "tags/id3/Id3Settings.h"
#include "tags/mpeg/MpegScan.h"

using namespace Quillwater;
namespace fs = std::filesystem;

namespace {

// ---- every value shown as text, so one table holds all the types ----

std::string show(bool value) { return value ? "true" : "false"; }
std::string show(int value) { return std::to_string(value); }
// "%g" keeps up to six significant digits and drops trailing zeros, so 50.0 shows as "50", 2.5 as
// "2.5" and 0.25 as "0.25". The load values in the table have to be written in that form: "50.0"
// would not match.
std::string show(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}
// The quotes keep an empty text visible: it shows as two quote characters, which is how the table
// writes an empty default. They also keep a text that reads null apart from a null pointer, which
// shows without quotes.
std::string show(const std::string& value) { return "\"" + value + "\""; }
// Each wide character is cut down to one narrow one, with no encoding step. That is enough for the
// plain ASCII values in the table; a character that does not fit a char would come out as
// something else.
std::string show(const std::wstring& value) { return show(std::string(value.begin(), value.end())); }
std::string show(const wchar_t* value) { return value == nullptr ? "null" : show(std::wstring(value)); }
// Loads the atomic and hands the plain value to the overload for its type, so an atomic setting
// reads the same as a plain one and its row in the table needs no special form.
template <typename T>
std::string show(const std::atomic<T>& value) {
    return show(value.load());
}
// Tells only whether a hook is there, not which function it holds. Two different functions both
// show as "set", so comparing these texts proves that a hook went from null to something and back,
// and no more.
template <typename Result, typename... Arguments>
std::string show(Result (*hook)(Arguments...)) {
    return hook == nullptr ? "null" : "set";
}

// Stands in the table as a non-null value for the hooks that take a narrow path;
// acceptAnythingWide does the same for those that take a wide one. The signatures must match the
// hook variables exactly, or the assignment in change() does not compile.
bool acceptAnything(SongObj*, const char*, int) { return true; }
bool acceptAnythingWide(SongObj*, const wchar_t*, int) { return true; }

// One exported global: its address in this program, its value as text, and a
// way to give it another value and to put the first one back.
struct Global {
    // The bare name, without namespace or parameters. It must equal a key of offeredNames(), which
    // strips the library's symbols down to the same form.
    std::string name;
    const void* address;
    std::function<std::string()> read;
    // Has to run before restore(), since it is what stores the first value. A restore() without it
    // would write back an empty slot: zero, null or an empty text. Running it twice in a row would
    // store the changed value as the first one.
    std::function<void()> change;
    std::function<void()> restore;
    std::string atLoad;   // the documented value; "<host>" is any host name
    std::string changed;  // what change() leaves
};

// Builds a row for a variable of any type that show() accepts. Variable and Value are separate
// because they may differ: an atomic can't be copied into a slot, but its plain value can. The
// variable is captured by reference, so it must outlive the row, as a global does.
template <typename Variable, typename Value>
Global global(const char* name, Variable& variable, const std::string& atLoad, Value other) {
    // Both closures, and any copies of them, share this one slot. If each held its own by value,
    // restore() would never see what change() stored.
    auto saved = std::make_shared<Value>();
    return Global{name,
                  &variable,
                  [&variable] { return show(variable); },
                  [&variable, saved, other] {
                      *saved = variable;
                      variable = other;
                  },
                  [&variable, saved] { variable = *saved; },
                  atLoad,
                  show(Value(other))};
}

// wchar_t* logFile owns a new[] copy; it gets one of ours and its own back.
Global logFileGlobal() {
    // Keeps the pointer itself and not a copy of the text, so that the very block the library
    // allocated goes back into logFile and its ownership is unchanged.
    static wchar_t* saved = nullptr;
    // Static, so the pointer in logFile stays valid after this function returns. It was not made
    // by new[], so a delete[] on it would be undefined behaviour: restore() has to come before
    // anything frees or replaces logFile.
    static wchar_t ours[] = L"/tmp/embedding-log.txt";
    return Global{"logFile",
                  &logFile,
                  [] { return show(logFile); },
                  [] {
                      saved = logFile;
                      logFile = ours;
                  },
                  [] { logFile = saved; },
                  "null",
                  show(static_cast<const wchar_t*>(ours))};
}

// Builds new rows on each call, always in the same order; the values taken at load are matched to
// them by position. To add a setting, add one row with its name, its load value as show() prints
// it, and another value. That other value must differ from the load value, or a write that had no
// effect would pass unnoticed.
std::vector<Global> exportedGlobals() {
    return {
        // Logging and streams.
        global("fixUTFBug", fixUTFBug, "false", true),
        global("logex", logex, "false", true),
        global("logging", logging, "true", false),
        logFileGlobal(),
        global("logLocks", logLocks, "false", true),
        global("lockState", lockState, "0", 7),
        global("noPopups", noPopups, "false", true),
        global("debug", debug, "false", true),
        // Library model, scans and playlists.
        global("showInArtistList", showInArtistList, "1", -1),
        global("FingerprintThreshold", FingerprintThreshold, "50", 20.0),
        global("DuplicateThreshold", DuplicateThreshold, "1", 0.5),
        global("showAverageBitrate", showAverageBitrate, "false", true),
        global("allTracksAreReadonly", allTracksAreReadonly, "false", true),
        global("aacTracksAreReadonly", aacTracksAreReadonly, "false", true),
        global("fastLoad", fastLoad, "false", true),
        global("readArchivedData", readArchivedData, "true", false),
        global("allowDeleteDuringRefresh", allowDeleteDuringRefresh, "true", false),
        global("addPlaylistsOnScan", addPlaylistsOnScan, "false", true),
        global("confirmPlaylistsOnScan", confirmPlaylistsOnScan, "false", true),
        global("loadXSPF", loadXSPF, "false", true),
        global("logexRefresh", logexRefresh, "false", true),
        global("show_QuickTime_message", show_QuickTime_message, "true", false),
        global("preserveTimestampOnModify", preserveTimestampOnModify, "false", true),
        global("maxPlaylistHistory", maxPlaylistHistory, "10", 3),
        global("extm3u_pattern", extm3u_pattern, "\"\"", std::string("%artist - %name")),
        global("skipNumbers", skipNumbers, "1", 0),
        global("_loadMP3", _loadMP3, "null", &acceptAnything),
        global("_loadWave", _loadWave, "null", &acceptAnything),
        global("_loadOgg", _loadOgg, "null", &acceptAnythingWide),
        global("_loadFLAC", _loadFLAC, "null", &acceptAnythingWide),
        // Expressions and tags.
        global("acousticPowerWords", acousticPowerWords, "false", true),
        global("readTags", readTags, "true", false),
        global("use23Tags", use23Tags, "true", false),
        global("createNewV2Header", createNewV2Header, "true", false),
        global("printInfo", printInfo, "false", true),
        global("maxUnicodeId", maxUnicodeId, "10", 8),
        global("id3cleanup", id3cleanup, "false", true),
        global("id3cleanup_removeqw", id3cleanup_removeqw, "false", true),
        global("scanVBR", scanVBR, "false", true),
        // Workers and the scheduler.
        global("numThreads", numThreads, "1", 4),
        global("MaxNameLookups", MaxNameLookups, "10", 25),
        global("MaxFPLookups", MaxFPLookups, "10", 25),
        global("MaxArtistLookups", MaxArtistLookups, "10", 25),
        global("MaxGenreLookups", MaxGenreLookups, "10", 25),
        global("doAnalysis", doAnalysis, "true", false),
        global("doNameLookups", doNameLookups, "true", false),
        global("doArtistLookups", doArtistLookups, "true", false),
        global("doGenreLookups", doGenreLookups, "false", true),
        global("requirePUIDs", requirePUIDs, "false", true),
        global("useSHA1", useSHA1, "true", false),
        global("useServer", useServer, "true", false),
        global("storeRelated", storeRelated, "false", true),
        global("autoburn_mode", autoburn_mode, "0", 1),
        global("secondsPerLookup", secondsPerLookup, "5", 2.5),
        global("secondsPerFP", secondsPerFP, "5", 2.5),
        global("secondsPerAnalysisSecond", secondsPerAnalysisSecond, "1", 0.25),
        global("analysisTimeoutMultiplier", analysisTimeoutMultiplier, "3", 6.0),
        global("updateTrends", updateTrends, "false", true),
        global("passQTMP3", passQTMP3, "false", true),
        // The network: proxy, lookup service and the other services.
        global("useProxy", useProxy, "false", true),
        global("proxyHost", proxyHost, "\"\"", std::wstring(L"proxy.example")),
        global("proxyPort", proxyPort, "80", 3128),
        global("realProxy", realProxy, "false", true),
        global("authorizeProxy", authorizeProxy, "false", true),
        global("proxyUser", proxyUser, "\"\"", std::wstring(L"someone")),
        global("proxyPass", proxyPass, "\"\"", std::wstring(L"secret")),
        global("logConnection", logConnection, "false", true),
        global("serviceHost", serviceHost, "<host>", std::string("127.0.0.1")),
        global("servicePort", servicePort, "10001", 10002),
        global("autoProxy", autoProxy, "true", false),
        global("audioScrobblerUser", audioScrobblerUser, "\"\"", std::string("listener")),
        global("kbxHost", kbxHost, "<host>", std::string("127.0.0.1")),
        global("kbxPort", kbxPort, "443", 8443),
        global("kbxClientId", kbxClientId, "\"40629175306284917530628491753062\"", std::string("1")),
        global("useCLI", useCLI, "true", false),
        global("cliPort", cliPort, "9090", 9091),
        global("slimServerPort", slimServerPort, "9000", 9001),
        global("slimServerAppend", slimServerAppend, "false", true),
        global("debugCLI", debugCLI, "false", true),
        // Devices and maintenance.
        global("devicesFolder", devicesFolder, "\"\"", std::wstring(L"/tmp/devices")),
        global("detect_ipods", detect_ipods, "true", false),
        global("localPeerName", localPeerName, "\"\"", std::string("den")),
        global("autofixUndoLog", autofixUndoLog, "\"\"", std::wstring(L"/tmp/undo.log")),
        global("fast_iTunesImport", fast_iTunesImport, "false", true),
        global("maxFrames", maxFrames, "50", 10),
        // The HTTP API and the media services.
        global("allowRemoteAccess", allowRemoteAccess, "false", true),
        global("allowAPIControl", allowAPIControl, "false", true),
        global("allowP2P", allowP2P, "false", true),
        global("usePlayer", usePlayer, "true", false),
        global("logTiVoStats", logTiVoStats, "false", true),
    };
}

// Read before any test runs, so the order of the tests does not matter.
const std::vector<std::string> valuesAtLoad = [] {
    // Runs while this program's static objects are being built. The initialisers of a shared
    // library it links to have run by then, so texts such as serviceHost already hold their
    // values. Building the rows and reading them writes to none of the globals.
    std::vector<std::string> values;
    for (const Global& g : exportedGlobals()) values.push_back(g.read());
    return values;
}();

// The library as loaded into this process (not this program's own symbols).
void* library() {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, and null
    // otherwise, so this can't bring in a second library by accident. The result is kept for the
    // whole run, null included, and the handle is never closed.
    static void* handle = dlopen("libmixerengine.so", RTLD_NOW | RTLD_NOLOAD);
    return handle;
}

// Bytes of a file, from an offset on.
std::string readPart(std::ifstream& in, uint64_t offset, uint64_t count) {
    // A short read fails the stream and yields an empty text, not one padded with zeros. The
    // failure stays on the stream, so later calls on it come back empty too. Callers compare the
    // size with what they asked for, which tells a failure from a request for nothing.
    std::string bytes(count, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return in ? bytes : std::string();
}

// The variables and functions the library file offers: each defined dynamic
// symbol's name, demangled and without its namespace, to its linker name.
std::map<std::string, std::string> offeredNames() {
    Dl_info where{};
    // The address of a known function leads to the path of the file it was loaded from.
    // ConvertUTF8toUTF16 serves because its linker name is its plain name. Here, as at each later
    // read that falls short, the answer is an empty map, which the calling test refuses.
    if (dladdr(dlsym(library(), "ConvertUTF8toUTF16"), &where) == 0) return {};
    std::ifstream in(where.dli_fname, std::ios::binary);
    Elf64_Ehdr header{};
    const std::string head = readPart(in, 0, sizeof header);
    if (head.size() != sizeof header) return {};
    // The bytes are copied into a real header object because a text buffer promises neither the
    // alignment nor the type that reading them through a cast pointer would need. The section and
    // symbol tables below are handled the same way.
    std::memcpy(&header, head.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    const std::string table = readPart(in, header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    if (table.size() != sections.size() * sizeof(Elf64_Shdr)) return {};
    std::memcpy(sections.data(), table.data(), table.size());
    std::map<std::string, std::string> names;
    for (const Elf64_Shdr& section : sections) {
        // The dynamic symbol table is the one the loader resolves names against, and it remains in
        // a stripped library. The ordinary symbol table may be gone, and it also lists local names
        // that no other program can reach.
        if (section.sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section that holds its names. at()
        // throws on an index outside the section table instead of reading past it.
        const Elf64_Shdr& stringSection = sections.at(section.sh_link);
        const std::string strings = readPart(in, stringSection.sh_offset, stringSection.sh_size);
        std::vector<Elf64_Sym> symbols(section.sh_size / sizeof(Elf64_Sym));
        const std::string entries = readPart(in, section.sh_offset, symbols.size() * sizeof(Elf64_Sym));
        if (strings.empty() || entries.size() != symbols.size() * sizeof(Elf64_Sym)) return {};
        std::memcpy(symbols.data(), entries.data(), entries.size());
        for (const Elf64_Sym& symbol : symbols) {
            // An undefined entry is something the library takes from elsewhere, not something it
            // offers. The second test keeps the offset inside the string table before it is used
            // to form a pointer.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.size()) continue;
            const std::string linkerName = strings.c_str() + symbol.st_name;
            int status = 0;
            // Returns a block from malloc, which is why free() and not delete releases it. A plain
            // C name such as ConvertUTF8toUTF16 is not a mangled one: status is then not 0, the
            // result is null, and the linker name is kept as it is.
            char* readable = abi::__cxa_demangle(linkerName.c_str(), nullptr, nullptr, &status);
            std::string name = status == 0 ? readable : linkerName;
            std::free(readable);
            // Takes out the first occurrence of each, so "Quillwater::kbxHost[abi:cxx11]" would
            // become "kbxHost". The tag is what the compiler adds to names whose type involves the
            // newer std::string. Functions keep their parameter list, so a variable's bare name
            // does not collide with theirs.
            for (const std::string& noise : {std::string("Quillwater::"), std::string("[abi:cxx11]")})
                if (size_t at = name.find(noise); at != std::string::npos) name.erase(at, noise.size());
            names[name] = linkerName;
        }
    }
    return names;
}

}  // namespace

TEST(ExportedSettings, EachStartsAtItsDocumentedValue) {
    const std::vector<Global> globals = exportedGlobals();
    // The loop indexes both lists with one counter, so a difference in length has to stop the test
    // before it starts.
    ASSERT_EQ(globals.size(), valuesAtLoad.size());
    for (size_t i = 0; i < globals.size(); ++i) {
        // A host name depends on the build, so only its presence is checked. The shown text
        // includes its two quotes: an empty host has size 2 and fails, while any single character
        // makes it 3.
        if (globals[i].atLoad == "<host>")
            EXPECT_GT(valuesAtLoad[i].size(), 2u) << globals[i].name << " names no host";
        else
            EXPECT_EQ(valuesAtLoad[i], globals[i].atLoad) << globals[i].name;
    }
}

TEST(ExportedSettings, EachIsTheLibrarysOwnVariableUnderItsName) {
    ASSERT_NE(library(), nullptr) << dlerror();
    const std::map<std::string, std::string> offered = offeredNames();
    ASSERT_FALSE(offered.empty());
    for (Global& g : exportedGlobals()) {
        SCOPED_TRACE(g.name);
        const auto name = offered.find(g.name);
        // Stops the test before this global has been touched. From change() on only EXPECT is
        // used, which carries on after a failure, so restore() is still reached and later tests
        // find the first value again.
        ASSERT_NE(name, offered.end()) << "the library does not offer it";
        // Found by that name in the process, it is the variable this program
        // uses (which may be the program's copy that the library uses too).
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name->second.c_str()), g.address) << name->second;

        const std::string before = g.read();
        g.change();
        EXPECT_EQ(g.read(), g.changed);
        g.restore();
        EXPECT_EQ(g.read(), before);
    }
}

namespace {

// A short stereo MP3 with an ID3v2 title, made by sox and lame.
class Mp3File : public ::testing::Test {
protected:
    // The process id keeps two runs at the same time out of each other's folder. Tests within one
    // run share the path, so each relies on TearDown having removed it. If the command fails, the
    // fatal assertion keeps the test body from running, but TearDown still cleans up.
    void SetUp() override {
        folder = fs::temp_directory_path() / ("qw-exported-" + std::to_string(getpid()));
        fs::create_directories(folder);
        mp3 = folder / "tone.mp3";
        const std::string wav = (folder / "tone.wav").string();
        // Makes three seconds of a 440 Hz tone at a constant 128 kbit/s. The constant rate is what
        // lets the excerpt test turn milliseconds into byte offsets; with a variable rate its
        // figures would not hold. The three seconds leave audio after an excerpt that runs from
        // second 1 to second 2.
        const std::string command = "sox -q -n -r 44100 -c 2 '" + wav + "' synth 3 sine 440 && lame --quiet -b 128 " +
                                    "--add-id3v2 --tt 'Excerpt Tone' '" + wav + "' '" + mp3.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void TearDown() override { fs::remove_all(folder); }

    // A file that can't be opened gives an empty text and no error, so callers check the size
    // before they index into the result.
    static std::string bytesOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
    fs::path mp3;
};

}  // namespace

TEST_F(Mp3File, TheReaderFollowsReadTagsSetByTheProgram) {
    {
        ID3Reader reader(mp3.wstring(), false);
        EXPECT_EQ(reader.getName(), L"Excerpt Tone");
        // The title's slot, read by number.
        EXPECT_EQ(reader.getValue(0), L"Excerpt Tone");
    }
    // The flag belongs to the whole process, so it must be true again before the next test. The
    // checks up to that point are EXPECT, which do not leave the test early. A new reader is made
    // for this half, after the flag has changed.
    readTags = false;
    {
        ID3Reader reader(mp3.wstring(), false);
        EXPECT_EQ(reader.getName(), L"");
        EXPECT_EQ(reader.getBitRate(), 128000);  // the audio is still read
    }
    readTags = true;
}

TEST_F(Mp3File, AnExcerptKeepsTheTagAndEndsOnAWholeFrame) {
    // The fixture does not make the folder "sub", so saveSample has to create it for the size
    // checks below to pass.
    const fs::path excerpt = folder / "sub" / "excerpt.mp3";
    {
        ID3Reader reader(mp3.wstring(), false);
        ASSERT_TRUE(reader.saveSample(excerpt.wstring(), 1000, 1000));
    }
    const std::string source = bytesOf(mp3);
    const std::string written = bytesOf(excerpt);
    ASSERT_GE(source.size(), 10u);
    ASSERT_EQ(source.compare(0, 3, "ID3"), 0);
    // An ID3v2 tag is a 10-byte header and a body whose length sits in bytes 6 to 9, seven bits in
    // each. Bytes 0, 0, 2, 1 would give (2 << 7) | 1 = 257, so the audio would begin at 267. The
    // mask comes before the widening because char may be signed.
    const size_t tagEnd = 10 + ((size_t(source[6] & 0x7f) << 21) | (size_t(source[7] & 0x7f) << 14) |
                                (size_t(source[8] & 0x7f) << 7) | size_t(source[9] & 0x7f));
    // 128 kbit/s stereo: 16 bytes per millisecond, so one second from 1 s on.
    const size_t start = tagEnd + 16000;
    ASSERT_GT(written.size(), tagEnd + 16000);
    // A frame here holds 1152 samples, which at 128 kbit/s and 44100 Hz is about 418 bytes. One
    // second is not a whole number of them, so the excerpt runs past 16000 bytes to finish its
    // last frame; 1024 leaves room for a little over two.
    EXPECT_LE(written.size(), tagEnd + 16000 + 1024);
    EXPECT_EQ(written.compare(0, tagEnd, source, 0, tagEnd), 0) << "the tag is copied first";
    const size_t audio = written.size() - tagEnd;
    EXPECT_EQ(written.compare(tagEnd, audio, source, start, audio), 0) << "then the audio from 1 s on";
    // What follows the excerpt in the source is the next frame's header.
    ASSERT_GT(source.size(), start + audio + 1);
    // A frame header starts with eleven set bits: all of the first byte and the top three of the
    // second, so 0xFB & 0xE0 gives 0xE0. Without the casts a signed char would be compared as -1.
    EXPECT_EQ(uint8_t(source[start + audio]), 0xFF);
    EXPECT_EQ(uint8_t(source[start + audio + 1]) & 0xE0, 0xE0);

    // Over a link to an older, longer file: the link stays, and the file it
    // names gets the excerpt whole and keeps its mode.
    const fs::path real = folder / "sub" / "real.mp3", link = folder / "sub" / "linked.mp3";
    // Twice as long as the excerpt, so that a write which failed to shorten the file would leave a
    // tail of x and show up in the comparison. The temporary stream closes at the end of this
    // statement, before the file is used again.
    std::ofstream(real) << std::string(written.size() * 2, 'x');
    // Owner read and write plus group read, 0640, differs from the 0644 that new files commonly
    // get, so a replacement that did not carry the mode over would be noticed.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, link);
    {
        ID3Reader reader(mp3.wstring(), false);
        ASSERT_TRUE(reader.saveSample(link.wstring(), 1000, 1000));
    }
    // Fails if the excerpt was renamed over the link itself, which would leave a regular file here
    // and the old content in real.mp3.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(bytesOf(real), written);
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Narrow text read across threads: the SlimServer's HTTP host is set and
// read through the library's two functions, the sixth SlimServer setting.
TEST(ExportedSettings, TheSlimServerHostIsTheProgramsToSet) {
    ASSERT_NE(library(), nullptr);
    // Linker names of two functions outside any namespace. The B5cxx11 tag and the __cxx11 part
    // belong to the newer std::string, so a library built with the older one would not offer these
    // names.
    EXPECT_NE(dlsym(library(), "_Z14slimServerHostB5cxx11v"), nullptr);
    EXPECT_NE(dlsym(library(), "_Z17setSlimServerHostNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"), nullptr);
    EXPECT_EQ(slimServerHost(), "localhost");
    setSlimServerHost("players.example");
    EXPECT_EQ(slimServerHost(), "players.example");
    // This setting is reached through functions and has no row in the table, so the test puts the
    // default back by hand.
    setSlimServerHost("localhost");
}

TEST(ExportedSettings, TheFileNameEncodingIsSetByName) {
    EXPECT_TRUE(setFileEncoding("ISO-8859-1"));
    EXPECT_FALSE(setFileEncoding("no-such-encoding"));
    // Comes last so that later tests run with UTF-8 file names and not with the ISO-8859-1 set
    // above.
    EXPECT_TRUE(setFileEncoding("UTF-8"));
}

// ---- the reference conversions under their plain C names ----

namespace {

// Both start pointers are passed by address: the function moves them forward as it works, and that
// is how the caller learns how far it got. The end pointers stay fixed.
template <typename From, typename To>
using Conversion = ConversionResult (*)(const From**, const From*, To**, To*, ConversionFlags);

template <typename From, typename To>
struct Converted {
    ConversionResult result;
    std::vector<To> output;
    // Counted in units of From, neither characters nor bytes: the greeting's last character counts
    // as four in UTF-8, two in UTF-16 and one in UTF-32.
    size_t consumed;
    bool operator==(const Converted&) const = default;
};

// Offers the conversion exactly `room` units of output, then measures how far it moved each
// pointer. The distance in the target becomes the size of the output and the distance in the
// source becomes `consumed`. For {'x', 0xDC00, 'y'} under strict rules both move by one, giving
// the output {'x'} and consumed 1.
template <typename From, typename To>
Converted<From, To> run(Conversion<From, To> convert, const std::vector<From>& input, size_t room,
                        ConversionFlags flags) {
    std::vector<To> output(room);
    const From* source = input.data();
    To* target = output.data();
    const ConversionResult result = convert(&source, input.data() + input.size(), &target, output.data() + room, flags);
    output.resize(static_cast<size_t>(target - output.data()));
    return {result, output, static_cast<size_t>(source - input.data())};
}

// The library's function found by its plain name, and the one this program
// links to; both must give the case's answer.
template <typename From, typename To>
void checkBothWays(const char* name, Conversion<From, To> linked, const std::vector<From>& input, size_t room,
                   ConversionFlags flags, const Converted<From, To>& expected) {
    SCOPED_TRACE(name);
    // dlsym returns an untyped address, so nothing checks that From and To suit the named
    // function; the caller has to give a matching pair. A failed assertion below leaves only this
    // helper, and the calling test goes on with its next case.
    auto found = reinterpret_cast<Conversion<From, To>>(dlsym(RTLD_DEFAULT, name));
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(reinterpret_cast<void*>(found), reinterpret_cast<void*>(linked));
    ASSERT_NE(library(), nullptr);
    EXPECT_NE(dlsym(library(), name), nullptr) << name;
    EXPECT_EQ(run(found, input, room, flags), expected);
    EXPECT_EQ(run(linked, input, room, flags), expected);
}

// Stops at the first zero byte and leaves the terminator out, so a case can't contain a zero
// character.
std::vector<UTF8> bytes(const char* text) {
    return std::vector<UTF8>(reinterpret_cast<const UTF8*>(text), reinterpret_cast<const UTF8*>(text) + strlen(text));
}

// "Grüße 😀": Latin-1 letters and a character beyond the 16-bit plane.
const char* greetingUtf8 = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
// The last two units are U+1F600 as a surrogate pair: less 0x10000 it is 0xF600, whose upper bits
// 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
const std::vector<UTF16> greetingUtf16 = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0xD83D, 0xDE00};
const std::vector<UTF32> greetingUtf32 = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0x1F600};

}  // namespace

TEST(PlainNameConversions, TextTravelsBetweenTheThreeForms) {
    // Twelve bytes, against eight UTF-16 and seven UTF-32 units. The literal is broken after \x9F
    // because the e that follows is a hex digit and would be read as part of the escape.
    const std::vector<UTF8> utf8 = bytes(greetingUtf8);
    checkBothWays<UTF8, UTF16>("ConvertUTF8toUTF16", ConvertUTF8toUTF16, utf8, 16, strictConversion,
                               {conversionOK, greetingUtf16, utf8.size()});
    checkBothWays<UTF16, UTF8>("ConvertUTF16toUTF8", ConvertUTF16toUTF8, greetingUtf16, 32, strictConversion,
                               {conversionOK, utf8, greetingUtf16.size()});
    checkBothWays<UTF8, UTF32>("ConvertUTF8toUTF32", ConvertUTF8toUTF32, utf8, 16, strictConversion,
                               {conversionOK, greetingUtf32, utf8.size()});
    checkBothWays<UTF32, UTF8>("ConvertUTF32toUTF8", ConvertUTF32toUTF8, greetingUtf32, 32, strictConversion,
                               {conversionOK, utf8, greetingUtf32.size()});
    checkBothWays<UTF32, UTF16>("ConvertUTF32toUTF16", ConvertUTF32toUTF16, greetingUtf32, 16, strictConversion,
                                {conversionOK, greetingUtf16, greetingUtf32.size()});
    checkBothWays<UTF16, UTF32>("ConvertUTF16toUTF32", ConvertUTF16toUTF32, greetingUtf16, 16, strictConversion,
                                {conversionOK, greetingUtf32, greetingUtf16.size()});
}

// In the refused cases the source pointer stays on the first unit of the bad sequence, not after
// it: "a\xE2\x82" reports 1 consumed and not 3. Likewise, when a surrogate pair does not fit,
// neither half is written and nothing is consumed, so a caller could go on from there with more
// room.
TEST(PlainNameConversions, BadInputIsRefusedWhereItStarts) {
    // An overlong "/" stops the conversion at its lead byte, lenient or not.
    for (ConversionFlags flags : {strictConversion, lenientConversion})
        checkBothWays<UTF8, UTF16>("ConvertUTF8toUTF16", ConvertUTF8toUTF16, bytes("ab\xC0\xAF"), 8, flags,
                                   {sourceIllegal, {'a', 'b'}, 2});
    // A sequence cut off by the end of the input.
    checkBothWays<UTF8, UTF32>("ConvertUTF8toUTF32", ConvertUTF8toUTF32, bytes("a\xE2\x82"), 8, strictConversion,
                               {sourceExhausted, {'a'}, 1});
    // A lone low surrogate: refused when strict, passed on when lenient.
    const std::vector<UTF16> lone = {'x', 0xDC00, 'y'};
    checkBothWays<UTF16, UTF32>("ConvertUTF16toUTF32", ConvertUTF16toUTF32, lone, 8, strictConversion,
                                {sourceIllegal, {'x'}, 1});
    checkBothWays<UTF16, UTF32>("ConvertUTF16toUTF32", ConvertUTF16toUTF32, lone, 8, lenientConversion,
                                {conversionOK, {'x', 0xDC00, 'y'}, 3});
    // No room for the second half of a pair.
    checkBothWays<UTF32, UTF16>("ConvertUTF32toUTF16", ConvertUTF32toUTF16, {0x1F600}, 1, lenientConversion,
                                {targetExhausted, {}, 0});
}

TEST(PlainNameConversions, LegalSequencesAreTold) {
    using Check = unsigned char (*)(const UTF8*, const UTF8*);
    auto found = reinterpret_cast<Check>(dlsym(RTLD_DEFAULT, "isLegalUTF8Sequence"));
    ASSERT_NE(found, nullptr);
    ASSERT_NE(dlsym(library(), "isLegalUTF8Sequence"), nullptr);
    struct Case {
        const char* text;
        size_t available;  // bytes before the end given
        bool legal;
    };
    // The refused values worked out: C0 AF would decode to 0x2F, a "/" that fits in one byte; ED
    // A0 80 to 0xD800, the first surrogate; F4 90 80 80 to 0x110000, one past the last code point.
    // E2 announces three bytes, so two available are too few.
    const Case cases[] = {
        {"A", 1, true},
        {"\xE2\x82\xAC", 3, true},      // the euro sign
        {"\xF0\x9F\x98\x80", 4, true},  // beyond the 16-bit plane
        {"\xE2\x82\xAC", 2, false},     // cut off by the end
        {"\xC0\xAF", 2, false},         // overlong
        {"\xED\xA0\x80", 3, false},     // a surrogate
        {"\xF4\x90\x80\x80", 4, false}, // above U+10FFFF
        {"\x80", 1, false},             // a lone continuation byte
    };
    for (const Case& c : cases) {
        const auto* text = reinterpret_cast<const UTF8*>(c.text);
        EXPECT_EQ(found(text, text + c.available) != 0, c.legal) << c.text;
        EXPECT_EQ(isLegalUTF8Sequence(text, text + c.available) != 0, c.legal) << c.text;
    }
}
