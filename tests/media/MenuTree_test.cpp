// The media menu tree: folder contents, entry identities, the current menu, and
// entries of removed library objects.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "foundation/HomeDir.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/distance/Calibration.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/model/RemovalListener.h"
#include "library/scan/Refresher.h"
#include "media/MenuFolders.h"
#include "media/HeldIds.h"
#include "mix/MixEngine.h"
#include "media/MenuItems.h"
#include "library/filters/SongFilter.h"
#include "media/PlayerImplementation.h"
#include "media/StableNumbers.h"
#include "library/playlists/UserPlaylist.h"
#include "support/KillPoints.h"
#include "support/TestSupport.h"
#include "support/LogCapture.h"
#include "support/LongLines.h"
#include "tests/http/ApiLibrarySupport.h"

namespace {

using apitest::addSong;
using apitest::SongSpec;

std::vector<std::wstring> namesOf(const FolderItem& folder) {
    std::vector<std::wstring> names;
    for (PlayerItem* child : folder.children) names.push_back(child->getName());
    return names;
}

// A row of the held-ID file as the program writes it for the entry with
// this key in the folder of the row `above` (none at the top): its ID and
// check are those of its place, the path of keys down to it, for the
// `occurrence`-th entry there (a song listed twice in one folder).
struct HeldRow {
    long id = 0;
    std::string place;
    std::string line;  // without its line feed
};

HeldRow heldRow(const HeldRow* above, const std::string& key, int occurrence = 1) {
    HeldRow row;
    row.place = (above != nullptr ? above->place : "") + std::to_string(key.size()) + ":" + key;
    std::string text = "menu\n" + row.place;
    if (occurrence > 1) text += "\n" + std::to_string(occurrence);
    uint64_t check = 0;
    row.id = firstNumberOf(text, check);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(check));
    row.line = std::to_string(row.id) + " " + std::to_string(above != nullptr ? above->id : 0) + " " + hex + " ";
    for (char c : key) row.line += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    return row;
}

// The row of the UPnP tree's top.
HeldRow topRow() {
    return heldRow(nullptr, upnpRootKey);
}

// The row of the entry with a key of `head` and filler that makes its line
// `length` bytes long.
HeldRow heldRowOfLength(const HeldRow& above, const std::string& head, size_t length) {
    long long filler = 0;
    HeldRow row = heldRow(&above, head);
    // The ID's and the check's digits change with the key: a few tries.
    for (int tries = 0; row.line.size() != length && tries < 16; ++tries) {
        filler = std::max(0LL, filler + static_cast<long long>(length) - static_cast<long long>(row.line.size()));
        row = heldRow(&above, head + std::string(static_cast<size_t>(filler), 'x'));
    }
    return row;
}

// The line with one of its fields (0: ID, 1: the ID above, 2: check, 3:
// key) given another value.
std::string withField(const std::string& line, int field, const std::string& value) {
    size_t from = 0;
    for (int k = 0; k < field; ++k) from = line.find(' ', from) + 1;
    // The key, last, may hold blanks.
    const size_t end = field == 3 ? std::string::npos : line.find(' ', from);
    return line.substr(0, from) + value + (end == std::string::npos ? "" : line.substr(end));
}

// How much the process's peak of memory grows, in kilobytes, while the
// held IDs are read.
// AddressSanitizer's allocator keeps redzones and a quarantine of freed
// blocks: what a reading holds at its peak counts about twice there.
#if defined(__SANITIZE_ADDRESS__)
constexpr long allocatorFactor = 2;
// Its quarantine would otherwise hold up to 256 MB of blocks a reading freed
// long ago, which no bound on what the reading keeps could tell apart.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#else
constexpr long allocatorFactor = 1;
#endif

long peakGrowthOfReadingHeldIds() {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    readHeldIds(nullptr);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    return after.ru_maxrss - before.ru_maxrss;
}

struct MenuTree : ::testing::Test {
    // Enough songs with their values for the instant mix to pick from.
    void addMixableSongs() {
        for (int i = 0; i < 20; ++i)
            addSong(engine, {L"/m", std::to_wstring(i) + L".mp3", L"T" + std::to_wstring(i), L"Band", L"Loud", L"Rock",
                             1, 40 + i});
        Quillwater::calibrate(engine);
    }

    apitest::ClientListener listener;
    Quillwater::Engine engine{&listener, false, false};
};

// What names an album for good: the same whichever of its songs came first
// or went (as long as one of its first folder stays), and never the same for
// two albums the library keeps apart. A playlist kept in the library alone is
// told from a later one of the same name.
TEST(ObjectIdentity, AlbumsAndPlaylistsKeepTheirsAndNeverShareOne) {
    struct Disc {
        const wchar_t *folder, *file, *artist, *album;
        int track;
    };
    const Disc twoDiscs[] = {{L"/m/Twin/CD1", L"1.mp3", L"Ann", L"Twin", 1}, {L"/m/Twin/CD2", L"1.mp3", L"Ann", L"Twin", 1},
                             {L"/m/Twin/CD1", L"2.mp3", L"Ann", L"Twin", 2}, {L"/m/Twin/CD2", L"2.mp3", L"Ann", L"Twin", 2}};
    const Disc twoArtists[] = {{L"/m/A/Hits", L"1.mp3", L"Ann", L"Greatest Hits", 1},
                               {L"/m/B/Hits", L"1.mp3", L"Bo", L"Greatest Hits", 1},
                               {L"/m/A/Hits", L"2.mp3", L"Ann", L"Greatest Hits", 2}};
    // The identities of the library's albums, by their songs' paths.
    auto identities = [](const std::vector<Disc>& discs, bool byFolder) {
        apitest::ClientListener listener;
        Quillwater::Engine engine{&listener, false, false};
        engine.setRestrictAlbumsToDirectories(byFolder);
        for (const Disc& disc : discs)
            addSong(engine, {disc.folder, disc.file, disc.file, disc.artist, disc.album, L"Rock", disc.track});
        std::map<std::wstring, std::string> byPath;
        for (Quillwater::Song* song : engine.songs) byPath[song->getFull()] = identityOf(*song->album);
        return byPath;
    };
    for (bool byFolder : {false, true}) {
        for (const auto& discs : {std::vector<Disc>(std::begin(twoDiscs), std::end(twoDiscs)),
                                  std::vector<Disc>(std::begin(twoArtists), std::end(twoArtists))}) {
            auto first = identities(discs, byFolder);
            // The same songs come in the other order, or one of them is gone.
            auto reversed = identities(std::vector<Disc>(discs.rbegin(), discs.rend()), byFolder);
            auto fewer = identities(std::vector<Disc>(discs.begin() + 1, discs.end()), byFolder);
            EXPECT_EQ(reversed, first) << byFolder;
            for (const auto& [path, identity] : fewer) EXPECT_EQ(identity, first[path]) << byFolder;
            // Songs of one album share its identity; two albums never do.
            std::set<std::string> albums;
            for (const auto& [path, identity] : first) albums.insert(identity);
            const bool apart = byFolder;  // one album of a name, unless bound to folders
            EXPECT_EQ(albums.size(), apart ? 2u : 1u) << byFolder;
        }
    }
    Quillwater::UserPlaylist made, madeLater;
    made.setName(L"Evening");
    madeLater.setName(L"Evening");
    made.dateAdded = 1000;
    madeLater.dateAdded = 2000;
    EXPECT_NE(identityOf(made), identityOf(madeLater));
}

