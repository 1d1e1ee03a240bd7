// Every key of the settings file and every parameter of the /server forms,
// taken from the program's own tables, against a table of values: each is
// read whole and taken, or refused by name with nothing changed, and what
// the running program holds is what the file it saved reads back as.
#include <gtest/gtest.h>

#ifdef QW_SERVER_LIBRARY

#include <cctype>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "foundation/Encoders.h"
#include "http/QWServer.h"
#include "library/model/Engine.h"
#include "media/Ssdp.h"
#include "server/HeadlessClient.h"
#include "server/UIImplementation.h"
#include "services/NetHttp.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::string_literals;

// The UTF-8 form of U+FEFF. In front of a settings file it has to be skipped, but inside a form
// value it is ordinary data, so "5" after it is no number while a line of text may hold it.
const std::string byteOrderMark = "\xEF\xBB\xBF";
// Far too long for a number of any kind, yet a fair value for a text, which has to keep all 70000
// bytes.
const std::string seventyThousandDigits(70000, '7');

// The settings that live outside the client go back to their defaults.
void resetProcessSettings() {
    // These four are process-wide, so they outlive a client. A test that read a file setting one
    // of them would hand its value on to the next test if they were not put back.
    ssdpInterface.set("");
    ssdpPort = 1900;
    exchangeDeadlineMillis = defaultExchangeDeadlineMillis;
    downloadDeadlineMillis = defaultDownloadDeadlineMillis;
}

// A line feed is left out because it ends a line and so cannot be part of a value read from the
// file. A CR counts, so "5\r" trims to "5".
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Blanks inside the text stay: " 5 abc " becomes "5 abc". Text made only of blanks comes back
// empty, because the first loop stops at the end and the second then has nothing left to cut.
std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Digits only, with a leading '-', within the range: worked out here on
// the text itself, apart from the program's reader.
bool isNumberIn(const std::string& text, long long lowest, long long highest) {
    // Only one minus sign is taken off, so "-" leaves no digits and "--5" leaves "-5"; both are
    // refused below. A plus sign is no digit, which refuses "+5" as well.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // std::stoll throws on a number outside long long. Eighteen digits always fit, so longer text
    // is called out of range before the conversion, zeros in front included. A bound with nineteen
    // digits would therefore be judged outside its own range.
    if (digits.size() > 18) return false;
    const long long value = negative ? -std::stoll(digits) : std::stoll(digits);
    // Both bounds belong to the range: with 1 and 65535, both "1" and "65535" pass while "0" and
    // "65536" do not.
    return value >= lowest && value <= highest;
}

std::string numberText(long long value) {
    return std::to_string(value);
}

// A value of the key that the reader takes; `second` gives another one.
std::string goodValue(const Parameter& key, bool second = false) {
    // The second value has to stay inside the range too: a key from 1 to 65535 gives 1 and then 8,
    // while one from 0 to 1 gives 0 and then 1, because the sum is cut at the highest. A size also
    // changes its unit, so that number and unit both differ between the two values.
    switch (key.kind) {
        case ValueKind::text:
            return second ? "second" : "first";
        case ValueKind::size:
            return numberText(second ? key.highest : key.lowest) + (second ? " min" : " tracks");
        case ValueKind::clamped:
            return second ? "7" : "3";
        default:
            return numberText(second ? std::min<long long>(key.highest, key.lowest + 7) : key.lowest);
    }
}

// Tests that write a settings file in a folder of their own and look at what a new client makes of
// it. Each file is judged through the client's saved text, so two files mean the same when their
// texts are equal.
class SettingsReader : public ::testing::Test {
protected:
    // The reset runs on both sides of a test: before it, because another fixture or test may have
    // left values behind, and after it, so that this one leaves none.
    void SetUp() override { resetProcessSettings(); }
    void TearDown() override { resetProcessSettings(); }

    std::string path() const { return folder.file("qwx.ini"); }

    // A fresh client that has read the file holding these bytes.
    std::unique_ptr<HeadlessClient> read(const std::string& bytes) {
        // Without this reset a value that an earlier file gave to a process-wide setting would
        // still be there, and a comparison with the defaults would depend on the order of the
        // calls.
        resetProcessSettings();
        qwtest::writeFile(path(), bytes);
        auto client = std::make_unique<HeadlessClient>();
        // The path has to be set before readSettings, which is given no path of its own.
        client->setSettingsFile(qwtest::widen(path()));
        client->readSettings();
        return client;
    }

    // What a client holds after reading the bytes, as its saved text.
    std::string settingsAfter(const std::string& bytes) { return read(bytes)->settingsText(); }

    qwtest::TempDir folder;
};

// The comparison is exact, case included. It is used to skip a misspelling that happens to be the
// name of another key.
bool findsKey(const std::string& name) {
    for (const Parameter& key : settingKeys())
        if (name == key.name) return true;
    return false;
}

// Whether the reader must take the value of the key, worked out apart
// from the program's reader.
bool takes(const Parameter& key, const std::string& value) {
    // A NUL refuses a value of any kind, text included, so it is looked for before the kind
    // matters.
    if (value.find('\0') != std::string::npos) return false;
    const std::string text = trimmed(value);
    // Blanks around a value are dropped first, so " 5 " is judged as "5". Kinds without a case of
    // their own are treated as numbers that must lie between the key's bounds.
    switch (key.kind) {
        case ValueKind::text:
            return true;
        // The key's own bounds play no part here: any number that fits an int is taken.
        // 1099511627776, which is 2 to the power 40, does not fit and is refused.
        case ValueKind::clamped:
            return isNumberIn(text, INT_MIN, INT_MAX);
        case ValueKind::size: {
            // Finds where the number ends, stepping over a leading minus. In "-5 tracks" it starts
            // at 1 and stops at 2, which leaves "-5" as the number and " tracks" as the unit.
            size_t digits = text.empty() || text[0] != '-' ? 0 : 1;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            // Both halves must hold. "3abc tracks" fails on its unit, "abc tracks". An empty value
            // with the unit added is " tracks": the unit matches, but the number is empty and
            // fails. Only the unit tracks is known here, because it is the only one the sweep
            // adds.
            return trimmed(text.substr(digits)) == "tracks" && isNumberIn(text.substr(0, digits), key.lowest, key.highest);
        }
        default:
            return isNumberIn(text, key.lowest, key.highest);
    }
}

