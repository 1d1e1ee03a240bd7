// Search engines from Mycroft plug-ins: URLs, duplicates, order and records.
#include <gtest/gtest.h>

#include <string>

#include "foundation/DataStream.h"
#include "services/SearchEngines.h"
#include "support/TestSupport.h"

using namespace Quillwater;

namespace {

// The action stands on the second line of its tag, lang holds a bare ampersand, and
// resultListStart has tag brackets inside its quotes. The input marked user takes the search
// words; the two with a value are the fixed parameters.
const char* plugin =
    "# Mycroft plug-in\n"
    "<search version=\"7.1\" name=\"Song Finder\" description=\"Finds songs\" method=\"GET\"\n"
    "        action=\"http://search.example/find\">\n"
    "<input name=\"q\" user>\n"
    "<input name=\"src\" value=\"tervola mixer\">\n"
    "<input name=\"lang\" value=\"en&de\">\n"
    "<interpret resultListStart=\"<ul>\">\n"
    "</search>\n"
    "<browser update=\"http://search.example/plugin.src\">\n";

// Name and action go in unescaped, so neither may hold a double quote.
std::string withName(const std::string& name, const std::string& action) {
    return "<search name=\"" + name + "\" action=\"" + action + "\"><input name=\"q\" user></search>";
}

// searchEngines is a global that outlives each test, so the fixture empties it on both sides; an
// engine left behind would turn the next test's plug-in into a duplicate or shift the indexes.
class SearchEngines : public ::testing::Test {
protected:
    void SetUp() override { searchEngines.clear(); }
    void TearDown() override { searchEngines.clear(); }
};

TEST_F(SearchEngines, APluginGivesItsURLWithFixedParametersInOrder) {
    const unsigned char icon[] = {0x89, 'P', 'N', 'G'};
    ASSERT_TRUE(addMycroftSearchEngine(plugin, icon, sizeof icon));
    ASSERT_EQ(searchEngines.size(), 1u);
    const SearchEngine& engine = *searchEngines[0];
    EXPECT_EQ(engine.name, L"Song Finder");
    EXPECT_EQ(engine.description, L"Finds songs");
    EXPECT_EQ(engine.icon.size(), 4u);
    // The typed words fill the user input, ahead of the fixed parameters. A blank becomes +, an
    // ampersand %26, and é its two UTF-8 bytes c3 a9 in lower-case hex.
    EXPECT_EQ(engine.getURL(L"Abba & \u00e9t\u00e9"),
              L"http://search.example/find?q=Abba+%26+%c3%a9t%c3%a9&src=tervola+mixer&lang=en%26de");
    // The same plug-in again is accepted and not added.
    EXPECT_TRUE(addMycroftSearchEngine(plugin, nullptr, 0));
    EXPECT_EQ(searchEngines.size(), 1u);
}

TEST_F(SearchEngines, InvalidPluginsAreRefused) {
    // Each text breaks one rule: no user input, no name, no action, then two actions whose scheme
    // is neither http nor https.
    const std::string cases[] = {
        "<search name=\"No input\" action=\"http://a.example/\"><input name=\"x\" value=\"1\"></search>",
        "<search action=\"http://a.example/\"><input name=\"q\" user></search>",
        "<search name=\"No action\"><input name=\"q\" user></search>",
        withName("Script", "javascript:alert(1)"),
        withName("File", "file:///etc/passwd"),
    };
    for (const std::string& text : cases) EXPECT_FALSE(addMycroftSearchEngine(text, nullptr, 0)) << text;
    EXPECT_TRUE(searchEngines.empty());
    // The scheme is matched without regard to case, so HTTPS passes.
    EXPECT_TRUE(addMycroftSearchEngine(withName("Secure", "HTTPS://b.example/s"), nullptr, 0));
}

TEST_F(SearchEngines, FilesReportWhyTheyFailed) {
    qwtest::TempDir dir;
    std::wstring good = qwtest::widen(dir.path() + "/good.src");
    std::wstring bad = qwtest::widen(dir.path() + "/bad.src");
    qwtest::writeFile(dir.path() + "/good.src", qwtest::bytesOf(std::string(plugin)));
    qwtest::writeFile(dir.path() + "/bad.src", qwtest::bytesOf(std::string("<search name=\"x\">")));
    // No call here is expected to report -1, so the 1 below must have been written by
    // addSearchEngine.
    int error = -1;
    EXPECT_FALSE(addSearchEngine(qwtest::widen(dir.path() + "/missing.src"), L"", error));
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(addSearchEngine(bad, L"", error));
    EXPECT_EQ(error, 2);
    // The second path names the icon file. The plug-in itself serves as one here, so the icon must
    // come out as long as the plug-in text.
    EXPECT_TRUE(addSearchEngine(good, good, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(searchEngines[0]->icon.size(), std::string(plugin).size());
}

TEST_F(SearchEngines, TheListIsSortedIgnoringCaseAndPunctuation) {
    for (const char* name : {"zeta", "Alpha", "beta", "B.E.T.A. two"})
        addMycroftSearchEngine(withName(name, std::string("http://") + name + ".example/"), nullptr, 0);
    // Same name in another case, or same action: duplicates.
    EXPECT_TRUE(addMycroftSearchEngine(withName("ALPHA", "http://other.example/"), nullptr, 0));
    EXPECT_TRUE(addMycroftSearchEngine(withName("Gamma", "HTTP://ZETA.example/"), nullptr, 0));
    std::vector<std::wstring> names;
    for (const auto& engine : searchEngines) names.push_back(engine->name);
    // Without its full stops the third name reads "beta two", which sorts after beta; with them it
    // would come before, as a full stop is below e. ALPHA and Gamma are absent although their
    // calls returned true.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"beta", L"B.E.T.A. two", L"zeta"}));
}

TEST_F(SearchEngines, RecordsRoundTripAndVersionOneHasNoFixedParameters) {
    const unsigned char icon[] = {1, 2, 3};
    ASSERT_TRUE(addMycroftSearchEngine(plugin, icon, sizeof icon));
    BufferDataOutput out;
    searchEngines[0]->writeExternal(out);
    qwtest::Bytes bytes = qwtest::bytesOf(out);
    EXPECT_EQ(bytes.at(0), 2);
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    SearchEngine back;
    back.readExternal(in);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(back.getURL(L"x"), searchEngines[0]->getURL(L"x"));
    EXPECT_EQ(back.icon, std::vector<unsigned char>(icon, icon + 3));

    // Version 1: the same record without the fixed parameters.
    qwtest::Bytes old(bytes);
    old[0] = 1;
    // After the version byte comes a two-byte length, high byte first, then that many bytes of
    // fixed parameters. Length bytes 0 and 30 would give 2 + 30 = 32 bytes to cut.
    size_t fixedLength = 2 + static_cast<size_t>((old[1] << 8) | old[2]);
    old.erase(old.begin() + 1, old.begin() + 1 + static_cast<std::ptrdiff_t>(fixedLength));
    BufferDataInput oldIn(old.data(), static_cast<int>(old.size()));
    SearchEngine first;
    first.readExternal(oldIn);
    EXPECT_EQ(first.fixedParameters, L"");
    EXPECT_EQ(first.name, L"Song Finder");

    // The same body was just read as version 1, so the exception can only come from the version
    // byte.
    old[0] = 3;
    BufferDataInput badIn(old.data(), static_cast<int>(old.size()));
    try {
        first.readExternal(badIn);
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Unsupported version (SearchEngine)");
    }
}

}  // namespace