// The file of IDs held across restarts is written anew at start without
// what can name nothing in the library: lines of objects it no longer holds
// and of the places below them, lines whose way up never reaches the top,
// lines whose ID or check is not their place's (junk, or a row moved under
// another), lines given twice, unreadable or cut short. A library without
// songs (one that could not be read) judges no object. A file with nothing
// to leave out is not written again.
TEST_F(MenuTree, HeldIdsAreWrittenAnewWithoutWhatNamesNothing) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band"});
    addSong(engine, {L"/m", L"a\\b\nc.mp3", L"Odd", L"Band"});
    Quillwater::Engine empty{&listener, false, false};
    const HeldRow top = topRow();
    const HeldRow band = heldRow(&top, "artist\nBand");
    const HeldRow mix = heldRow(&band, "folder\nMix");
    const HeldRow one = heldRow(&mix, "song\n/m/1.mp3");
    const HeldRow gone = heldRow(&mix, "song\n/m/gone.mp3");
    const HeldRow nobody = heldRow(&top, "artist\nNobody");
    const std::string t = std::to_string(top.id);
    // The form without the key: its place cannot be told, nor those below it.
    const std::string unkeyed = std::to_string(heldRow(&top, "folder\nOld").id) + " " + t + " 13";
    const std::string unkeyedId = unkeyed.substr(0, unkeyed.find(' '));
    struct Line {
        std::string text;
        bool keptWithSongs, keptWithout;
    } const lines[] = {
        {top.line, true, true},
        {band.line, true, true},
        {mix.line, true, true},
        {one.line, true, true},
        {gone.line, false, true},
        {heldRow(&gone, "folder\nMix").line, false, true},
        {nobody.line, false, true},
        {heldRow(&nobody, "folder\nMix").line, false, true},
        {"9 99 12 folder\\nLost", false, false},
        {one.line, false, false},
        {unkeyed, true, true},
        {"17 " + unkeyedId + " 20 folder\\nBelow", true, true},
        {"11 12 14 folder\\nA", false, false},
        {"12 11 15 folder\\nB", false, false},
        {heldRow(&mix, "song\n/m/a\\b\nc.mp3").line, true, true},
        {withField(heldRow(&top, "folder\\q").line, 3, "folder\\q"), false, false},
        // The song listed twice in the folder; a third entry where no second was given.
        {heldRow(&mix, "song\n/m/1.mp3", 2).line, true, true},
        {heldRow(&band, "folder\nMix", 3).line, false, false},
        // Junk hanging from true rows: a check or an ID not the place's, a
        // true row moved under another.
        {withField(heldRow(&top, "artist\nJunk").line, 2, "1"), false, false},
        {withField(heldRow(&band, "folder\nJunk").line, 0, "18"), false, false},
        {withField(heldRow(&band, "folder\nMix").line, 1, std::to_string(nobody.id)), false, false},
        {withField(one.line, 3, "song\\n/m/a\\\\b\\nc.mp3"), false, false},
        // At the top: only the tops the menus make, under their own keys.
        {"15 0 18 folder\\nArtists", false, false},
        {t + "0 0 19", false, false},
        {"16 0 1a song\\n/m/1.mp3", false, false},
    };
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    for (bool withSongs : {true, false}) {
        std::string text, kept;
        for (const Line& line : lines) {
            text += line.text + "\n";
            if (withSongs ? line.keptWithSongs : line.keptWithout) kept += line.text + "\n";
        }
        // Cut short inside its key, a line would name another object.
        qwtest::writeFile(path, text + one.line.substr(0, one.line.size() - 3));
        readHeldIds(withSongs ? &engine : &empty);
        EXPECT_EQ(qwtest::readText(path), kept) << withSongs;
        const ino_t written = qwtest::statOf(path).st_ino;
        readHeldIds(withSongs ? &engine : &empty);
        EXPECT_EQ(qwtest::statOf(path).st_ino, written) << withSongs;
        EXPECT_EQ(qwtest::readText(path), kept) << withSongs;
    }
}

// A row written before the row above it (an ID given again under another
// place, rewritten at the place of its first line) is kept all the same,
// after the rows it hangs from; a chain of rows each below the next, the
// file's order upside down, too.
TEST_F(MenuTree, HeldIdsWhoseRowAboveComesLaterAreKept) {
    const HeldRow top = topRow();
    const HeldRow b = heldRow(&top, "folder\nB");
    const HeldRow c = heldRow(&b, "folder\nC");
    const HeldRow d = heldRow(&c, "folder\nD");
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    qwtest::writeFile(path, d.line + "\n" + c.line + "\n" + b.line + "\n" + top.line + "\n");
    readHeldIds(nullptr);
    EXPECT_EQ(qwtest::readText(path), top.line + "\n" + b.line + "\n" + c.line + "\n" + d.line + "\n");
}

// A chain of rows each written before the row above it, sixty deep, is
// read in one pass and written anew from the top down; a row whose row
// above never comes is dropped.
TEST_F(MenuTree, AChainWrittenDeepestFirstIsKeptWhole) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    std::vector<HeldRow> chain{topRow()};
    for (int depth = 1; depth <= 60; ++depth) chain.push_back(heldRow(&chain.back(), "folder\nF" + std::to_string(depth)));
    std::string backwards = "900 901 5 folder\\nOrphan\n";
    for (auto row = chain.rbegin(); row != chain.rend(); ++row) backwards += row->line + "\n";
    qwtest::writeFile(path, backwards);
    readHeldIds(nullptr);
    std::string forwards;
    for (const HeldRow& row : chain) forwards += row.line + "\n";
    EXPECT_EQ(qwtest::readText(path), forwards);
}

// A row is read whole at any length; one longer than any the program
// writes (a song's path or a name) is dropped whole, with the rows below
// it, and the rows after it are read as they stand.
TEST_F(MenuTree, HeldIdRowsAreReadWholeOrDroppedWhole) {
    const HeldRow top = topRow();
    const HeldRow beside = heldRow(&top, "folder\nBeside");
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    for (const size_t length : qwtest::longLineLengths) {
        SCOPED_TRACE(length);
        const HeldRow row = heldRowOfLength(top, "folder\n", length);
        ASSERT_EQ(row.line.size(), length);
        const std::string after = heldRow(&row, "folder\nAfter").line + "\n" + beside.line + "\n";
        qwtest::writeFile(path, top.line + "\n" + row.line + "\n" + after);
        readHeldIds(nullptr);
        const bool kept = length <= 64 * 1024;
        EXPECT_EQ(qwtest::readText(path),
                  kept ? top.line + "\n" + row.line + "\n" + after : top.line + "\n" + beside.line + "\n");
    }
}