// Each value is tried in a file of one line. The expected outcome comes from takes(), and a
// refused value must leave the defaults while a taken one must survive being saved and read again.
TEST_F(SettingsReader, EveryKeyTakesAValueWholeOrRefusesIt) {
    const std::string defaults = settingsAfter("");
    for (const Parameter& key : settingKeys()) {
        // Values such as "3abc", "5 abc" and "1e3" catch a reader that stops at the first
        // character it cannot use. The one with 1995 blanks puts its bad tail almost 2000 bytes
        // into the value, where a reader with a short buffer would miss it. The literals ending in
        // s keep their NUL, which a plain literal would be cut at.
        std::vector<std::string> values = {
            "", "abc", "3abc", "-5", "0", "1", "5 abc", "5" + std::string(1995, ' ') + "abc", "1e3", "+5",
            "1099511627776", "5\0junk"s, "\0"s, seventyThousandDigits, " 5 ", "5\r", "\t5",
            numberText(key.lowest), numberText(key.highest),
        };
        // A key may use the whole range of long long, and stepping past its end would overflow a
        // signed number, which is undefined. Such a key gets no value beyond that bound.
        if (key.lowest > LLONG_MIN) values.push_back(numberText(key.lowest - 1));
        if (key.highest < LLONG_MAX) values.push_back(numberText(key.highest + 1));
        // A size is a number and a unit word; a CR alone ends the line before it.
        if (key.kind == ValueKind::size) {
            // With the unit added this would be "5\r tracks". The CR would end the line after the
            // 5 and leave " tracks" as a line of its own, so the case would test something else.
            std::erase(values, "5\r");
            for (std::string& value : values) value += " tracks";
        }
        for (const std::string& value : values) {
            // Cut to 40 characters so that a failure does not print 70000 digits.
            SCOPED_TRACE(std::string(key.name) + "=" + value.substr(0, 40));
            std::unique_ptr<HeadlessClient> client = read(std::string(key.name) + "=" + value + "\n");
            // A value that cannot be used belongs in the other list, so this one stays empty
            // either way. The call to front() is evaluated only when the check fails, that is,
            // when there is something in the list.
            EXPECT_TRUE(client->settingNotices.empty()) << client->settingNotices.front();
            if (!takes(key, value)) {
                // An ASSERT, because the lines below index the first element and would read past
                // an empty vector.
                ASSERT_EQ(client->unusableSettings.size(), 1u);
                // rfind with position 0 can match only at the start, so this is a test for a
                // prefix. The reason at the end of the message is not compared, as it differs from
                // key to key.
                EXPECT_EQ(client->unusableSettings[0].rfind("the setting "s + key.name + "=", 0), 0u)
                    << client->unusableSettings[0];
                EXPECT_NE(client->unusableSettings[0].find(" in " + path() + " cannot be used: "), std::string::npos);
                // The refused line was the only one in the file, so nothing may differ from an
                // empty file.
                EXPECT_EQ(client->settingsText(), defaults) << "a refused value was taken";
                continue;
            }
            EXPECT_TRUE(client->unusableSettings.empty()) << client->unusableSettings.front();
            // What it holds now, saved, reads back the same.
            const std::string held = client->settingsText();
            ASSERT_TRUE(client->saveSettings());
            // The saved bytes are fetched before read() writes to the same path. What the new
            // client holds can then only have come from the file, since everything outside it was
            // reset.
            std::unique_ptr<HeadlessClient> again = read(qwtest::readText(path()));
            EXPECT_TRUE(again->unusableSettings.empty() && again->settingNotices.empty());
            EXPECT_EQ(again->settingsText(), held);
        }
    }
}

// How a line is written does not change what it says.
TEST_F(SettingsReader, EveryKeyReadsTheSameThroughBlanksMarksAndLineEnds) {
    for (const Parameter& key : settingKeys()) {
        SCOPED_TRACE(key.name);
        const std::string name = key.name;
        // The first good value is often a key's lowest and might equal its default, and then a
        // line that was dropped unread would go unnoticed.
        const std::string value = goodValue(key, true);
        const std::string plain = settingsAfter(name + "=" + value + "\n");
        // In turn: a byte-order mark, blanks and a tab around key and value, CR LF under a section
        // heading, a last line with no end, and empty lines on both sides. None of them may change
        // the value or cause a message.
        for (const std::string& spelling :
             {byteOrderMark + name + "=" + value + "\n", "  " + name + " \t= " + value + "  \n",
              "[mix]\r\n" + name + "=" + value + "\r\n", name + "=" + value, "\n\n" + name + "=" + value + "\n\n"}) {
            std::unique_ptr<HeadlessClient> client = read(spelling);
            EXPECT_TRUE(client->unusableSettings.empty() && client->settingNotices.empty())
                << ::testing::PrintToString(spelling);
            EXPECT_EQ(client->settingsText(), plain) << ::testing::PrintToString(spelling);
        }
    }
}

