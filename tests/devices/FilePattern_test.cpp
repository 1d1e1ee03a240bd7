/*
 * Checks how a pattern such as "%artist/%0t - %name.%ext" is filled in as plain text or as a
 * relative path, along with the helpers behind that. The fixture tests add a song to a fresh
 * engine, fill patterns from it, and mostly compare both the text and the success flag against a
 * table. The tests after them call the path, numbering and option helpers directly, without a
 * library. The last one takes its values from music files written to a temporary folder, where
 * missing tags fall back to fixed texts.
 */
#include "devices/FilePattern.h"

#include <gtest/gtest.h>

#include "devices/FileFieldProvider.h"
#include "foundation/WideText.h"
#include "library/EngineTestSupport.h"
#include "library/MusicFiles.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using enginetest::addSong;
using enginetest::NewSong;

// A failed fill may still return text, so result is compared even when ok is false: "%{(}x" yields
// "x" together with a failure.
struct PatternCase {
    const char* pattern;
    bool forFileName;
    const char* result;
    bool ok;
};

class FilePatternTest : public ::testing::Test {
protected:
    // Folder and file name are fixed because the tables depend on them: %1 is "Best Of", %2 is
    // "Rock", %ext is "mp3", and track 7 gives "07" for %0t. Year and composer are not set here,
    // and the tables expect patterns asking for them to fail.
    Song* song(const wchar_t* artist, const wchar_t* title, int track = 7) {
        NewSong what;
        what.folder = L"/music/Rock/Best Of";
        what.fileName = L"07 Song.mp3";
        what.artist = artist;
        what.title = title;
        what.album = L"Greatest";
        what.track = track;
        return addSong(engine, what);
    }

    // googletest builds a new fixture object for each test, so songs added by one test are not
    // there in the next.
    Engine engine{nullptr, false, false};
};

TEST_F(FilePatternTest, FillsInTheTableOfPatterns) {
    Song* acdc = song(L"AC/DC", L"What?");
    // With forFileName a slash inside a field becomes "_", while a slash typed in the pattern
    // still separates folders. "%." ends a field name: "%0t%.x" gives "07x", but "%0tx" is read as
    // one unknown name and fails.
    const PatternCase cases[] = {
        {"%artist - %name", true, "AC_DC - What_", true},
        {"%artist - %name", false, "AC/DC - What?", true},
        {"%0t%.x", false, "07x", true},
        {"%0tx", false, "", false},
        {"%%year", false, "%year", true},
        {"%year", false, "", false},
        {"Music/%artist/%", false, "Music/AC/DC/%", true},
        {"%,album", false, "GREATEST", true},
        {"%1/%2", false, "Best Of/Rock", true},
        {"%9", false, "", false},
        {"%ext-%x", false, "mp3-mp3", true},
        {"%file", false, "07 Song.mp3", true},
        {"%composer", false, "", false},
        {"%si", false, "", false},
        {"%{'a/b:c'}", true, "a_b_c", true},
        {"%{'a/b'}", false, "a/b", true},
        {"%{(}x", false, "x", false},
        {"%TITLE", false, "What?", true},
        // Cleaned once: each component keeps one trailing dot or blank of a run.
        {" .Music. /..Abc  Def./x.", true, "Music./Abc Def/x", true},
    };
    for (const PatternCase& c : cases) {
        // Starts as the opposite of the expected value, so a fill that never writes the flag fails
        // the check.
        bool ok = !c.ok;
        EXPECT_EQ(fillInPattern(c.pattern, &engine, acdc, ok, c.forFileName), c.result) << c.pattern;
        EXPECT_EQ(ok, c.ok) << c.pattern;
    }
}

TEST_F(FilePatternTest, ModifiersChangeCaseSpacingAndLength) {
    Song* beatles = song(L"The Beatles", L"Abcdefgh");
    // The width in braces includes the marker. "%>{5}name" keeps 5 - 3 = 2 letters before "...",
    // "%<>{6,-}name" shares its 5 letters as three in front and two behind, and "%><{7,.}name"
    // spends two places on markers and keeps the middle five. The abc fields skip the leading "The
    // ".
    const PatternCase cases[] = {
        {"%>{5}name", false, "Ab...", true},
        {"%<{5}name", false, "...gh", true},
        {"%<>{6,-}name", false, "Abc-gh", true},
        {"%><{7,.}name", false, ".bcdef.", true},
        {"%^_artist", false, "the_beatles", true},
        {"%^^artist", false, "the beatles", true},
        {"%abc2", false, "Be", true},
        {"%abc", false, "B", true},
    };
    for (const PatternCase& c : cases) {
        bool ok = false;
        EXPECT_EQ(fillInPattern(c.pattern, &engine, beatles, ok, c.forFileName), c.result) << c.pattern;
        EXPECT_EQ(ok, c.ok) << c.pattern;
    }
    Song* u2 = song(L"U2", L"One");
    bool found = false;
    // Three characters are asked of a two-character name: the whole name comes back and still
    // counts as found.
    EXPECT_EQ(getField(&engine, u2, "abc3", found), L"U2");
    EXPECT_TRUE(found);
}

