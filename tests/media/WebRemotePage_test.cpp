// The web remote's menu page and the skin settings behind it: the window of
// shown entries, numbers, two-line labels, cutting and escaping, and reading
// config.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "media/MenuFolders.h"
#include "media/PlayerImplementation.h"
#include "media/SkinConfig.h"
#include "support/LongLines.h"
#include "tests/http/ApiLibrarySupport.h"

namespace {

using apitest::addSong;

// A plain menu of named folders below one parent.
struct Menu {
    explicit Menu(int count, const std::wstring& parentName = L"Parent") : parent(nullptr, parentName) {
        for (int k = 1; k <= count; ++k) items.push_back(new FolderItem(&parent, L"Entry " + std::to_wstring(k)));
    }
    // Deletes the items in the destructor body, so the parent member they point at is still alive
    // while they go. Because of those pointers and this ownership, a Menu has to stay where it was
    // built.
    ~Menu() {
        for (PlayerItem* item : items) delete item;
    }
    FolderItem parent;
    std::vector<PlayerItem*> items;
};

// Takes a plain function pointer, so only lambdas without captures fit. The skin is set before the
// call because its name becomes part of the style sheet and image paths in the page.
ConfigInfo skinWith(void (*set)(ConfigInfo&)) {
    ConfigInfo settings;
    settings.skin = "blue";
    set(settings);
    return settings;
}

// The label cells of the page, in order, with "*" before the selected one.
std::vector<std::string> cellsOf(const std::string& page) {
    // Matches label cells only: number cells, the title and spacer rows lack this exact run of
    // attributes. The lazy group stops at the first row end, so two rows never merge into one
    // cell. The pattern is static to be compiled once.
    static const std::regex cell("<TD ALIGN=left HEIGHT=(-?\\d+) CLASS=(selected|unselected)>(.*?)</TD></TR>\n");
    std::vector<std::string> cells;
    for (std::sregex_iterator at(page.begin(), page.end(), cell), end; at != end; ++at)
        cells.push_back(((*at)[2] == "selected" ? "*" : "") + std::string((*at)[3]));
    return cells;
}

std::vector<std::string> entries(std::initializer_list<int> numbers, int selected) {
    std::vector<std::string> cells;
    for (int k : numbers) cells.push_back((k == selected ? "*Entry " : "Entry ") + std::to_string(k));
    return cells;
}

TEST(WebRemotePage, WholePageOfTheDefaults) {
    Menu menu(2);
    ConfigInfo settings = skinWith([](ConfigInfo&) {});
    // The cursor counts from 1, so 1 selects the first item. With default settings there are no
    // number cells, title or spacers, and the height stays 0.
    EXPECT_EQ(PlayerImplementation::getDisplay(menu.items, 1, &settings),
              "<HTML><HEAD><LINK REL=STYLESHEET TYPE=\"text/css\" HREF=\"/webui/src/blue/style.css\"></HEAD><BODY>"
              "<CENTER><TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0 WIDTH=90%>"
              "<TR><TD ALIGN=left HEIGHT=0 CLASS=selected>Entry 1</TD></TR>\n"
              "<TR><TD ALIGN=left HEIGHT=0 CLASS=unselected>Entry 2</TD></TR>\n"
              "</TABLE></CENTER></BODY></HTML>");
}

TEST(WebRemotePage, WindowKeepsTheCursorOnTheSecondRow) {
    Menu menu(10);
    // The window starts one entry above the cursor and is then pulled back so that it stays full.
    // With 5 rows, cursor 7 shows 6 to 10; cursor 10 would start at 9 but also gets 6 to 10. A row
    // count of zero or less sets no limit: cursor 4 shows 3 through the last entry. More rows than
    // entries shows them all.
    struct Case {
        int rows;
        int cursor;
        std::vector<std::string> cells;
    } cases[] = {
        {5, 1, entries({1, 2, 3, 4, 5}, 1)},  {5, 2, entries({1, 2, 3, 4, 5}, 2)},
        {5, 3, entries({2, 3, 4, 5, 6}, 3)},  {5, 7, entries({6, 7, 8, 9, 10}, 7)},
        {5, 10, entries({6, 7, 8, 9, 10}, 10)}, {0, 4, entries({3, 4, 5, 6, 7, 8, 9, 10}, 4)},
        {-3, 9, entries({8, 9, 10}, 9)},       {20, 5, entries({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5)},
    };
    for (const Case& c : cases) {
        // Built by hand rather than through skinWith, whose function pointer could not capture the
        // case's row count.
        ConfigInfo settings;
        settings.skin = "blue";
        settings.rows = c.rows;
        EXPECT_EQ(cellsOf(PlayerImplementation::getDisplay(menu.items, c.cursor, &settings)), c.cells)
            << "rows " << c.rows << " cursor " << c.cursor;
    }
}

TEST(WebRemotePage, NumbersGapsTitleAndBackground) {
    Menu menu(10);
    ConfigInfo settings = skinWith([](ConfigInfo& s) {
        s.shownumbers = true;
        s.rows = 5;
        s.gap = 1;
        s.title = true;
        s.height = 30;
        // Text settings read from config.txt keep their line's newline, so the value here has one
        // too and the page is expected to carry it through.
        s.bgimage = "bg.gif\n";
        s.bgcolor = "#102030";
    });
    std::string page = PlayerImplementation::getDisplay(menu.items, 7, &settings);
    EXPECT_NE(page.find("<BODY BACKGROUND=\"/webui/src/blue/images/bg.gif\n\" BGCOLOR=\"#102030\">"),
              std::string::npos);
    EXPECT_NE(page.find("<TR><TD CLASS=title COLSPAN=2>Parent<HR></TD></TR>\n"), std::string::npos);
    // A gap of 1 gives a spacer of height 2, and the selected row is expected to have one directly
    // before and one directly after it.
    const std::string spacer = "<TR><TD CLASS=unselected HEIGHT=2></TD></TR>\n";
    EXPECT_NE(page.find(spacer + "<TR><TD WIDTH=35 ALIGN=right CLASS=selected>7 - &nbsp;</TD>"
                                 "<TD ALIGN=left HEIGHT=30 CLASS=selected>Entry 7</TD></TR>\n" + spacer),
              std::string::npos);
    EXPECT_NE(page.find("<TD WIDTH=35 ALIGN=right CLASS=unselected>6 - &nbsp;</TD>"), std::string::npos);
    EXPECT_NE(page.find("<TD WIDTH=35 ALIGN=right CLASS=unselected>10 - &nbsp;</TD>"), std::string::npos);
    // Five rows around cursor 7 start at entry 6, so number 5 must not appear. The leading bracket
    // ties the match to the start of a cell.
    EXPECT_EQ(page.find(">5 - &nbsp;"), std::string::npos);
    // A list without parents (a program list) is titled Mix.
    for (PlayerItem* item : menu.items) item->parent = nullptr;
    EXPECT_NE(PlayerImplementation::getDisplay(menu.items, 7, &settings).find(">Mix<HR>"), std::string::npos);
}

TEST(WebRemotePage, LabelsAreCutThenEscaped) {
    Menu menu(0, L"<i>Parent & co</i>");
    menu.items.push_back(new FolderItem(&menu.parent, L"Instant Mix"));
    menu.items.push_back(new FolderItem(&menu.parent, L"<script>alert(1)</script>"));
    menu.items.push_back(new FolderItem(&menu.parent, L"AB&CD"));
    ConfigInfo settings = skinWith([](ConfigInfo& s) {
        s.maxlen = 10;
        s.title = true;
        s.bgcolor = "\"><script>x()</script>";
    });
    std::string page = PlayerImplementation::getDisplay(menu.items, 1, &settings);
    // The limit of 10 counts characters of the raw label: "Instant Mix" has 11 and loses one, and
    // the script tag keeps its eight characters plus "al". Escaping first would count each entity
    // as several characters and could cut one in half.
    EXPECT_EQ(cellsOf(page), (std::vector<std::string>{"*Instant Mi", "&lt;script&gt;al", "AB&amp;CD"}));
    // The title has 18 characters and still comes out whole: maxlen applies to the entries, not to
    // the parent's name.
    EXPECT_NE(page.find(">&lt;i&gt;Parent &amp; co&lt;/i&gt;<HR>"), std::string::npos);
    EXPECT_NE(page.find(" BGCOLOR=\"&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\""), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    settings.maxlen = 256;
    EXPECT_EQ(cellsOf(PlayerImplementation::getDisplay(menu.items, 1, &settings))[0], "*Instant Mix");
}

TEST(WebRemotePage, DoubleModeShowsSongsAndAlbumsOnTwoLines) {
    apitest::ClientListener listener;
    Quillwater::Engine engine{&listener, false, false};
    for (int k = 1; k <= 8; ++k)
        addSong(engine, {L"/m", std::to_wstring(k) + L".mp3", L"<b>Title</b> " + std::to_wstring(k), L"A&B",
                         L"Album"});
    engine.resetFilter();
    // Held until the test ends, because the items below keep pointers to the engine's songs and
    // the pages are built from them.
    LockOn hold(Quillwater::innerLock, 0, 0);
    ConfigInfo settings = skinWith([](ConfigInfo& s) {
        s.doublemode = true;
        s.height = 20;
        s.rows = 7;
    });

    std::vector<PlayerItem*> songs;
    // Owns the items that the songs vector only points at, so it has to live as long as pages are
    // drawn from that vector.
    std::vector<std::unique_ptr<SongItem>> owned;
    for (Quillwater::Song* song : engine.songs) {
        owned.push_back(std::make_unique<SongItem>(nullptr, song));
        songs.push_back(owned.back().get());
    }
    std::string page = PlayerImplementation::getDisplay(songs, 1, &settings);
    // Two-line entries take two rows each, so 7 rows hold 7 / 2 = 3 of the eight songs, and the
    // height of 20 doubles to 40. Title and artist are escaped separately, while the line break
    // between them stays real markup.
    EXPECT_EQ(cellsOf(page), (std::vector<std::string>{"*&lt;b&gt;Title&lt;/b&gt; 1<br> &nbsp; by A&amp;B",
                                                       "&lt;b&gt;Title&lt;/b&gt; 2<br> &nbsp; by A&amp;B",
                                                       "&lt;b&gt;Title&lt;/b&gt; 3<br> &nbsp; by A&amp;B"}));
    EXPECT_NE(page.find("HEIGHT=40 CLASS=selected"), std::string::npos);
    // An item that has lost its song falls back to its own name, with nothing after the break. The
    // cell keeps its two-line form.
    owned[0]->song = nullptr;
    EXPECT_EQ(cellsOf(PlayerImplementation::getDisplay(songs, 1, &settings))[0],
              "*" + toUTF8(owned[0]->getName().c_str()) + "<br>");

    AlbumsItem albums(nullptr, L"Albums");
    albums.refresh(&engine);
    // All eight songs share one artist and album title, so they collapse into a single album.
    ASSERT_EQ(albums.size(), 1);
    EXPECT_EQ(cellsOf(PlayerImplementation::getDisplay(albums.children, 1, &settings)),
              (std::vector<std::string>{"*Album<br> &nbsp; by A&amp;B"}));
    // An album's contents start with its Mix folder: one line each.
    auto* album = static_cast<FolderItem*>(albums.children[0]);
    album->refresh(&engine);
    std::string contents = PlayerImplementation::getDisplay(album->children, 1, &settings);
    EXPECT_EQ(cellsOf(contents)[0], "*Mix");
    EXPECT_NE(contents.find("HEIGHT=20 CLASS=selected"), std::string::npos);
}

TEST(WebRemotePage, EmptyMenuIsAnEmptyTable) {
    std::vector<PlayerItem*> none;
    ConfigInfo settings = skinWith([](ConfigInfo& s) { s.title = true; });
    // Cursor 1 points past the end of an empty list, which must be harmless. With no item to
    // supply a parent the title falls back to Mix, and without number cells it needs no column
    // span.
    std::string page = PlayerImplementation::getDisplay(none, 1, &settings);
    EXPECT_NE(page.find("<TD CLASS=title>Mix<HR></TD></TR>\n</TABLE>"), std::string::npos);
}

// Gives each test its own temporary skins folder holding one skin, green. The folder member is
// constructed before the constructor body runs, so its path is ready for use there.
class SkinSettings : public ::testing::Test {
protected:
    SkinSettings() { std::filesystem::create_directories(folder.path() + "/green"); }
    std::string skins() const { return folder.path() + "/"; }
    // Sets the modification time explicitly, since that time decides whether getConfigInfo reads
    // the file again. Two writes in quick succession could otherwise share a time or differ by
    // chance.
    void write(const std::string& text, time_t when) {
        qwtest::writeFile(folder.file("green/config.txt"), text);
        qwtest::setModificationTime(folder.file("green/config.txt"), when);
    }
    qwtest::TempDir folder;
};

TEST_F(SkinSettings, ReadsTheKeysExactly) {
    ConfigInfo settings;
    settings.skin = "green";
    // Several keys repeat to show which lines count. Among the numbers, -7x, +13 and abc are
    // refused and leave -4, 12 and 0 standing, while the second maxlen replaces the first. A
    // capitalised Yes does not switch a flag on, "yes please" does, and the later title=no leaves
    // it on. Lines without an equals sign and unknown keys are passed over.
    qwtest::writeFile(folder.file("green/config.txt"),
                      std::string("bgimage=bg.gif\nbgcolor=#fff\nshownumbers=Yes\ntitle=yes please\ntitle=no\n"
                                  " rows = 5\nrows=-4\nrows=-7x\nheight= 12 \r\nheight= +13\ngap=abc\nmaxlen=10\nmaxlen=99\nno equals\n"
                                  "doublemode=yes\nwhatever=1\n"));
    ASSERT_TRUE(settings.load(folder.file("green/config.txt")));
    // The skin name is not a key in the file, and it survives the load that resets the other
    // settings.
    EXPECT_EQ(settings.skin, "green");
    EXPECT_EQ(settings.bgimage, "bg.gif\n");
    EXPECT_EQ(settings.bgcolor, "#fff\n");
    EXPECT_FALSE(settings.shownumbers);
    EXPECT_TRUE(settings.title);
    EXPECT_TRUE(settings.doublemode);
    // Numbers are read whole, blanks around them aside; one that is none
    // leaves the value before it.
    EXPECT_EQ(settings.rows, -4);
    EXPECT_EQ(settings.height, 12);
    EXPECT_EQ(settings.gap, 0);
    EXPECT_EQ(settings.maxlen, 99);

    // A new load starts from the defaults; a missing file changes nothing.
    qwtest::writeFile(folder.file("green/config.txt"), std::string("rows=3\n"));
    ASSERT_TRUE(settings.load(folder.file("green/config.txt")));
    EXPECT_EQ(settings.bgimage, "");
    EXPECT_FALSE(settings.title);
    EXPECT_EQ(settings.maxlen, 256);
    EXPECT_EQ(settings.rows, 3);
    EXPECT_FALSE(settings.load(folder.file("green/none.txt")));
    EXPECT_EQ(settings.rows, 3);
}

TEST_F(SkinSettings, LongLinesAreReadWhole) {
    // A long comment's tail, cut off, would set the rows.
    for (const size_t length : {size_t{1023}, size_t{1024}, size_t{1025}, size_t{2048}}) {
        ConfigInfo settings;
        // The comment ends in text that looks like a setting. A reader working in fixed-size
        // pieces would take that tail for a line of its own and set rows to 1. The gap line after
        // it shows that reading resumes at the right place.
        const std::string comment = qwtest::lineEndingIn("# ", "rows=1", length);
        qwtest::writeFile(folder.file("green/config.txt"), comment + "\ngap=3\n");
        ASSERT_TRUE(settings.load(folder.file("green/config.txt")));
        EXPECT_EQ(settings.rows, ConfigInfo().rows) << length;
        EXPECT_EQ(settings.gap, 3) << length;
    }
    for (const size_t length : qwtest::longLineLengths) {
        ConfigInfo settings;
        const std::string line = qwtest::lineEndingIn("bgcolor=", "rows=7", length);
        qwtest::writeFile(folder.file("green/config.txt"), line + "\nheight=5\n");
        ASSERT_TRUE(settings.load(folder.file("green/config.txt")));
        // Dropping the 8 characters of "bgcolor=" leaves the expected value, complete with its
        // newline.
        EXPECT_EQ(settings.bgcolor, line.substr(8) + "\n") << length;
        EXPECT_EQ(settings.rows, ConfigInfo().rows) << length;
        EXPECT_EQ(settings.height, 5) << length;
    }
}

TEST_F(SkinSettings, EditedFileTakesEffectOnTheNextLookUp) {
    write("rows=4\n", 1000000);
    ConfigInfo* settings = getConfigInfo(skins(), "green");
    EXPECT_EQ(settings->rows, 4);
    EXPECT_EQ(settings->loadedTime, 1000000);
    write("rows=6\n", 1000000);
    EXPECT_EQ(getConfigInfo(skins(), "green")->rows, 4);  // same time: the copy held stays
    write("rows=6\n", 1000060);
    // The reload fills the object already handed out, so the pointer from the first look-up stays
    // valid and shows the new rows.
    EXPECT_EQ(getConfigInfo(skins(), "green"), settings);
    EXPECT_EQ(settings->rows, 6);
    std::filesystem::remove(folder.file("green/config.txt"));
    // With the file gone there is nothing to reread, and the last values stay in use.
    EXPECT_EQ(getConfigInfo(skins(), "green")->rows, 6);
}

TEST_F(SkinSettings, SkinNamesAreOneComponentNamingAFolder) {
    qwtest::writeFile(folder.file("plain"), std::string("x"));
    EXPECT_TRUE(isSkinName(skins(), "green"));
    // Without a skins folder no name is a skin (not even one beside the program).
    EXPECT_FALSE(isSkinName("", folder.path() + "/green"));
    // Names with a slash or backslash are refused even where the path exists, as "green/" does.
    // The explicit length 6 keeps the zero byte inside the string, which would otherwise end at
    // "gre". "plain" exists but is a file, not a folder.
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("../green"), std::string("green/"),
          std::string("green\\x"), std::string("gre\0en", 6), std::string("plain"), std::string("nosuch"),
          std::string(".hidden")})
        EXPECT_FALSE(isSkinName(skins(), name)) << name;
}

}  // namespace