TEST_F(SettingsReader, TheLastOfARepeatedKeyCountsAndIsTold) {
    for (const Parameter& key : settingKeys()) {
        SCOPED_TRACE(key.name);
        const std::string name = key.name;
        // The reference is a file that holds only the later line, so the earlier one must leave no
        // trace.
        const std::string last = settingsAfter(name + "=" + goodValue(key, true) + "\n");
        std::unique_ptr<HeadlessClient> client =
            read(name + "=" + goodValue(key) + "\ncolour=0\n" + name + "=" + goodValue(key, true) + "\n");
        EXPECT_EQ(client->settingsText(), last);
        ASSERT_EQ(client->settingNotices.size(), 2u);
        EXPECT_EQ(client->settingNotices[1],
                  "the key " + name + " in " + path() + " is set more than once (lines 1 and 3): the last one counts");
    }
}

// A line of any length is one line: its tail never becomes a setting.
TEST_F(SettingsReader, ALongLineIsReadWhole) {
    const std::string defaults = settingsAfter("");
    for (const Parameter& key : settingKeys()) {
        SCOPED_TRACE(key.name);
        // With "note=" in front, 1018 letters fill 1023 bytes and 4090 fill 4095. A reader using a
        // buffer of 1024 or 4096 bytes with a closing NUL would break the line exactly there, and
        // the next piece would begin with a real key=value. The last length goes past 65536.
        for (size_t length : {1018u, 4090u, 70000u}) {
            std::unique_ptr<HeadlessClient> client =
                read("note=" + std::string(length, 'a') + key.name + "=" + goodValue(key, true) + "\n");
            EXPECT_EQ(client->settingsText(), defaults);
            // A single notice also shows that the line was not split, since a second piece would
            // have been reported or taken.
            ASSERT_EQ(client->settingNotices.size(), 1u);
            EXPECT_EQ(client->settingNotices[0],
                      "line 1 in " + path() + " has a key the program does not know, passed over: note");
        }
        // A text value keeps all of its bytes.
        if (key.kind == ValueKind::text) {
            std::unique_ptr<HeadlessClient> client = read(std::string(key.name) + "=" + std::string(70000, '7') + "\n");
            // The equals sign in front and the line feed behind pin both ends of the value, so one
            // that was cut short or split does not match.
            EXPECT_NE(client->settingsText().find("=" + std::string(70000, '7') + "\n"), std::string::npos);
        }
    }
}

TEST_F(SettingsReader, LinesItDoesNotUnderstandAreToldOnce) {
    const std::string defaults = settingsAfter("");
    std::unique_ptr<HeadlessClient> client =
        read("[mix]\nwhat 8080\ncolour=blue\nColour=red\ncolour=green\n# a note\n\n[services]\n");
    // Line 6, a comment, is passed over without a word.
    EXPECT_EQ(client->settingsText(), defaults);
    // "what 8080" has no equals sign but resembles no known key, so it is only a notice and does
    // not make the settings unusable.
    EXPECT_TRUE(client->unusableSettings.empty());
    const std::string in = " in " + path();
    EXPECT_EQ(client->settingNotices,
              (std::vector<std::string>{
                  "line 2" + in + " is no key=value setting and was passed over: what 8080",
                  "line 3" + in + " has a key the program does not know, passed over: colour",
              }));
}

std::string upperCase(std::string text) {
    // std::toupper is undefined for a negative value, which a plain char may have, hence the step
    // through unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// UTF-16 of ASCII text, with its byte-order mark.
std::string utf16(const std::string& text, bool bigEndian) {
    // The mark is U+FEFF written in the chosen byte order, which is how a reader tells the two
    // orders apart.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
        // An ASCII character takes two bytes, one of them zero: "p" is 00 70 in big-endian order
        // and 70 00 in little-endian order. A character beyond ASCII would come out wrong here.
        bytes += bigEndian ? '\0' : c;
        bytes += bigEndian ? c : '\0';
    }
    return bytes;
}

// However an editor saved the file, every key reads as in a plain one.
TEST_F(SettingsReader, EveryKeyReadsTheSameThroughCaseEncodingsAndLineEnds) {
    // Each key goes through five spellings in three encodings, and all fifteen files must give the
    // same text as the plain one.
    for (const Parameter& key : settingKeys()) {
        SCOPED_TRACE(key.name);
        const std::string name = key.name;
        const std::string value = goodValue(key, true);
        // A second key on the line after, so that the line end is read too.
        const std::string other = name == "style" ? "variety" : "style";
        // The second key is style, or variety when style is the key under test, since setting one
        // key twice would add a notice and fail the checks below.
        const std::string plain = settingsAfter("[mix]\n" + name + "=" + value + "\n" + other + "=4\n");
        std::string mixed = name;
        // Only the first letter changes, so style becomes Style, which lies between the all-lower
        // and all-upper spellings.
        mixed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[0])));
        // The first two files use CR alone, with and without an end on the last line. The third
        // mixes CR LF, CR and LF CR, so empty lines appear that must be passed over. In the last
        // two only headings and key names change case; the values stay as they are.
        const std::string lines[] = {
            "[mix]\r" + name + "=" + value + "\r" + other + "=4\r",
            "[mix]\r" + name + "=" + value + "\r" + other + "=4",
            "[mix]\r\n" + name + "=" + value + "\r\r" + other + "=4\n\r",
            "[MIX]\n" + upperCase(name) + "=" + value + "\n" + upperCase(other) + "=4\n",
            "[mix]\n" + mixed + " = " + value + "\n" + other + "=4\n",
        };
        for (const std::string& spelling : lines)
            for (int encoding = 0; encoding < 3; ++encoding) {
                // Encoding 0 is the spelling as it stands, 1 is UTF-16 in little-endian order and
                // 2 in big-endian order.
                const std::string bytes = encoding == 0 ? spelling : utf16(spelling, encoding == 2);
                std::unique_ptr<HeadlessClient> client = read(bytes);
                // The check covers two lists and may fail on notices alone, so the message tests
                // for an empty list before it calls front().
                EXPECT_TRUE(client->unusableSettings.empty() && client->settingNotices.empty())
                    << ::testing::PrintToString(bytes)
                    << (client->unusableSettings.empty() ? "" : client->unusableSettings.front());
                EXPECT_EQ(client->settingsText(), plain) << ::testing::PrintToString(bytes);
            }
    }
}