// Only a regular file is read: a named pipe (whose open would wait for a
// writer for ever) and a device (read for ever) are said in the log and
// left as they are, and the IDs handed out meanwhile are not written there.
TEST_F(MenuTree, HeldIdsAreReadFromARegularFileAlone) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        mode_t kind;
        const char* told;
    };
    const Case cases[] = {
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, S_IFIFO,
         "a named pipe"},
        {"a link to a device", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         S_IFLNK, "a device"},
        {"a link to a named pipe",
         [](const std::string& path) {
             ASSERT_EQ(mkfifo((path + ".pipe").c_str(), 0600), 0);
             std::filesystem::create_symlink(path + ".pipe", path);
         },
         S_IFLNK, "a named pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qwtest::TempDir home;
        setHomeDir(qwtest::widen(home.path()).c_str());
        const std::string path = home.file("upnpids.txt");
        c.make(path);
        qwtest::LogCapture log;
        readHeldIds(nullptr);
        {
            LockOn hold(Quillwater::innerLock, 0, 0);
            permanentItem<FolderItem>(nullptr, L"Given beside a pipe")->getId();
        }
        keepHeldIdsGiven();
        keepHeldIds();
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.kind);
        EXPECT_NE(log.text().find(path + ": it is " + c.told + ", not a regular file"), std::string::npos)
            << log.text();
    }
}

// A reply waits for every ID it carries, also those another thread handed
// out first (a folder another client opened a moment before): once it may
// leave, they are on the disk.
TEST_F(MenuTree, AReplyWaitsForTheIdsOtherThreadsHandedOut) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    readHeldIds(nullptr);
    setHeldIdsRetryPause(std::chrono::milliseconds(0));
    long given = 0;
    std::thread first([&] {
        LockOn hold(Quillwater::innerLock, 0, 0);
        given = permanentItem<FolderItem>(nullptr, L"Opened by another client")->getId();
    });
    first.join();
    keepHeldIdsGiven();
    EXPECT_NE(("\n" + qwtest::readText(path)).find("\n" + std::to_string(given) + " 0 "), std::string::npos);
}

// A kill at any step of writing the file anew loses no held ID: the file
// is whole, as it was or as written anew, and the next start finishes the
// work and leaves nothing else behind.
TEST_F(MenuTree, AKillWhileHeldIdsAreWrittenAnewLosesNone) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band"});
    const HeldRow top = topRow();
    const HeldRow band = heldRow(&top, "artist\nBand");
    const HeldRow one = heldRow(&band, "song\n/m/1.mp3");
    const std::string kept = top.line + "\n" + band.line + "\n" + one.line + "\n";
    const std::string text = kept + heldRow(&band, "song\n/m/gone.mp3").line + "\n" + one.line + "\n";
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    auto start = [&] { readHeldIds(&engine); };
    qwtest::writeFile(path, text);
    const long steps = qwtest::stepsOf(start, 0);
    ASSERT_GE(steps, 2) << "written, synced and renamed";
    EXPECT_EQ(qwtest::readText(path), kept);
    int untouched = 0;
    for (long step = 1; step <= steps; ++step) {
        qwtest::writeFile(path, text);
        ASSERT_EQ(qwtest::stepsOf(start, step), -1) << step;
        const std::string left = qwtest::readText(path);
        EXPECT_TRUE(left == text || left == kept) << step << ": " << left;
        untouched += left == text;
        // The next start sets its home again, which sweeps what the kill left.
        setHomeDir(qwtest::widen(home.path()).c_str());
        start();
        EXPECT_EQ(qwtest::readText(path), kept) << step;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.path()))
            names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"upnpids.txt"}) << step;
    }
    EXPECT_GT(untouched, 0);
}

// IDs handed out while their lines cannot be written (a full disk) are kept
// and written by the next try, not dropped: after a restart they still name
// their places.
TEST_F(MenuTree, HeldIdsAWriteFailedForAreWrittenByTheNextTry) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    readHeldIds(nullptr);
    setHeldIdsRetryPause(std::chrono::milliseconds(0));
    std::filesystem::create_symlink("/dev/full", path);
    long first = 0, second = 0;
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        first = permanentItem<FolderItem>(nullptr, L"Held while the disk was full")->getId();
    }
    keepHeldIds();
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        second = permanentItem<FolderItem>(nullptr, L"Held after it")->getId();
    }
    std::filesystem::remove(path);
    qwtest::writeFile(path, "");
    keepHeldIds();
    const std::string text = qwtest::readText(path);
    // After a line feed: a line the failed write may have cut is ended first.
    for (long id : {first, second})
        EXPECT_NE(("\n" + text).find("\n" + std::to_string(id) + " 0 "), std::string::npos) << text;
    // Written once: the next try has nothing left to write.
    keepHeldIds();
    EXPECT_EQ(qwtest::readText(path), text);
}

// A held-ID file of any size is read a piece at a time: a long run of junk
// (no line feed for tens of megabytes, then lines of no form) costs no
// memory of its size, and the lines that name something are kept.
TEST_F(MenuTree, AHugeHeldIdFileOfJunkIsReadInBoundedMemory) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    const std::string kept = topRow().line + "\n";
    {
        std::ofstream out(path, std::ios::binary);
        out << kept;
        const std::string junk(1 << 20, 'x');
        for (int k = 0; k < 48; ++k) out << junk;
        out << "\n";
        for (int k = 0; k < 200000; ++k) out << "junk line " << k << "\n";
    }
    EXPECT_LT(peakGrowthOfReadingHeldIds(), allocatorFactor * 16L * 1024) << "kilobytes more at the peak";
    EXPECT_EQ(qwtest::readText(path), kept);
}

