// Sorting songs by every field number: each order is a strict weak ordering,
// so stable sorting keeps ties in list order and never fails; expression
// fields compare numbers or texts as decided once per sort.
#include "library/model/SongSorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/EngineTestSupport.h"
#include "library/model/RecommendableSong.h"
#include "library/model/SongFields.h"
#include "mix/MixTestSupport.h"

namespace {

using namespace Quillwater;
using mixtest::Library;
using mixtest::Track;

// Songs that differ in many fields, with ties.
std::vector<Song*> variedSongs(Library& library) {
    std::vector<Song*> songs;
    const wchar_t* titles[] = {L"The Zebra", L"apple", L"Mango", L"apple", L"banana", L"Cherry", L"mango", L"Date"};
    const wchar_t* artists[] = {L"B", L"A", L"The C", L"A", L"B", L"D", L"C", L"A"};
    const wchar_t* albums[] = {L"X", L"Y", L"X", L"Z", L"Y", L"X", L"Z", L"Y"};
    // Each formula repeats within the eight songs, so the fields set from them contain ties. The
    // values 100 + (i * 37) % 5 run 100, 102, 104, 101, 103 and then start over, which ties song 5
    // with song 0; the tracks run 0 to 3 twice.
    for (int i = 0; i < 8; ++i) {
        Song* song = library.add({titles[i], i, artists[i], albums[i], i % 2 ? L"Jazz" : L"Rock", 100 + (i * 37) % 5,
                                  1000000 + (i % 3) * 7, i % 3 != 0});
        song->track = static_cast<int16_t>((i * 5) % 4);
        song->year = static_cast<int16_t>(1990 + (i * 3) % 4);
        song->bitrate = static_cast<int16_t>(128 * (i % 3));
        song->dateAdded = 1000 + (i % 2);
        song->modified = 2000 + (i * 7) % 3;
        if (i % 4 == 1) song->flags |= songRecommendation;
        // Song 5 already got the recommendation bit on the line above (5 % 4 is 1), so it carries
        // two status flags at once and the sorter has to rank it consistently despite both.
        if (i == 5) song->flags |= songInsufficientResources;
        if (i % 3 == 2) song->setIntField(SongCustomField::rating, i);
        // The even songs get the composers A, D, A and A, from positions 3, 5, 7 and 9 % 8 = 1.
        // The four odd songs have none, so equal, different and missing values all meet in one
        // sort.
        if (i % 2 == 0) song->setCustomField(SongCustomField::composer, library.engine->createArtist(artists[(i + 3) % 8], nullptr));
        songs.push_back(song);
    }
    return songs;
}

// Irreflexive, asymmetric and with transitive incomparability.
void expectStrictWeakOrder(const SongSorter& less, const std::vector<Song*>& songs, int field) {
    // The cost is cubic in the list length: eight songs give 512 triples for each field and
    // direction, so lists passed here should stay short.
    for (Song* a : songs) {
        EXPECT_FALSE(less(a, a)) << "field " << field;
        for (Song* b : songs) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a)) << "field " << field;
            }
            for (Song* c : songs) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << "field " << field;
                }
                // Two songs tie when neither comes before the other. Ties must chain: if a tied
                // with b and b with c while a came before c, there would be no tie groups, and
                // std::stable_sort has undefined behaviour for such an order.
                bool abEqual = !less(a, b) && !less(b, a);
                bool bcEqual = !less(b, c) && !less(c, b);
                if (abEqual && bcEqual) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a)) << "field " << field;
                }
            }
        }
    }
}

TEST(SongSorter, EveryFieldIsAStrictWeakOrder) {
    Library library;
    std::vector<Song*> songs = variedSongs(library);
    for (int field = 0; field < songFieldCount; ++field) {
        for (bool ascending : {true, false}) {
            // The third argument switches the secondary keys. Here it follows the parity of the
            // field number, so field 0 runs with them and field 5 without; this loop gives no
            // field both settings.
            SongSorter sorter(field, ascending, field % 2 == 0);
            expectStrictWeakOrder(sorter, songs, field);
            std::vector<Song*> sorted = songs;
            std::stable_sort(sorted.begin(), sorted.end(), sorter);
            EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), sorter)) << field;
            // Ties keep their list order.
            for (size_t i = 1; i < sorted.size(); ++i) {
                // Looking at neighbours is enough, since tied songs end up side by side after
                // sorting. Each song pointer occurs once in songs, so std::find gives its original
                // position.
                if (!sorter(sorted[i - 1], sorted[i]) && !sorter(sorted[i], sorted[i - 1])) {
                    EXPECT_LT(std::find(songs.begin(), songs.end(), sorted[i - 1]),
                              std::find(songs.begin(), songs.end(), sorted[i]))
                        << "field " << field;
                }
            }
        }
    }
}