// A line that reads like a known key but is none refuses the settings, and
// the message names the key it resembles; so does a key a letter or two
// from a known one. Everything else unknown is told and passed over.
TEST_F(SettingsReader, AKeyThatResemblesAKnownOneIsRefusedNamingIt) {
    const std::string defaults = settingsAfter("");
    // U+00A0 looks like a blank but is not trimmed as one, so it becomes part of the key and the
    // message has to spell it out as <U+00A0>.
    const std::string noBreakSpace = "\xC2\xA0";
    // U+FF1D looks like an equals sign but does not separate key from value, so a line that uses
    // it has no separator at all.
    const std::string fullwidthEquals = "\xEF\xBC\x9D";
    for (const Parameter& key : settingKeys()) {
        const std::string name = key.name;
        const std::string value = goodValue(key, true);
        std::string swapped = name;
        // Turns port into prot. Where the second and third letters are the same the name does not
        // change, and the case is left out below.
        std::swap(swapped[1], swapped[2]);
        std::string dropped = name;
        // Takes out the middle letter: style has five, so index 2 goes and "stle" is left.
        dropped.erase(name.size() / 2, 1);
        struct Case {
            std::string line;
            std::string told;
        };
        // Each line must be refused, with the text in told following the line number. The last
        // part of it names the key, since these spellings contain the whole name and point to no
        // other.
        std::vector<Case> cases = {
            {name + noBreakSpace + "=" + value, "has the key " + name + "<U+00A0>, which the program does not know; "
                                                "it resembles the key " + name},
            {noBreakSpace + name + "=" + value, "has the key <U+00A0>" + name + ", which the program does not know; "
                                                "it resembles the key " + name},
            {name + fullwidthEquals + value, "is no key=value setting, though it reads like the key " + name + ": " +
                                                 name + fullwidthEquals + value +
                                                 " (a fullwidth U+FF1D stands where = belongs)"},
            {name + " " + value, "is no key=value setting, though it reads like the key " + name + ": " + name +
                                     " " + value},
            {name + "x=" + value, "has the key " + name + "x, which the program does not know; it resembles the key " +
                                      name},
        };
        // The expected text stops before the name of the key it resembles. It is compared as a
        // prefix, so a changed name may turn out to be closer to some other key without failing
        // the test.
        if (swapped != name)
            cases.push_back({swapped + "=" + value,
                             "has the key " + swapped + ", which the program does not know; it resembles the key "});
        // Names of four letters or fewer are not tried with a letter missing, and neither is a
        // shortened name that is itself a key, because that line would be taken.
        if (name.size() > 4 && !findsKey(dropped))
            cases.push_back({dropped + "=" + value,
                             "has the key " + dropped + ", which the program does not know; it resembles the key "});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            std::unique_ptr<HeadlessClient> client = read("[mix]\n" + c.line + "\n");
            ASSERT_EQ(client->unusableSettings.size(), 1u) << ::testing::PrintToString(client->settingNotices);
            EXPECT_EQ(client->unusableSettings[0].rfind("line 2 in " + path() + " " + c.told, 0), 0u)
                << client->unusableSettings[0];
            EXPECT_EQ(client->settingsText(), defaults);
        }
    }
    // Far from every key, or commented out: told, passed over, the rest read.
    std::unique_ptr<HeadlessClient> client =
        read("colour=blue\nport=9\nlibrary path=/x\n#port=1\n;port=2\n# port 3\n; prot=4\n");
    EXPECT_TRUE(client->unusableSettings.empty()) << client->unusableSettings.front();
    // Two unknown keys; commented lines pass without a word.
    EXPECT_EQ(client->settingNotices.size(), 2u);
    EXPECT_EQ(client->port, 9);
}