// A held-ID file of a million well-formed lines that name nothing (tops the
// menus never made, rows below IDs no line gives, rows hanging from the true
// top and the rows below it whose ID or check is not their place's) is read
// in memory of the rows that name something, not of the file, and written
// anew with those rows alone.
TEST_F(MenuTree, AMillionHeldIdLinesNamingNothingAreDroppedInBoundedMemory) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    const HeldRow top = topRow();
    const HeldRow artists = heldRow(&top, "folder\nArtists");
    const HeldRow band = heldRow(&artists, "artist\nBand");
    const std::string kept = top.line + "\n" + artists.line + "\n" + band.line + "\n";
    {
        std::ofstream out(path, std::ios::binary);
        out << kept;
        uint64_t state = 88;
        auto next = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<long>(state >> 12);
        };
        struct Junk {
            long above;  // 0: a number of no row
            const char* key;
        } const junk[] = {{0, " folder\\nArtists"}, {0, " song\\n/m/1.mp3"}, {0, ""},
                          {top.id, " folder\\nArtists"}, {top.id, " folder\\nJunk"}, {artists.id, " artist\\nBand"},
                          {band.id, " song\\n/m/1.mp3"}, {band.id, " folder\\nMix"}};
        for (int k = 0; k < 1000000; ++k) {
            const Junk& row = junk[k % std::size(junk)];
            const long above = row.above != 0 ? row.above : k % 3 == 0 ? 0 : next();
            out << 1000 + k << ' ' << above << ' ' << std::hex << next() << std::dec << row.key << '\n';
        }
    }
    ASSERT_GT(std::filesystem::file_size(path), 40u * 1000 * 1000);
    EXPECT_LT(peakGrowthOfReadingHeldIds(), allocatorFactor * 24L * 1024) << "kilobytes more at the peak";
    const std::string left = qwtest::readText(path);
    EXPECT_TRUE(left == kept) << left.size() << " bytes kept, not " << kept.size();
}

// Rows whose place cannot be told (written before keys were kept, and rows
// below them) cannot be told from junk: a bounded number of them is kept,
// the first ones, and every row told true besides.
TEST_F(MenuTree, HeldIdRowsWithoutAPlaceToTellAreKeptToABound) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    const std::string path = home.file("upnpids.txt");
    const HeldRow top = topRow();
    const std::string t = std::to_string(top.id);
    std::string text = top.line + "\n", told;
    constexpr int unkeyed = 400000;
    for (int k = 0; k < unkeyed; ++k) {
        text += std::to_string(1000 + k) + " " + t + " " + std::to_string(k) + "\n";
        if (k % 1000 == 0) {
            const HeldRow row = heldRow(&top, "folder\nTold " + std::to_string(k));
            text += row.line + "\n";
            told += row.line + "\n";
        }
    }
    qwtest::writeFile(path, text);
    readHeldIds(nullptr);
    const std::string kept = qwtest::readText(path);
    std::string keptTold;
    size_t keptUnkeyed = 0;
    for (size_t at = 0, end; (end = kept.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = kept.substr(at, end - at);
        if (line == top.line) continue;
        if (line.find("folder\\nTold ") != std::string::npos) {
            keptTold += line + "\n";
            continue;
        }
        // The first ones, in the file's order.
        ASSERT_EQ(line, std::to_string(1000 + keptUnkeyed) + " " + t + " " + std::to_string(keptUnkeyed));
        ++keptUnkeyed;
    }
    EXPECT_EQ(keptTold, told);
    EXPECT_GE(keptUnkeyed, 100000u);
    EXPECT_LT(keptUnkeyed, static_cast<size_t>(unkeyed));
}

TEST_F(MenuTree, SongEntryNameAndDuration) {
    Quillwater::Song* song = addSong(engine, {L"/m", L"a.xyz", L"Title", L"Band"});
    SongItem item(nullptr, song);
    EXPECT_EQ(item.getName(), L"Title / Band");
    EXPECT_EQ(item.getItemType(), songItemType);
    // No format claims the file.
    EXPECT_EQ(item.type, "mpeg");
    EXPECT_EQ(item.extension, "mp3");
    struct Case {
        int seconds;
        const char* text;
    } cases[] = {{0, "0:00:00"}, {59, "0:00:59"}, {3599, "0:59:59"}, {3725, "1:02:05"}};
    for (const Case& c : cases) {
        song->seconds = static_cast<int16_t>(c.seconds);
        EXPECT_EQ(item.getDuration(), c.text) << c.seconds;
    }
}

// A filter made for one mix (a TiVo filter mix, an expression of a
// request) is freed under the mix's shared hold of the engine lock: no menu
// entry shows it, and the menus let it go without asking for the lock alone.
TEST_F(MenuTree, AnObjectNoEntryShowsIsFreedUnderAReadersHoldWithoutAWord) {
    Quillwater::Song* song = addSong(engine, {L"/m", L"a.mp3", L"Title", L"Band"});
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        SongItem shown(nullptr, song);  // the menus watch what is freed from now on
    }
    qwtest::LogCapture log;
    {
        SharedLockOn reading(Quillwater::innerLock, 0);
        Quillwater::SongFilter madeForOneMix(Quillwater::SongFilter::tivoType);
    }
    EXPECT_EQ(log.text(), "");
}

TEST_F(MenuTree, ArtistShowsMixThenAlbumsAndReusesItsMixFolder) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band", L"Second"});
    addSong(engine, {L"/m", L"2.mp3", L"Two", L"Band", L"First"});
    engine.resetFilter();
    LockOn hold(Quillwater::innerLock, 0, 0);
    ArtistsItem artists(nullptr, L"Artists");
    artists.refresh(&engine);
    ASSERT_EQ(artists.size(), 1);
    auto* band = static_cast<FolderItem*>(artists.children[0]);
    band->refresh(&engine);
    EXPECT_EQ(namesOf(*band), (std::vector<std::wstring>{L"Mix", L"First by Band", L"Second by Band"}));
    PlayerItem* mix = band->children[0];
    EXPECT_EQ(mix->getItemType(), mixItemType);
    band->refresh(&engine);
    EXPECT_EQ(band->children[0], mix);
    EXPECT_EQ(band->size(), 3);
}

TEST_F(MenuTree, AlbumOfSeveralArtistsListsAllItsSongs) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"A", L"Mixed", L"Rock", 1});
    addSong(engine, {L"/m", L"2.mp3", L"Two", L"B", L"Mixed", L"Rock", 2});
    LockOn hold(Quillwater::innerLock, 0, 0);
    AlbumsItem albums(nullptr, L"Albums");
    albums.refresh(&engine);
    ASSERT_EQ(albums.size(), 1);
    auto* album = static_cast<FolderItem*>(albums.children[0]);
    EXPECT_EQ(album->getName(), L"Mixed");
    album->refresh(&engine);
    EXPECT_EQ(namesOf(*album), (std::vector<std::wstring>{L"Mix", L"One / A", L"Two / B"}));
}

TEST_F(MenuTree, GenreRestrictionLeavesOutAlbumsWithoutTheArtistInIt) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band", L"Loud", L"Rock"});
    addSong(engine, {L"/m", L"2.mp3", L"Two", L"Band", L"Quiet", L"Folk"});
    addSong(engine, {L"/m", L"3.mp3", L"Three", L"Other", L"Quiet", L"Rock"});
    engine.resetFilter();
    LockOn hold(Quillwater::innerLock, 0, 0);
    GenresItem genres(nullptr, L"Genres");
    genres.refresh(&engine);
    EXPECT_EQ(namesOf(genres), (std::vector<std::wstring>{L"Folk", L"Rock"}));
    auto* rock = static_cast<FolderItem*>(genres.children[1]);
    rock->refresh(&engine);
    EXPECT_EQ(namesOf(*rock), (std::vector<std::wstring>{L"Band", L"Other"}));
    auto* band = static_cast<FolderItem*>(rock->children[0]);
    band->refresh(&engine);
    EXPECT_EQ(namesOf(*band), (std::vector<std::wstring>{L"Mix", L"Loud by Band"}));
}