TEST(SongSorter, FieldOrders) {
    Library library;
    Song* early = library.add({L"early", 0, L"Artist", L"Same"});
    Song* late = library.add({L"late", 1, L"Artist", L"Same"});
    early->year = 1970;
    late->year = 2001;
    early->track = 2;
    late->track = 1;
    EXPECT_TRUE(SongSorter(5, false, false)(late, early)) << "descending: the later year first";
    EXPECT_FALSE(SongSorter(5, false, false)(early, late));
    EXPECT_TRUE(SongSorter(5, true, false)(early, late));

    // Equal album sort names: track numbers only with secondary keys.
    EXPECT_TRUE(SongSorter(0, true, true)(late, early));
    // Without secondary keys the two songs tie on the album name, so neither order holds, even
    // though late has track 1 and early has track 2.
    EXPECT_FALSE(SongSorter(0, true, false)(late, early));
    EXPECT_FALSE(SongSorter(0, true, false)(early, late));

    // Composer: missing never first; present before missing.
    EXPECT_FALSE(SongSorter(14, true, false)(early, late));
    EXPECT_FALSE(SongSorter(14, true, false)(late, early));
    early->setCustomField(SongCustomField::composer, library.engine->createArtist(L"Bach", nullptr));
    EXPECT_TRUE(SongSorter(14, true, false)(early, late));
    EXPECT_FALSE(SongSorter(14, true, false)(late, early));

    // Status: recommendation, analysed, then the unanalysed kinds.
    Song* recommended = library.add({L"rec", 2});
    recommended->flags |= songRecommendation;
    Song* waiting = library.add({L"wait", 3, L"A", L"B", L"C", 200, 1, false});
    Song* failed = library.add({L"fail", 4, L"A", L"B", L"C", 200, 1, false});
    failed->flags |= songUnanalyzable;
    // The list starts in exactly the reverse of the expected order, so leaving it untouched cannot
    // pass. Both waiting and failed were added with false as their last value; only failed also
    // has the unanalyzable flag.
    std::vector<Song*> list{failed, waiting, early, recommended};
    std::stable_sort(list.begin(), list.end(), SongSorter(6, true, false));
    EXPECT_EQ(list, (std::vector<Song*>{recommended, early, waiting, failed}));

    // By name: sort names ignoring "The", then the exact titles.
    Song* the = library.add({L"The Apple", 5});
    Song* apple = library.add({L"apple", 6});
    // Both sort names are equal once case is ignored, so the exact titles decide: T (0x54) comes
    // before a (0x61), which puts The Apple first.
    EXPECT_TRUE(SongNameCompare(the, apple));
    EXPECT_FALSE(SongNameCompare(apple, the));
}

class ExpressionSorting : public testing::Test {
protected:
    // Expression fields are registered through free functions, not through a Library, so they
    // would outlast a single test. Clearing them before and after lets each test find its own
    // field at firstExprField.
    void SetUp() override { resetExprFields(); }
    void TearDown() override { resetExprFields(); }
};

TEST_F(ExpressionSorting, NumbersWithFailuresLast) {
    // The year 2000 divides by zero and gives a failed value. The others give 25 for 2004, 100 for
    // 2001, 50 for 2002 and 10 for 2010, so rising values mean falling years.
    ASSERT_TRUE(addExprField("inverse", "100 / (year - 2000)", numberFieldType));
    Library library;
    std::vector<Song*> songs;
    for (int year : {2004, 2000, 2001, 2002, 2000, 2010}) {
        // The suffix is the position in the list, giving y2000-1 and y2000-4, so the two songs of
        // the same year still have different titles.
        Song* song = library.add({L"y" + std::to_wstring(year) + L"-" + std::to_wstring(songs.size()), 0});
        song->year = static_cast<int16_t>(year);
        songs.push_back(song);
    }
    for (bool ascending : {true, false}) {
        SongSorter sorter(firstExprField, ascending, false);
        expectStrictWeakOrder(sorter, songs, firstExprField);
        std::vector<Song*> sorted = songs;
        std::stable_sort(sorted.begin(), sorted.end(), sorter);
        std::vector<int> years;
        for (Song* song : sorted) years.push_back(song->year);
        // The direction reverses the numbers but not the failures: both songs of 2000 stay at the
        // end either way.
        if (ascending)
            EXPECT_EQ(years, (std::vector<int>{2010, 2004, 2002, 2001, 2000, 2000}));
        else
            EXPECT_EQ(years, (std::vector<int>{2001, 2002, 2004, 2010, 2000, 2000}));
        EXPECT_EQ(sorted[4], songs[1]) << "failed values keep their order";
    }
}