// A file that is there but cannot be read as settings is never taken as
// none: each way is named.
TEST_F(SettingsReader, AFileThatCannotBeReadIsNamed) {
    // make puts something unreadable at the path it is given, and told is how the stated reason
    // must begin.
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::string told;
    };
    // The strings with a length hold NULs and would otherwise be cut short. A UTF-32 mark, FF FE
    // 00 00, begins with the UTF-16 mark, so it has to be recognised first or the file would pass
    // for UTF-16 holding a NUL. In the surrogate case, 00 D8 is the unit D800 followed by "=", not
    // by the second half it needs.
    const Case cases[] = {
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "it is a folder"},
        {"a link to nothing",
         [this](const std::string& p) { std::filesystem::create_symlink(folder.file("nothing"), p); },
         "it is a link to nothing"},
        {"UTF-32", [](const std::string& p) { qwtest::writeFile(p, std::string("\xFF\xFE\0\0p\0\0\0", 8)); },
         "it is UTF-32"},
        {"UTF-16 without a mark",
         [](const std::string& p) { qwtest::writeFile(p, std::string("p\0o\0r\0t\0=\0\x39\0\n\0", 14)); },
         "it looks like UTF-16 without a byte-order mark"},
        {"UTF-16 with a lone surrogate",
         [](const std::string& p) { qwtest::writeFile(p, std::string("\xFF\xFEp\0\x00\xD8=\0", 8)); },
         "it is UTF-16 holding a lone surrogate"},
        {"UTF-16 holding a NUL",
         [](const std::string& p) { qwtest::writeFile(p, std::string("\xFF\xFEp\0\0\0=\0", 8)); },
         "it is UTF-16 holding a NUL character"},
        {"UTF-16 of an odd length", [](const std::string& p) { qwtest::writeFile(p, "\xFF\xFEp\0o"); },
         "it is UTF-16 with an odd number of bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, which may be a folder or a link. remove_all deletes a
        // link itself and not its target; writing through the link left there would have created
        // the target instead.
        std::filesystem::remove_all(path());
        c.make(path());
        resetProcessSettings();
        // The client is set up by hand because read() would first write bytes to the path and so
        // replace or trip over what make put there.
        HeadlessClient client;
        client.setSettingsFile(qwtest::widen(path()));
        client.readSettings();
        ASSERT_EQ(client.unusableSettings.size(), 1u);
        EXPECT_EQ(client.unusableSettings[0].rfind("the settings file " + path() + " cannot be read: " + c.told, 0), 0u)
            << client.unusableSettings[0];
        // A save never writes over what it could not read.
        std::string error;
        // The save has to fail even though the client itself holds usable defaults: writing them
        // would destroy a file that its owner may still be able to repair.
        EXPECT_FALSE(client.saveSettings(&error));
        EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    }
    std::filesystem::remove_all(path());
}

TEST_F(SettingsReader, ANulIsNamedWhereverItIs) {
    std::unique_ptr<HeadlessClient> client = read("port=8080\0junk\nuser=a\0b\n"s);
    // Both lines are reported, so the first refusal does not stop the reading. The NUL is shown as
    // the two characters \0, which keeps what follows it visible in the message.
    EXPECT_EQ(client->unusableSettings,
              (std::vector<std::string>{
                  "the setting port=8080\\0junk in " + path() + " cannot be used: it holds a NUL byte",
                  "the setting user=a\\0b in " + path() + " cannot be used: it holds a NUL byte",
              }));
    // The port keeps its default; the digits in front of the NUL are not taken as 8080.
    EXPECT_EQ(client->port, 10002);
}