// Each folder lists entries of its own: the album's song entry leads back to
// the album, the Tracks entry to Tracks, and each keeps its identity.
TEST_F(MenuTree, EachFolderListsItsOwnEntriesAndKeepsThem) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band", L"Loud"});
    LockOn hold(Quillwater::innerLock, 0, 0);
    TracksItem tracks(nullptr, L"Tracks");
    tracks.refresh(&engine);
    AlbumsItem albums(nullptr, L"Albums");
    albums.refresh(&engine);
    auto* album = static_cast<FolderItem*>(albums.children[0]);
    album->refresh(&engine);
    PlayerItem* inAlbum = album->children[1];
    PlayerItem* inTracks = tracks.children[0];
    EXPECT_NE(inAlbum, inTracks);
    EXPECT_EQ(static_cast<SongItem*>(inAlbum)->song, static_cast<SongItem*>(inTracks)->song);
    EXPECT_EQ(inAlbum->parent, album);
    EXPECT_EQ(inTracks->parent, &tracks);
    tracks.refresh(&engine);
    album->refresh(&engine);
    EXPECT_EQ(tracks.children[0], inTracks);
    EXPECT_EQ(album->children[1], inAlbum);
    EXPECT_EQ(findItem(inTracks->getId()), inTracks);
    EXPECT_EQ(findItem(12345), nullptr);
}

// Whichever tree is opened first, an artist under a genre shows the genre's
// albums and leads back to the genre; under Artists it shows all its albums
// and leads back to Artists.
TEST_F(MenuTree, GenreRestrictionStaysWithThePathThatMadeIt) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band", L"Ballads", L"Folk"});
    addSong(engine, {L"/m", L"2.mp3", L"Two", L"Band", L"Circuits", L"Electronic"});
    engine.resetFilter();
    LockOn hold(Quillwater::innerLock, 0, 0);
    const std::vector<std::wstring> allAlbums{L"Mix", L"Ballads by Band", L"Circuits by Band"};
    const std::vector<std::wstring> folkAlbums{L"Mix", L"Ballads by Band"};
    for (bool genresFirst : {true, false}) {
        GenresItem genres(nullptr, L"Genres");
        ArtistsItem artists(nullptr, L"Artists");
        auto viaGenre = [&] {
            genres.refresh(&engine);
            EXPECT_EQ(namesOf(genres), (std::vector<std::wstring>{L"Electronic", L"Folk"}));
            auto* folk = static_cast<FolderItem*>(genres.children.at(1));
            folk->refresh(&engine);
            auto* band = static_cast<FolderItem*>(folk->children.at(0));
            band->refresh(&engine);
            EXPECT_EQ(band->parent, folk);
            return band;
        };
        auto viaArtists = [&] {
            artists.refresh(&engine);
            auto* band = static_cast<FolderItem*>(artists.children.at(0));
            band->refresh(&engine);
            EXPECT_EQ(band->parent, &artists);
            return band;
        };
        FolderItem* first = genresFirst ? viaGenre() : viaArtists();
        FolderItem* second = genresFirst ? viaArtists() : viaGenre();
        FolderItem* underGenre = genresFirst ? first : second;
        FolderItem* underArtists = genresFirst ? second : first;
        EXPECT_NE(underGenre, underArtists);
        EXPECT_EQ(namesOf(*underGenre), folkAlbums) << genresFirst;
        EXPECT_EQ(namesOf(*underArtists), allAlbums) << genresFirst;
        for (FolderItem* band : {underGenre, underArtists})
            for (PlayerItem* album : band->children) EXPECT_EQ(album->parent, band);
        // Opened again, each shows the very same entries.
        std::vector<PlayerItem*> before = underArtists->children;
        viaGenre();
        EXPECT_EQ(viaArtists()->children, before);
    }
}

// A library replaced whole: nothing of it stays listed or reachable, and the
// folders list the new library when next opened.
TEST_F(MenuTree, ReplacedLibraryLeavesNoEntryBehind) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band", L"Loud"});
    engine.resetFilter();
    LockOn hold(Quillwater::innerLock, 0, 0);
    ArtistsItem artists(nullptr, L"Artists");
    artists.refresh(&engine);
    auto* band = static_cast<FolderItem*>(artists.children.at(0));
    band->refresh(&engine);
    auto* album = static_cast<FolderItem*>(band->children.at(1));
    album->refresh(&engine);
    std::vector<long> ids{band->getId(), album->getId(), album->children.at(1)->getId()};
    setPlayerMenu(album);

    retireItemsOfLibrary(engine);
    EXPECT_EQ(artists.size(), 0);
    EXPECT_TRUE(playerMenu.empty());
    for (long id : ids) EXPECT_EQ(findItem(id), nullptr);
    EXPECT_TRUE(mdmap.empty());
    // The artist's new entry stands at the old one's place, under its ID.
    artists.refresh(&engine);
    ASSERT_EQ(artists.size(), 1);
    EXPECT_EQ(artists.children[0]->getId(), ids[0]);
    EXPECT_EQ(findItem(ids[0]), artists.children[0]);
}

// Libraries listed whole under Tracks, then replaced and freed, as reloads do.
void replaceLibraries(apitest::ClientListener& listener, int count) {
    TracksItem tracks(nullptr, L"Tracks");
    for (int n = 0; n < count; ++n) {
        auto library = std::make_unique<Quillwater::Engine>(&listener, false, false);
        for (int i = 0; i < 40; ++i) addSong(*library, {L"/r", std::to_wstring(i) + L".mp3", L"R" + std::to_wstring(i)});
        LockOn hold(Quillwater::innerLock, 0, 0);
        tracks.refresh(library.get());
        retireItemsOfLibrary(*library);
    }
}