TEST_F(FilePatternTest, ValidationRejectsWhatCannotBeFilled) {
    Song* beatles = song(L"The Beatles", L"Help");
    // Valid is stricter than fillable: "Music/%artist/%" fills with success in the first test, yet
    // is refused here.
    struct {
        const char* pattern;
        bool valid;
    } cases[] = {
        {"Music/%artist/%", false}, {"Music/%artist/%name", true}, {"%{'x'}", true},
        {"%{(}", false},            {"%year", false},              {"100%%", true},
    };
    for (const auto& c : cases) {
        // Starts away from 0 to prove that validatePattern writes it, for valid and refused
        // patterns alike.
        int position = 5;
        EXPECT_EQ(validatePattern(c.pattern, &engine, beatles, position), c.valid) << c.pattern;
        EXPECT_EQ(position, 0);
    }
}

TEST_F(FilePatternTest, FileNamesGetNoControlCharactersAndFitTheFileSystem) {
    // The blank before "bell" ends the hexadecimal escape; without it the letters b and e would be
    // read as further digits.
    Song* tabs = song(L"Tab\tArtist", L"Line\nbreak\rand\x7f\x85 bell\x07");
    bool ok = false;
    EXPECT_EQ(fillInPattern("%artist/%name.%ext", &engine, tabs, ok, true), "Tab_Artist/Line_break_and__ bell_.mp3");
    EXPECT_TRUE(ok);
    // Outside file names the text stays as it is.
    EXPECT_EQ(fillInPattern("%name", &engine, tabs, ok, false), "Line\nbreak\rand\x7f\xc2\x85 bell\x07");

    // Two-byte characters, so that 255 bytes end inside one of them.
    std::wstring longTitle;
    for (int i = 0; i < 200; ++i) longTitle += L"\u00e9";
    // The leading x makes the cut fall inside a character. "07 - x" and ".mp3" take 10 of 255
    // bytes, leaving 245, an odd number for two-byte letters; 122 of them fit and the name ends up
    // 254 bytes long.
    Song* wordy = song(std::wstring(300, L'a').c_str(), (L"x" + longTitle).c_str());
    const std::string filled = fillInPattern("Music/%artist/%0t - %name.%ext", &engine, wordy, ok, true);
    EXPECT_TRUE(ok);
    const size_t first = filled.find('/'), second = filled.find('/', first + 1);
    EXPECT_EQ(filled.substr(first + 1, second - first - 1), std::string(longestNameBytes, 'a'));
    const std::string name = filled.substr(second + 1);
    EXPECT_LE(name.size(), longestNameBytes);
    // Cutting between two-byte characters may give up one byte at most, so a shorter name means
    // too much was removed.
    EXPECT_GE(name.size(), longestNameBytes - 1);
    EXPECT_TRUE(name.starts_with("07 - x\xc3\xa9")) << name;
    EXPECT_TRUE(name.ends_with("\xc3\xa9.mp3")) << name;  // cut between characters, the extension kept
    EXPECT_TRUE(isUTF8(name.c_str()));
}

TEST_F(FilePatternTest, AComponentCutAtABlankOrDotEndsWithoutIt) {
    for (const wchar_t* tail : {L" bcd", L".bcd"}) {
        // The blank or dot is the last byte that fits. The cut leaves it at the end of the
        // component, so trimming has to happen after cutting too.
        Song* cut = song((std::wstring(longestNameBytes - 1, L'a') + tail).c_str(), L"x");
        bool ok = false;
        EXPECT_EQ(fillInPattern("%artist/y", &engine, cut, ok, true), std::string(longestNameBytes - 1, 'a') + "/y");
    }
}

TEST(NumberedFileName, PutsTheCounterBeforeTheExtensionWithinTheLimit) {
    // The stem pays for the counter. With 251 letters and ".ogg" the limit is already reached, so
    // " (2)" costs four letters. The accented name is 254 bytes and would grow to 258; dropping
    // two letters of two bytes each brings it to 254. A leading dot starts no extension.
    struct Case {
        std::wstring name;
        int n;
        std::wstring numbered;
    } cases[] = {
        {L"01 - One.mp3", 2, L"01 - One (2).mp3"},
        {L"Mr. Blue Sky.flac", 13, L"Mr. Blue Sky (13).flac"},
        {L"README", 3, L"README (3)"},
        {L".hidden", 2, L".hidden (2)"},
        {std::wstring(255 - 4, L'b') + L".ogg", 2, std::wstring(255 - 8, L'b') + L" (2).ogg"},
        {std::wstring(125, L'\u00e9') + L".mp3", 2, std::wstring(123, L'\u00e9') + L" (2).mp3"},
    };
    for (const Case& c : cases) EXPECT_EQ(numberedFileName(c.name, c.n), c.numbered) << squash(c.name.c_str());
}