// Each line is told by its number, whatever its length or ends, and a
// refused line leaves what the lines before it set.
TEST_F(SettingsReader, EachLineIsToldByItsNumber) {
    // Two to the power 20, that is 1048576 bytes, the number the notice has to give after the
    // first 64 characters of the key.
    const std::string megabyteKey(size_t{1} << 20, 'x');
    const std::string in = " in " + path();
    // unusable and notices are the complete lists in their order, and port is what the client must
    // hold in the end.
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> unusable;
        std::vector<std::string> notices;
        int port;
    };
    const Case cases[] = {
        {"a line longer than any buffer", megabyteKey + "=1\nport=9\n", {},
         {"line 1" + in + " has a key the program does not know, passed over: " + megabyteKey.substr(0, 64) +
          "... (1048576 bytes)"}, 9},
        {"a NUL in a key", "port=9\npo\0rt=8\n"s, {"line 2" + in + " has a key holding a NUL byte: po\\0rt"}, {}, 9},
        {"a NUL in a value", "port=9\r\nport=8\0\r\n"s,
         {"the setting port=8\\0" + in + " cannot be used: it holds a NUL byte"},
         {"the key port" + in + " is set more than once (lines 1 and 2): the last one counts"}, 9},
        {"out of bounds", "PORT=9\nport=65536\nmixsize=0 tracks\n",
         {"the setting port=65536" + in + " cannot be used: the port is a number from 1 to 65535",
          "the setting mixsize=0 tracks" + in + " cannot be used: the mix size is a number from 1 to " +
              std::to_string(highestMixSize) + " and a unit: tracks, min or MB"},
         {"the key port" + in + " is set more than once (lines 1 and 2): the last one counts"}, 9},
        {"an unknown key", "colour=blue\rColour=red\rport=9",
         {}, {"line 1" + in + " has a key the program does not know, passed over: colour"}, 9},
        // A LF CR pair is two ends, with an empty line between them.
        {"a key set three times", "port=1\n\rport=2\rport=3\n",
         {}, {"the key port" + in + " is set more than once (lines 1 and 3): the last one counts"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HeadlessClient> client = read(c.bytes);
        EXPECT_EQ(client->unusableSettings, c.unusable);
        EXPECT_EQ(client->settingNotices, c.notices);
        EXPECT_EQ(client->port, c.port);
    }
}

// The /server forms in-process: each reply is read from the other end of
// a socket pair.
class SettingsForms : public ::testing::Test {
protected:
    void SetUp() override {
        resetProcessSettings();
        // The server writes to the first socket and the test reads from the second, so no port or
        // network is needed.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        client.setSettingsFile(qwtest::widen(folder.file("qwx.ini")));
        // These values are set before the save, so that the file and the client agree when a test
        // begins. The proxy forms later find them both in the client and in the file.
        client.setHost(L"127.0.0.1");
        client.proxyPort = 9;
        client.setUser(L"alice");
        client.setPassword(L"s3cret");
        // The forms compare the file with what the server last knew of it. Saving here gives them
        // a file to start from that the client wrote itself.
        ASSERT_TRUE(client.saveSettings());
        pages.client = &client;
        connection.engine = std::make_shared<Quillwater::Engine>(nullptr, false, false);
    }

    void TearDown() override {
        close(sockets[0]);
        close(sockets[1]);
        resetProcessSettings();
    }

    // The status line and body of the reply to the request path.
    std::pair<std::string, std::string> ask(const std::string& request) {
        // Checks that the request was handled at all, then goes on, so a failed call shows up as
        // an empty reply in the caller's checks too.
        EXPECT_TRUE(pages.process(&connection, request, static_cast<unsigned int>(sockets[0]), nullptr));
        std::string reply;
        char buffer[65536];
        // Every reply here is one short page, sent whole before process returns.
        for (;;) {
            // The server's end stays open between requests, so a blocking recv would wait for ever
            // once the reply had been read. With MSG_DONTWAIT it returns -1 on an empty socket,
            // which ends the loop.
            ssize_t got = recv(sockets[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            reply.append(buffer, static_cast<size_t>(got));
        }
        const size_t lineEnd = reply.find("\r\n");
        const size_t headEnd = reply.find("\r\n\r\n");
        // A reply with no line end is returned whole as the status, and one with no empty line
        // after its head gets an empty body. The 4 steps over the CR LF CR LF between them.
        return {reply.substr(0, lineEnd), headEnd == std::string::npos ? "" : reply.substr(headEnd + 4)};
    }

    std::string fileText() { return qwtest::readText(folder.file("qwx.ini")); }

    qwtest::TempDir folder;
    // Declared before pages, which keeps a pointer to it; members are destroyed in reverse order,
    // so the pointer stays valid as long as pages exists.
    HeadlessClient client;
    UIImplementation pages;
    Quillwater::ServerConnection connection;
    int sockets[2] = {-1, -1};
};

// A value worked out apart from the program: whether the form must take it.
bool formTakes(const Parameter& parameter, const std::string& value) {
    // As in the file, a NUL refuses a value of any kind.
    if (value.find('\0') != std::string::npos) return false;
    // A number in a form is not trimmed, so " 5 " is refused here although the file reader takes
    // it. An empty value fails as a number and as a box but is fine as a line or a secret. A
    // secret may not begin or end with a blank, because the file reader drops blanks there and
    // would read back a different one.
    switch (parameter.kind) {
        case ValueKind::number:
            return isNumberIn(value, parameter.lowest, parameter.highest);
        case ValueKind::box:
            return value == "on" || value == "1" || value == "off" || value == "0";
        case ValueKind::line:
            return value.find_first_of("\r\n") == std::string::npos;
        case ValueKind::secret:
            return value.find_first_of("\r\n") == std::string::npos &&
                   (value.empty() || (!isBlank(value.front()) && !isBlank(value.back())));
        default:
            return true;
    }
}

TEST_F(SettingsForms, EveryParameterIsTakenWholeOrRefusedByName) {
    int taken = 0, refused = 0;
    for (const ServerCommand& command : serverCommands()) {
        // Pages that do something other than change settings have other replies and are left to
        // the tests further down.
        if (!command.changesSettings) continue;
        for (const Parameter* row : command.parameters) {
            const Parameter& parameter = *row;
            // The same traps as for the file, with line breaks added: in a form they arrive inside
            // the value, where in a file they would have ended it.
            std::vector<std::string> values = {
                "", "abc", "3abc", "-5", "0", "1", "on", "off", "1099511627776", "\0"s, "5\0"s,
                seventyThousandDigits, " 5 ", "5\r\n", byteOrderMark + "5", "x\ny",
                numberText(parameter.lowest), numberText(parameter.highest),
                numberText(parameter.lowest - 1), numberText(parameter.highest + 1),
            };
            for (const std::string& value : values) {
                SCOPED_TRACE(std::string(command.name) + "?" + parameter.name + "=" + value.substr(0, 40));
                // Taken anew for each value, because a value taken earlier in the loop has already
                // changed the file and the client.
                const std::string fileBefore = fileText();
                const std::string heldBefore = client.settingsText();
                const int processorBefore = client.processor;
                // The encoding carries NULs, line breaks and blanks through the request as data;
                // unencoded they could end the request or split the value.
                auto [status, body] = ask("server/"s + command.name + "?" + parameter.name + "=" + URLEncode(value));
                if (!formTakes(parameter, value)) {
                    ++refused;
                    EXPECT_EQ(status, "HTTP/1.0 400 Bad Request");
                    EXPECT_NE(body.find("The settings were not saved: "s + parameter.name + " "), std::string::npos)
                        << body;
                    // Compared byte for byte, so a refused form may not even write the same
                    // settings out again in another layout.
                    EXPECT_EQ(fileText(), fileBefore);
                    EXPECT_EQ(client.settingsText(), heldBefore);
                    EXPECT_EQ(client.processor, processorBefore);
                    continue;
                }
                ++taken;
                // A form that was taken is answered with a redirect, while a refused one gets a
                // page that gives the reason.
                EXPECT_EQ(status, "HTTP/1.0 302 Found") << body;
                // The file says what the program now holds.
                HeadlessClient restarted;
                restarted.setSettingsFile(qwtest::widen(folder.file("qwx.ini")));
                restarted.readSettings();
                EXPECT_TRUE(restarted.unusableSettings.empty() && restarted.settingNotices.empty());
                // The running client and one started from the file must agree. A difference would
                // mean that a value was applied without being saved, or saved in a form that reads
                // back differently.
                EXPECT_EQ(restarted.settingsText(), client.settingsText());
            }
        }
    }
    // If the table were empty or every command were skipped, the loops would check nothing and
    // pass; the two counts rule that out.
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0);
}

// One value that cannot be used refuses the whole form, however many are good.
TEST_F(SettingsForms, ARefusedFormChangesNothing) {
    const std::string before = fileText();
    // The bad value comes last, after three good ones. A form that applied each value as it read
    // it would have changed style, size and seed before finding it.
    auto [status, body] = ask("server/updateMixSettings?style=3&size=12&seed=on&variety=99");
    EXPECT_EQ(status, "HTTP/1.0 400 Bad Request");
    EXPECT_NE(body.find("variety is not a number from 0 to 9"), std::string::npos) << body;
    EXPECT_EQ(fileText(), before);
    // SetUp does not touch these three, so they are what a new client holds.
    EXPECT_EQ(client.style, 20);
    EXPECT_EQ(client.mixSize, 20);
    EXPECT_FALSE(client.seed);
}

TEST_F(SettingsForms, BothSpellingsOfOnSwitchTheProxyOn) {
    for (const char* on : {"on", "1", "ON"}) {
        SCOPED_TRACE(on);
        // The host and port are sent with the values they already have, which leaves the two
        // switches as the difference.
        EXPECT_EQ(ask("server/updateServerSettings?host=127.0.0.1&port=9&proxy="s + on + "&auth=" + on).first,
                  "HTTP/1.0 302 Found");
        EXPECT_TRUE(client.proxy);
        EXPECT_TRUE(client.authentication);
        // The line feed in front ties the match to the start of a line, so the end of a longer key
        // name cannot satisfy it.
        EXPECT_NE(fileText().find("\nproxy=1\n"), std::string::npos);
        EXPECT_NE(fileText().find("\nauthentication=1\n"), std::string::npos);
        // Switching the proxy off inside the loop makes each spelling switch it on by itself
        // rather than find it on already.
        EXPECT_EQ(ask("server/updateServerSettings?host=127.0.0.1&port=9&proxy=0").first, "HTTP/1.0 302 Found");
        EXPECT_FALSE(client.proxy);
        EXPECT_NE(fileText().find("\nproxy=0\n"), std::string::npos);
    }
}

TEST_F(SettingsForms, TextsAreKeptAsTheFileReadsThem) {
    // In a query a plus stands for a blank and %09 for a tab. The file reader would drop both at
    // the ends of a value, so the client has to drop them at once or it would differ from its own
    // file after a restart.
    EXPECT_EQ(ask("server/updateServerSettings?host=+proxy.example+&user=%09bob+").first, "HTTP/1.0 302 Found");
    EXPECT_EQ(client.getHost(), L"proxy.example");
    EXPECT_EQ(client.getUser(), L"bob");
    // A password is never changed behind its owner's back.
    auto [status, body] = ask("server/updateServerSettings?password=+s3cret");
    EXPECT_EQ(status, "HTTP/1.0 400 Bad Request");
    EXPECT_NE(body.find("password begins or ends with a blank"), std::string::npos) << body;
    EXPECT_EQ(client.getPassword(), L"s3cret");
}

// A form save changes only the lines of its own keys: comments, unknown
// keys, other keys, blanks, order, line ends and encoding stay as written,
// and a file changed by hand since the server read it is said to be.
TEST_F(SettingsForms, ASaveKeepsEveryLineItDoesNotSet) {
    // The two flags come last and have defaults, so a case in plain bytes can leave them out.
    struct Case {
        std::string name;
        std::string request;
        std::string before;  // the file as the user left it
        std::string after;   // the file the save must leave
        bool bigEndian = false;
        bool utf16 = false;
    };
    // Written as a person might: a capital letter, blanks around an equals sign, comments, an
    // unknown key and a port that differs from the running client's.
    const std::string handMix = "; my settings\r\n[mix]\r\nStyle = 60\r\n# size below\r\nmixsize=5 tracks\r\n"
                                "colour=blue\r\n\r\n[services]\r\nport=40123\r\n";
    // The form's style counts in steps of 20, so 3 is saved as 60, and type 1 gives the size in
    // min. A key already in the file is rewritten where it stands. A missing one goes to the end
    // of its section, ahead of the empty line, and a missing section goes to the end of the file,
    // after the last line has been given an end. Added lines use the file's own line ends.
    const Case cases[] = {
        {"the mix form, CR LF", "server/updateMixSettings?style=3&size=12&type=1&variety=2",
         handMix,
         "; my settings\r\n[mix]\r\nstyle=60\r\n# size below\r\nmixsize=12 min\r\ncolour=blue\r\n"
         "restrict=0 tracks\r\nvariety=2\r\nseed=0\r\n\r\n[services]\r\nport=40123\r\n"},
        {"the proxy form, CR alone, no sections", "server/updateServerSettings?host=proxy.example&port=8080",
         "port=40123\rhost=old.example\r# the end",
         "port=40123\rhost=proxy.example\r# the end\r[server]\rproxy=0\rproxyport=8080\rauthentication=0\r"
         "user=alice\rpassword=f3perg\r"},
        {"the proxy form, UTF-16", "server/updateServerSettings?host=proxy.example&port=8080",
         "[server]\nhost=old.example\nproxyport=9\n[services]\nport=40123\n",
         "[server]\nhost=proxy.example\nproxyport=8080\nproxy=0\nauthentication=0\nuser=alice\npassword=f3perg\n"
         "[services]\nport=40123\n",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server read the file the user wrote, which they edit again while it runs.
        ASSERT_TRUE(client.saveSettings());
        const std::string written = c.utf16 ? utf16(c.before, c.bigEndian) : c.before;
        // The client is not told of this write and still goes by the file it saved a moment ago,
        // which is the situation the reply has to report.
        qwtest::writeFile(folder.file("qwx.ini"), written);
        // The form of the case before changed these, so they are put back to make each case start
        // from the same client.
        client.style = 20;
        client.mixSize = 20;
        client.mixType = 0;
        client.variety = 0;
        client.setHost(L"127.0.0.1");
        client.proxyPort = 9;
        auto [status, body] = ask(c.request);
        // A redirect would show no message, so a save that has something to report is answered
        // with a page instead.
        EXPECT_EQ(status, "HTTP/1.0 200 OK");
        EXPECT_NE(body.find("The settings file had been changed since the server read it"), std::string::npos) << body;
        const std::string expected = c.utf16 ? utf16(c.after, c.bigEndian) : c.after;
        // The whole file is compared in its own encoding, so a changed line end, a lost mark or a
        // moved comment fails as surely as a wrong value.
        EXPECT_EQ(fileText(), expected) << ::testing::PrintToString(fileText());
        // The next save finds the file as this one left it, and says nothing of it.
        EXPECT_EQ(ask("server/updateMixSettings?style=4&size=12&type=1&variety=2").first, "HTTP/1.0 302 Found");
        HeadlessClient restarted;
        restarted.setSettingsFile(qwtest::widen(folder.file("qwx.ini")));
        restarted.readSettings();
        EXPECT_TRUE(restarted.unusableSettings.empty()) << restarted.unusableSettings.front();
        // The second form sent style 4, and 4 times 20 is 80.
        EXPECT_EQ(restarted.style, 80);
        EXPECT_EQ(restarted.port, 40123) << "a hand edit the form does not set was kept";
        // Empties the file and has the client read it, so the next case begins with a file the
        // client knows and with none of this case's lines in it.
        qwtest::writeFile(folder.file("qwx.ini"), "");
        client.readSettings();
    }
}

TEST_F(SettingsForms, UnknownPagesAreNotFoundAndValidateNeedsItsAction) {
    struct Case {
        std::string request;
        std::string status;
        std::string says;
    };
    // The name of an unknown page is repeated as it was sent, so %3C is not turned into "<". An
    // action must match a known one in full, which "Start" does not. In the request with two
    // actions the first is good, but the empty second still refuses it.
    const Case cases[] = {
        {"server/nosuch", "HTTP/1.0 404 Not Found", "There is no page /server/nosuch."},
        {"server/nosuch?size=5", "HTTP/1.0 404 Not Found", "There is no page /server/nosuch."},
        {"server/", "HTTP/1.0 404 Not Found", "There is no page /server/."},
        {"SERVER", "HTTP/1.0 404 Not Found", "There is no page /SERVER."},
        {"server/%3Cb%3E", "HTTP/1.0 404 Not Found", "There is no page /server/%3Cb%3E."},
        {"server/validate", "HTTP/1.0 400 Bad Request", "Nothing was done: validate needs action."},
        {"server/validate?action=Start", "HTTP/1.0 400 Bad Request",
         "Nothing was done: action is none of the actions this page knows."},
        {"server/validate?action=Stop+Validation&action=", "HTTP/1.0 400 Bad Request",
         "Nothing was done: action is none of the actions this page knows."},
        {"server/add?root=%2Fmusic%00x", "HTTP/1.0 400 Bad Request", "Nothing was done: root holds a NUL byte."},
        {"server/updateProcessorUse?use=2x", "HTTP/1.0 400 Bad Request",
         "The settings were not saved: use is not a whole number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto [status, body] = ask(c.request);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(body.find(c.says), std::string::npos) << body;
    }
}

// A form sent wrong in several places is refused naming the first of its
// rows sent wrong, in the form's order whatever the request's; every value of
// a row is read, and of the good ones the last counts.
TEST_F(SettingsForms, TheFirstRowOfAFormSentWrongIsTheOneNamed) {
    // An empty says is found in any body, so the cases that redirect are checked by their status
    // alone.
    struct Case {
        std::string request;
        std::string status;
        std::string says;
    };
    // In the first case seed comes first in the request, but style is the earlier row of the form
    // and is the one named. In the third, password, port and host are all wrong and host is named.
    // "size=5&size=abc" is refused for its second value, so a good first one does not hide it.
    const Case cases[] = {
        {"server/updateMixSettings?seed=maybe&style=99", "HTTP/1.0 400 Bad Request",
         "The settings were not saved: style is not a number from 0 to "},
        {"server/updateMixSettings?size=5&size=abc", "HTTP/1.0 400 Bad Request",
         "The settings were not saved: size is not a whole number."},
        {"server/updateServerSettings?password=+x&port=0&host=a%0Ab", "HTTP/1.0 400 Bad Request",
         "The settings were not saved: host holds a line break."},
        {"server/updateServerSettings?password=%00&user=a%0Ab", "HTTP/1.0 400 Bad Request",
         "The settings were not saved: user holds a line break."},
        // Only what the file cannot keep says so; the door's own refusals do not.
        {"server/updateServerSettings?password=+x", "HTTP/1.0 400 Bad Request",
         "The settings were not saved: password begins or ends with a blank, which the settings file cannot keep."},
        {"server/updateServerSettings?password=a%0Ab", "HTTP/1.0 400 Bad Request",
         "The settings were not saved: password holds a line break."},
        {"server/updateServerSettings?password=a%00", "HTTP/1.0 400 Bad Request",
         "The settings were not saved: password holds a NUL byte."},
        {"server/validate?action=Start+Validation&action=Stop+Validation", "HTTP/1.0 302 Found", ""},
        {"server/updateProcessorUse?use=1&use=2", "HTTP/1.0 302 Found", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto [status, body] = ask(c.request);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(body.find(c.says), std::string::npos) << body;
    }
    // The last case sent use=1 and then use=2; both are good, and the later one is held.
    EXPECT_EQ(client.processor, 2);
    EXPECT_EQ(client.settingsText().find("password= x"), std::string::npos);
}

}  // namespace

#endif