// Entries of a replaced library that the remote can still go back to hold
// nothing of it, so walking back after it is freed reads no freed memory.
TEST_F(MenuTree, RetiredEntriesHoldNothingOfTheOldLibrary) {
    auto old = std::make_unique<Quillwater::Engine>(&listener, false, false);
    addSong(*old, {L"/m", L"1.mp3", L"One", L"Band", L"Loud", L"Rock"});
    old->resetFilter();
    addMixableSongs();
    ArtistsItem artists(nullptr, L"Artists");
    ArtistItem* band = nullptr;
    AlbumItem* album = nullptr;
    SongItem* entry = nullptr;
    std::vector<PlayerItem*> owned;
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        artists.refresh(old.get());
        band = static_cast<ArtistItem*>(artists.children.at(0));
        band->refresh(old.get());
        album = static_cast<AlbumItem*>(band->children.at(1));
        album->refresh(old.get());
        album->ownedEntries(owned);
        entry = static_cast<SongItem*>(album->children.at(1));
        // The remote's mix from a song entry hangs below that entry.
        std::vector<Quillwater::Song*> mix(engine.songs.begin(), engine.songs.begin() + 3);
        setPlayerMenu(mix, entry);
        retireItemsOfLibrary(*old);
    }
    old.reset();
    // Other libraries come and go; the entries the menu leads back to stay.
    replaceLibraries(listener, 6);

    LockOn hold(Quillwater::innerLock, 0, 0);
    ASSERT_EQ(playerMenu.size(), 3u);
    ASSERT_EQ(playerMenu[0]->parent, entry);
    EXPECT_EQ(entry->song, nullptr);
    EXPECT_EQ(entry->getName(), L" / ");
    EXPECT_EQ(entry->parent, album);
    EXPECT_EQ(album->album, nullptr);
    EXPECT_EQ(album->artist, nullptr);
    EXPECT_EQ(album->parent, band);
    EXPECT_EQ(band->artist, nullptr);
    EXPECT_EQ(band->genre, nullptr);
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(static_cast<AlbumMixItem*>(owned[0])->album, nullptr);
    // Opened again on the library in service, a retired folder lists nothing.
    for (FolderItem* folder : {static_cast<FolderItem*>(band), static_cast<FolderItem*>(album)}) {
        folder->refresh(&engine);
        EXPECT_EQ(folder->size(), 0);
        std::vector<Quillwater::Song*> songs;
        folder->getAll(&engine, songs);
        EXPECT_TRUE(songs.empty());
    }
    clearPlayerMenu();
}

// Entries retired by reloads are freed once nothing leads to them, so the
// menus do not grow with each reload.
TEST_F(MenuTree, ReloadsDoNotPileUpRetiredEntries) {
    replaceLibraries(listener, 2);
    const size_t before = menuEntryCount();
    size_t most = before;
    for (int n = 0; n < 20; ++n) {
        replaceLibraries(listener, 1);
        most = std::max(most, menuEntryCount());
    }
    // Each library leaves 40 entries; without freeing, 800 would pile up.
    EXPECT_LT(most, before + 200) << before;
}

// A folder that goes takes the entries it listed with it, so a new folder at
// the same address starts empty-handed.
TEST_F(MenuTree, FolderThatGoesTakesItsEntries) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band", L"Loud"});
    LockOn hold(Quillwater::innerLock, 0, 0);
    long listed = 0;
    {
        TracksItem tracks(nullptr, L"Tracks");
        tracks.refresh(&engine);
        listed = tracks.children.at(0)->getId();
    }
    EXPECT_EQ(findItem(listed), nullptr);
    EXPECT_TRUE(mdmap.empty());
}

TEST_F(MenuTree, CurrentMenuOwnsOnlyItsSongEntries) {
    Quillwater::Song* song = addSong(engine, {L"/m", L"1.mp3", L"One"});
    LockOn hold(Quillwater::innerLock, 0, 0);
    FolderItem empty(nullptr, L"Empty");
    EXPECT_EQ(setPlayerMenu(&empty), 0);
    std::vector<Quillwater::Song*> songs(5, song);
    setPlayerMenu(songs, nullptr);
    ASSERT_EQ(playerMenu.size(), 5u);
    std::vector<long> ids;
    for (PlayerItem* item : playerMenu) ids.push_back(item->getId());
    // One song five times at one place: five entries, five IDs.
    EXPECT_EQ(std::set<long>(ids.begin(), ids.end()).size(), 5u);
    for (size_t at = 0; at < ids.size(); ++at) EXPECT_EQ(findItem(ids[at]), playerMenu[at]);
    EXPECT_TRUE(isCurrent(playerMenu[0]));
    clearPlayerMenu();
    for (long id : ids) EXPECT_EQ(upnptree.count(id), 0u);
    EXPECT_TRUE(playerMenu.empty());
}

TEST_F(MenuTree, RemovedLibraryObjectsLeaveTheTree) {
    Quillwater::Song* kept = addSong(engine, {L"/m", L"1.mp3", L"One", L"Band", L"Loud"});
    Quillwater::Song* gone = addSong(engine, {L"/m", L"2.mp3", L"Two", L"Band", L"Loud"});
    LockOn hold(Quillwater::innerLock, 0, 0);
    TracksItem tracks(nullptr, L"Tracks");
    tracks.refresh(&engine);
    ASSERT_EQ(tracks.size(), 2);
    long goneId = 0;
    for (PlayerItem* child : tracks.children)
        if (static_cast<SongItem*>(child)->song == gone) goneId = child->getId();
    std::vector<Quillwater::Song*> menu{gone, kept};
    setPlayerMenu(menu, nullptr);

    ASSERT_TRUE(engine.remove(gone, nullptr));
    EXPECT_EQ(tracks.size(), 1);
    EXPECT_EQ(findItem(goneId), nullptr);
    ASSERT_EQ(playerMenu.size(), 1u);
    EXPECT_EQ(static_cast<SongItem*>(playerMenu[0])->song, kept);
    for (const auto& [key, item] : mdmap) EXPECT_NE(key.second, reinterpret_cast<long>(gone));
    clearPlayerMenu();
}