TEST_F(ExpressionSorting, TextFieldsCompareDisplayTexts) {
    ASSERT_TRUE(addExprField("label", "title", textFieldType));
    Library library;
    std::vector<Song*> songs{library.add({L"b10", 0}), library.add({L"b9", 1}), library.add({L"a", 2})};
    SongSorter sorter(firstExprField, true, false);
    expectStrictWeakOrder(sorter, songs, firstExprField);
    std::vector<Song*> sorted = songs;
    std::stable_sort(sorted.begin(), sorted.end(), sorter);
    // Only the front is checked: a sorts before both b titles, while the order of b10 and b9 is
    // left open here.
    EXPECT_EQ(sorted.front(), songs[2]);
    // An inactive expression field is a text field with empty texts: all equal.
    SongSorter inactive(firstExprField + 4, true, false);
    EXPECT_FALSE(inactive(songs[0], songs[1]));
    EXPECT_FALSE(inactive(songs[1], songs[0]));
}

TEST(RecommendationLinks, BuyAndReferralUrls) {
    CDBabySong song;
    EXPECT_EQ(song.sourceId, 1);
    EXPECT_EQ(song.getBuyURL(), cdBabyStoreAddress + L"/cd//from/lorvanti");
    song.storeCode = L"123456789012345678901234";  // exactly 24: no album code
    EXPECT_EQ(song.getBuyURL(), cdBabyStoreAddress + L"/cd//from/lorvanti");
    // The album code starts after the first 24 characters and ends before the dash, so
    // albumcode-77 gives albumcode. With nothing after character 24 the path segment stays empty,
    // as in the two checks above.
    song.storeCode = L"123456789012345678901234albumcode-77";
    EXPECT_EQ(song.getBuyURL(), cdBabyStoreAddress + L"/cd/albumcode/from/lorvanti");
    RecommendableSong plain(4);
    EXPECT_EQ(plain.getBuyURL(), L"");

    Library library;
    Song* track = library.add({L"Rock & Roll?", 1, L"AC/DC", L"Back=Black"});
    // The 12.9 is cut to rwh=12, not rounded; the 3 becomes store and the final 2 becomes rt. The
    // texts contain reserved characters, so each has to be escaped on its own, with + for a space
    // and lower-case hex digits.
    std::wstring url = track->getReferralURL(L"http://127.0.0.1:9/ask", 12.9f, 3, L"en&x=1", 2);
    const std::wstring start = L"http://127.0.0.1:9/ask?title=Rock+%26+Roll%3f&album=Back%3dBlack&artist=AC%2fDC&data=";
    ASSERT_EQ(url.compare(0, start.size(), start), 0) << toUTF8(url.c_str());
    const std::wstring end = L"&v=1&rwh=12&rt=2&store=3&lang=en%26x%3d1&os=linux";
    // This has to stop the test before the next line: with a shorter URL the unsigned subtraction
    // would wrap to a huge position and substr would throw.
    ASSERT_GE(url.size(), end.size());
    EXPECT_EQ(url.substr(url.size() - end.size()), end);
    const std::wstring data = url.substr(start.size(), url.size() - start.size() - end.size());
    EXPECT_FALSE(data.empty());
    EXPECT_EQ(data.find_first_of(L"+/=&?"), std::wstring::npos) << "the payload is encoded";

    // Without the data flag the whole data parameter disappears instead of being sent with an
    // empty value.
    track->flags &= ~songHasData;
    EXPECT_EQ(track->getReferralURL(L"b", 0, 0, L"", 0).find(L"&data="), std::wstring::npos);
}

}  // namespace