TEST(CleanCharacters, TrimsEveryPathComponent) {
    EXPECT_EQ(cleanCharacters(std::string(" .Music. /..Abc  Def./x.")), "Music./Abc Def/x");
    EXPECT_EQ(cleanCharacters(std::wstring(L" .Music. /..Abc  Def./x.")), L"Music./Abc Def/x");
    // Leading dots go, so no component can climb out of its folder.
    EXPECT_EQ(cleanCharacters(std::string("../../etc/x")), "//etc/x");
}

TEST(IsInsideFolder, RefusesClimbingOut) {
    EXPECT_TRUE(isInsideFolder(L"/music", L"/music/a/b.mp3"));
    EXPECT_TRUE(isInsideFolder(L"/music/", L"/music/b.mp3"));
    EXPECT_FALSE(isInsideFolder(L"/music", L"/music/../etc/passwd"));
    // Sharing the first letters is not enough: the match has to end at a folder boundary.
    EXPECT_FALSE(isInsideFolder(L"/music", L"/musical/b.mp3"));
    EXPECT_FALSE(isInsideFolder(L"/music", L"/music"));
    EXPECT_FALSE(isInsideFolder(L"/music", L"/music/./b.mp3"));
}

TEST(ParseTruncationOptions, ReadsModeWidthAndMarker) {
    // The count read leaves out the first option character: "><{7,.}" is seven long and gives 6.
    // Modes 0 to 3 cut at the start, middle, end and both ends. A width of 0 keeps the preset 32,
    // and "{5,}" sets an empty marker.
    struct {
        const char* text;
        int mode, width;
        const wchar_t* marker;
        int read;
    } cases[] = {
        {"<name", 0, 32, L"...", 0},      {"<>x", 1, 32, L"...", 1},      {">", 2, 32, L"...", 0},
        {"><{7,.}n", 3, 7, L".", 6},      {">{0}n", 2, 32, L"...", 3},    {"<{5,}n", 0, 5, L"", 4},
    };
    for (const auto& c : cases) {
        int mode = -1, width = 32;
        std::wstring marker = L"...";
        EXPECT_EQ(parseTruncationOptions(c.text, mode, width, marker), c.read) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
        EXPECT_EQ(width, c.width) << c.text;
        EXPECT_EQ(marker, c.marker) << c.text;
    }
}

TEST(FileFieldProvider, ReadsTheFilesOwnTags) {
    musicfiles::registerFormats();
    qwtest::TempDir dir;
    std::string tagged = dir.file("In/Folder/tagged.mp3");
    // The album is left empty so that %album has to fall back to "Miscellaneous".
    musicfiles::makeMp3(tagged, {"Low Tide", "Nina Vale", "", "", "2004", "3", ""});
    std::string bare = dir.file("In/bare.flac");
    musicfiles::makeFlac(bare, {});

    bool ok = false;
    EXPECT_EQ(fillInPatternFromFile("%artist/%album/%0t %name (%year).%ext", qwtest::widen(tagged), ok, true),
              "Nina Vale/Miscellaneous/03 Low Tide (2004).mp3");
    EXPECT_TRUE(ok);
    EXPECT_EQ(fillInPatternFromFile("%artist|%name|%genre|%1|%abc", qwtest::widen(bare), ok, false),
              "Various Artists|bare|Miscellaneous|In|V");
    EXPECT_TRUE(ok);
    // Unlike artist, name and genre, a track number has no fallback. The flag was true just
    // before, so the call itself must clear it.
    fillInPatternFromFile("%track", qwtest::widen(bare), ok, false);
    EXPECT_FALSE(ok);

    // A dot in a folder name is no extension.
    FileFieldProvider plain(L"/music/In.Folder/plain");
    bool found = true;
    EXPECT_EQ(plain.getField(nullptr, "ext", found), L"");
    EXPECT_FALSE(found);
    EXPECT_EQ(plain.getField(nullptr, "x", found), L"");
    EXPECT_EQ(plain.getField(nullptr, "1", found), L"In.Folder");

    std::string other = dir.file("notes.txt");
    qwtest::writeFile(other, "text");
    // Even %file, which needs no tag, fails when the file is not music.
    EXPECT_EQ(fillInPatternFromFile("%file", qwtest::widen(other), ok, false), "");
    EXPECT_FALSE(ok);
    FileFieldProvider provider(qwtest::widen(tagged));
    EXPECT_EQ(provider.getProviderType(), 6);
    EXPECT_EQ(provider.getProviderAssociation(), &provider);
}

}  // namespace