// A big library with its folders opened, its IDs handed out and all its
// songs in the current menu goes as a reload or a close lets it go (the
// lists told first) or freed object by object: nothing is left listed or
// named, nothing leads to a freed object (AddressSanitizer reads every entry
// kept), and the retired entries do not stay in memory. A song freed before
// that leaves both folders that list it, the other entries kept in order.
TEST_F(MenuTree, ABigMenuGoesWithItsLibraryEitherWay) {
    for (bool toldFirst : {true, false}) {
        SCOPED_TRACE(toldFirst ? "replaced, then freed" : "freed object by object");
        const size_t entriesBefore = menuEntryCount();
        auto library = std::make_unique<Quillwater::Engine>(&listener, false, false);
        for (int i = 0; i < 1500; ++i)
            addSong(*library, {L"/big", std::to_wstring(i) + L".mp3", L"T" + std::to_wstring(i),
                               L"Band" + std::to_wstring(i % 30), L"Album" + std::to_wstring(i % 60)});
        library->resetFilter();
        TracksItem tracks(nullptr, L"Tracks");
        AlbumsItem albums(nullptr, L"Albums");
        std::vector<long> ids;
        FolderItem* album = nullptr;
        std::vector<PlayerItem*> tracksBefore;
        std::vector<PlayerItem*> albumBefore;
        {
            LockOn hold(Quillwater::innerLock, 0, 0);
            tracks.refresh(library.get());
            albums.refresh(library.get());
            album = static_cast<FolderItem*>(albums.children.at(0));
            album->refresh(library.get());
            for (FolderItem* folder : std::initializer_list<FolderItem*>{&tracks, &albums, album})
                for (PlayerItem* child : folder->children) ids.push_back(child->getId());
            std::vector<Quillwater::Song*> songs(library->songs.begin(), library->songs.end());
            setPlayerMenu(songs, nullptr);
            playerMenuIndex = 700;
            tracksBefore = tracks.children;
            albumBefore = album->children;
        }
        ASSERT_EQ(tracks.size(), 1500);
        ASSERT_GE(album->size(), 2);

        Quillwater::Song* freed = static_cast<SongItem*>(albumBefore.back())->song;
        auto without = [freed](std::vector<PlayerItem*> entries) {
            std::erase_if(entries, [&](PlayerItem* entry) { return static_cast<SongItem*>(entry)->song == freed; });
            return entries;
        };
        tracksBefore = without(tracksBefore);
        albumBefore = without(albumBefore);
        ASSERT_TRUE(library->remove(freed, nullptr));
        {
            LockOn hold(Quillwater::innerLock, 0, 0);
            EXPECT_EQ(tracks.children, tracksBefore);
            EXPECT_EQ(album->children, albumBefore);
            EXPECT_EQ(playerMenu.size(), 1499u);
        }

        if (toldFirst) {
            LockOn hold(Quillwater::innerLock, 0, 0);
            Quillwater::notifyLibraryReplaced(*library, nullptr);
        }
        library.reset();
        LockOn hold(Quillwater::innerLock, 0, 0);
        EXPECT_EQ(tracks.size(), 0);
        EXPECT_EQ(albums.size(), 0);
        EXPECT_TRUE(playerMenu.empty());
        EXPECT_TRUE(mdmap.empty());
        for (long id : ids) EXPECT_EQ(findItem(id), nullptr) << id;
        for (const auto& [id, item] : upnptree) {
            EXPECT_TRUE(!item->isSong() || static_cast<SongItem*>(item)->song != nullptr) << id;
            EXPECT_FALSE(item->retired) << id;
        }
        clearPlayerMenu();
        // About 4600 entries went; only what a sweep has yet to free stays.
        EXPECT_LT(menuEntryCount(), entriesBefore + 200);
    }
}

// A thousand songs of three thousand leave the library while the menus show
// them: a refresh takes out those whose files went (the lists emptied of a
// piece's songs at once), or each is removed alone. Tracks and the menu of
// every song keep the rest in order, the cursor on its entry; no ID names a
// song gone; and browsing again, down a genre to an album, reads songs of
// the library only (AddressSanitizer reads each entry).
TEST_F(MenuTree, AThousandSongsGoneLeaveEveryOpenedList) {
    struct Way {
        const char* name;
        std::function<void(Quillwater::Engine&, const std::vector<Quillwater::Song*>&)> remove;
    };
    const Way ways[] = {
        {"a refresh takes out the songs whose files went",
         [](Quillwater::Engine& library, const std::vector<Quillwater::Song*>& going) {
             for (Quillwater::Song* song : going) std::filesystem::remove(toUTF8(song->getFull().c_str()));
             EXPECT_TRUE(Quillwater::Refresher(library).refresh(false, nullptr));
         }},
        {"each song removed alone",
         [](Quillwater::Engine& library, const std::vector<Quillwater::Song*>& going) {
             for (Quillwater::Song* song : going) {
                 LockOn hold(Quillwater::innerLock, 0, 0);
                 EXPECT_TRUE(library.remove(song, nullptr));
             }
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        qwtest::TempDir music;
        auto library = std::make_unique<Quillwater::Engine>(&listener, false, false);
        std::vector<Quillwater::Song*> going;
        for (int i = 0; i < 3000; ++i) {
            const std::string file = music.file(std::to_string(i) + ".mp3");
            qwtest::writeFile(file, std::string());
            Quillwater::Song* song =
                addSong(*library, {qwtest::widen(music.path()), std::to_wstring(i) + L".mp3", L"T" + std::to_wstring(i),
                                   L"Band" + std::to_wstring(i % 30), L"Album" + std::to_wstring(i % 50),
                                   L"Genre" + std::to_wstring(i % 4)});
            // As the file stands: a refresh reads only those that went.
            song->modified = qwtest::statOf(file).st_mtime;
            if (i % 3 == 0) going.push_back(song);
        }
        library->resetFilter();
        const std::set<const Quillwater::Song*> gone(going.begin(), going.end());
        auto without = [&gone](std::vector<PlayerItem*> entries) {
            std::erase_if(entries, [&](PlayerItem* entry) { return gone.count(static_cast<SongItem*>(entry)->song) != 0; });
            return entries;
        };
        TracksItem tracks(nullptr, L"Tracks");
        GenresItem genres(nullptr, L"Genres");
        std::vector<long> goneIds;
        std::vector<PlayerItem*> tracksAfter, menuAfter;
        PlayerItem* atCursor = nullptr;
        // Down the first genre to an album, every entry given its ID.
        auto browseAGenre = [&](bool removed) {
            FolderItem* folder = &genres;
            for (int depth = 0; depth < 4 && folder != nullptr; ++depth) {
                refreshAsItStands(*folder, library.get());
                FolderItem* next = nullptr;
                for (PlayerItem* child : folder->children) {
                    child->getId();
                    EXPECT_FALSE(child->getName().empty());
                    if (child->isSong()) {
                        EXPECT_TRUE(!removed || gone.count(static_cast<SongItem*>(child)->song) == 0) << child->getId();
                    } else if (next == nullptr && child->getItemType() != mixItemType) {
                        next = static_cast<FolderItem*>(child);
                    }
                }
                folder = next;
            }
        };
        {
            LockOn hold(Quillwater::innerLock, 0, 0);
            tracks.refresh(library.get());
            for (PlayerItem* child : tracks.children)
                if (gone.count(static_cast<SongItem*>(child)->song) != 0) goneIds.push_back(child->getId());
            browseAGenre(false);
            std::vector<Quillwater::Song*> songs(library->songs.begin(), library->songs.end());
            setPlayerMenu(songs, &tracks);
            playerMenuIndex = 1501;
            atCursor = playerMenu[1500];
            if (gone.count(static_cast<SongItem*>(atCursor)->song) != 0) atCursor = playerMenu[1501];
            playerMenuIndex = static_cast<int>(std::find(playerMenu.begin(), playerMenu.end(), atCursor) - playerMenu.begin()) + 1;
            tracksAfter = without(tracks.children);
            menuAfter = without(playerMenu);
        }
        ASSERT_EQ(goneIds.size(), 1000u);

        way.remove(*library, going);

        LockOn hold(Quillwater::innerLock, 0, 0);
        EXPECT_EQ(library->songs.size(), 2000u);
        EXPECT_EQ(tracks.children, tracksAfter);
        EXPECT_EQ(playerMenu, menuAfter);
        ASSERT_GE(playerMenuIndex, 1);
        EXPECT_EQ(playerMenu.at(static_cast<size_t>(playerMenuIndex - 1)), atCursor);
        for (long id : goneIds) EXPECT_EQ(findItem(id), nullptr) << id;
        const std::set<const Quillwater::Song*> kept(library->songs.begin(), library->songs.end());
        for (const auto& [id, item] : upnptree)
            if (item->isSong()) {
                EXPECT_EQ(kept.count(static_cast<SongItem*>(item)->song), 1u) << id;
            }
        browseAGenre(true);
        refreshAsItStands(tracks, library.get());
        EXPECT_EQ(tracks.children, tracksAfter);
        for (PlayerItem* entry : playerMenu) EXPECT_FALSE(entry->getName().empty());
        clearPlayerMenu();
        Quillwater::notifyLibraryReplaced(*library, nullptr);
        library.reset();
    }
}

TEST_F(MenuTree, MenuPlaylistSeedsAndFilters) {
    addSong(engine, {L"/m", L"1.mp3", L"One", L"Band", L"Loud", L"Rock", 1, 50});
    addSong(engine, {L"/m", L"2.mp3", L"Two", L"Band", L"Loud", L"Rock", 2, 52});
    Quillwater::calibrate(engine);
    LockOn hold(Quillwater::innerLock, 0, 0);
    std::vector<Quillwater::Song*> out;
    std::vector<std::string> unknown{"/m/none.mp3"};
    EXPECT_TRUE(PlayerImplementation::getPlaylist(&engine, out, unknown, menuSongSeeds, 12, 0, 20, 0, ""));
    EXPECT_TRUE(out.empty());  // a seed was given, so none is picked at random

    std::vector<std::string> none;
    EXPECT_FALSE(
        PlayerImplementation::getPlaylist(&engine, out, none, menuSongSeeds, 12, 0, 20, 0, "No Such Filter"));
    EXPECT_TRUE(out.empty());

    // A genre name serves as the filter; the random seed leads the mix.
    EXPECT_TRUE(PlayerImplementation::getPlaylist(&engine, out, none, menuSongSeeds, 12, 0, 20, 0, "rock"));
    ASSERT_FALSE(out.empty());
}

// The songs of a mix made for the folder (as MixOutsideTheLock makes it,
// here without a gap).
std::vector<Quillwater::Song*> mixFor(const MixFolder& folder, Quillwater::Engine& engine) {
    std::vector<Quillwater::Song*> songs;
    folder.mixSongs(&engine, nullptr, songs);
    return songs;
}

// A refresh never mixes (it runs holding the engine lock alone): it shows
// the mix handed to it, and keeps showing it until cleared.
TEST_F(MenuTree, InstantMixKeepsItsSongsUntilCleared) {
    addMixableSongs();
    LockOn hold(Quillwater::innerLock, 0, 0);
    InstantMixItem instant(nullptr, L"Instant Mix");
    const uint64_t scored = Quillwater::mixesScoredHoldingTheLockAlone();
    instant.refresh(&engine);
    EXPECT_EQ(instant.size(), 0);
    EXPECT_EQ(Quillwater::mixesScoredHoldingTheLockAlone(), scored);
    instant.useMix(mixFor(instant, engine));
    instant.refresh(&engine);
    std::vector<PlayerItem*> first = instant.children;
    ASSERT_FALSE(first.empty());
    instant.refresh(&engine);
    EXPECT_EQ(instant.children, first);
    long owned = first[0]->getId();
    instant.clearMix();
    EXPECT_EQ(instant.size(), 0);
    EXPECT_EQ(findItem(owned), nullptr);
}

// Two browses of one mix folder may both mix it without the lock: the later
// mix, handed to the folder the earlier one filled, is dropped. Kept, it
// would be shown by a refresh long after, the songs the library freed
// meanwhile among it.
TEST_F(MenuTree, AMixHandedToAFolderThatShowsOneIsDropped) {
    addMixableSongs();
    LockOn hold(Quillwater::innerLock, 0, 0);
    InstantMixItem instant(nullptr, L"Instant Mix");
    instant.useMix(mixFor(instant, engine));
    instant.refresh(&engine);
    ASSERT_GE(instant.size(), 2);
    Quillwater::Song* freed = engine.songs.back();
    instant.useMix({freed});
    ASSERT_TRUE(engine.remove(freed, nullptr));
    instant.clearMix();
    instant.useMix(mixFor(instant, engine));
    instant.refresh(&engine);
    EXPECT_GE(instant.size(), 2);
    for (const PlayerItem* child : instant.children) EXPECT_NE(static_cast<const SongItem*>(child)->song, freed);
}

// An entry of the menu or of a mix whose song goes is retired, not freed:
// clearing the menu or the mix later must leave it alone (a sanitizer build
// sees a use after free otherwise).
TEST_F(MenuTree, RetiredEntriesOfTheMenuAndOfAMixOutliveTheirOwners) {
    addMixableSongs();
    LockOn hold(Quillwater::innerLock, 0, 0);
    InstantMixItem instant(nullptr, L"Instant Mix");
    instant.useMix(mixFor(instant, engine));
    instant.refresh(&engine);
    ASSERT_GE(instant.size(), 2);
    PlayerItem* mixEntry = instant.children[0];
    Quillwater::Song* mixSong = static_cast<SongItem*>(mixEntry)->song;
    std::vector<Quillwater::Song*> menu{engine.songs.begin(), engine.songs.end()};
    setPlayerMenu(menu, nullptr);
    auto inMix = [&](const Quillwater::Song* song) {
        return std::any_of(instant.children.begin(), instant.children.end(),
                           [song](const PlayerItem* child) { return static_cast<const SongItem*>(child)->song == song; });
    };
    PlayerItem* menuEntry = nullptr;
    for (PlayerItem* item : playerMenu)
        if (!inMix(static_cast<SongItem*>(item)->song)) menuEntry = item;
    ASSERT_NE(menuEntry, nullptr);
    Quillwater::Song* menuSong = static_cast<SongItem*>(menuEntry)->song;
    const int before = instant.size();

    ASSERT_TRUE(engine.remove(mixSong, nullptr));
    ASSERT_TRUE(engine.remove(menuSong, nullptr));
    EXPECT_EQ(instant.size(), before - 1);
    EXPECT_EQ(findItem(mixEntry->getId()), nullptr);
    EXPECT_EQ(findItem(menuEntry->getId()), nullptr);
    instant.clearMix();
    clearPlayerMenu();
    EXPECT_EQ(mixEntry->getItemType(), songItemType);
    EXPECT_EQ(menuEntry->getItemType(), songItemType);
    EXPECT_TRUE(menuEntry->menuOwned);
    EXPECT_TRUE(mixEntry->folderOwned);
}

}  // namespace
