// Every parameter of every command, from the command table itself, with
// values a client gets wrong, against a library of real files: each answer
// is a success, or a 4xx naming the parameter with the library and its
// files as they were; never a 500. A command added to the table is swept
// without a change here.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/DataStream.h"
#include "foundation/Digest.h"
#include "foundation/Encoders.h"
#include "http/ApiArguments.h"
#include "http/ApiCommands.h"
#include "http/ApiPlaylistFiles.h"
#include "library/cache/LibraryCache.h"
#include "library/scan/MusicAdder.h"
#include "mix/MixFunctions.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;
using qwtest::TempDir;

namespace {

// Values as they stand in the request (URL-encoded), and how the value
// reads to a number parameter: never as a number of its range.
struct BadValue {
    const char* name;
    std::string text;
};

const std::vector<BadValue>& badValues() {
    static const std::vector<BadValue> values = {
        {"empty", ""},
        {"abc", "abc"},
        {"3abc", "3abc"},
        {"-5", "-5"},
        {"+5", "%2B5"},
        {"blank 5", "%205"},
        {"5.0", "5.0"},
        {"0x10", "0x10"},
        {"1e3", "1e3"},
        {"2^40", "1099511627776"},
        {"2^63", "9223372036854775808"},
        {"%00", "%00"},
        {"%0A", "%0A"},
        {"fullwidth 5", "%EF%BC%95"},
        {"overlong /", "%C0%AF"},
        {"encoded surrogate", "%ED%A0%80"},
        {"70,000 bytes", std::string(70000, '7')},
    };
    return values;
}

class ApiSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registerApiOnce();
        originals = new TempDir();
        makeLibraryFiles(*originals);
    }
    static void TearDownTestSuite() {
        delete originals;
        originals = nullptr;
    }

    ApiSweep() {
        std::filesystem::copy(originals->path(), music(), std::filesystem::copy_options::recursive);
        Quillwater::MusicAdder(engine).addMusic(qwtest::widen(music()).c_str(), nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        for (Song* song : engine.songs) {
            song->flags |= Quillwater::songHasData | Quillwater::songProcessed;
            for (int16_t& value : song->values) value = 100;
        }
        apiPlaylistsFolder = qwtest::widen(scratch.file("playlists"));
        allowRemoteAccess = true;
    }
    ~ApiSweep() override {
        allowRemoteAccess = false;
        // The current playlist is the process's: a mix a sweep stored holds
        // this library's songs, which go with it.
        Quillwater::storeAPIPlaylist(nullptr);
    }

    std::string music() const { return scratch.file("music"); }
    std::string a() const { return music() + "/one/a.mp3"; }

    // The library as its cache would hold it, and every file's bytes, as
    // SHA-1 sums: the sweep takes it after every request, and copying the
    // files' bytes was most of its time.
    std::string digest() {
        Quillwater::Digest sum(Quillwater::Digest::Kind::sha1);
        uint8_t out[Quillwater::Digest::maxSize];
        BufferDataOutput stream;
        EXPECT_TRUE(engine.writeOn(stream, Quillwater::thisEngineVersion));
        sum.update(stream.getStart(), static_cast<size_t>(stream.getLength()));
        sum.finish(out);
        std::string text = "library " + Quillwater::toHex(out, sum.size());
        std::map<std::string, std::string> files;
        char block[65536];
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            while (in.read(block, sizeof block) || in.gcount() > 0)
                sum.update(block, static_cast<size_t>(in.gcount()));
            EXPECT_TRUE(in.is_open() && !in.bad()) << entry.path();
            sum.finish(out);
            files[entry.path()] = Quillwater::toHex(out, sum.size());
        }
        for (const auto& [path, hex] : files) text += "\n" + path + " " + hex;
        return text;
    }

    // Parameters the other rows take a good value for, so that the command
    // gets as far as the value swept.
    std::string baseArguments(const ApiCommand& command, const ApiParameter& swept) {
        const std::map<std::string, std::string> good = {
            {"song", URLEncode(a())}, {"key", "mood"}, {"value", "calm"}, {"lyrics", "la"}};
        std::string arguments;
        for (const ApiParameter* parameter : command.description.parameters) {
            auto known = good.find(parameter->name);
            if (parameter == &swept || known == good.end() || std::string(parameter->name) == swept.name) continue;
            arguments += "&" + known->first + "=" + known->second;
        }
        return arguments;
    }

    httptest::ApiResult ask(const std::string& request) {
        httptest::ApiResult result = callApi(request, server);
        // What shutdown and setTarget leave for the next request.
        server.stop = false;
        std::lock_guard<std::mutex> hold(apiTextsLock);
        defaultController.clear();
        return result;
    }

    static TempDir* originals;
    TempDir scratch;
    MixClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    QWServer server{&engine};
};

TempDir* ApiSweep::originals = nullptr;

std::string statusOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// The line after the API error line of a refusal.
std::string causeOf(const std::string& reply) {
    const std::vector<std::string> lines = linesOf(bodyOf(reply));
    return lines.size() >= 2 ? lines[1] : std::string();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(ApiSweep, EveryParameterOfEveryCommandIsReadWholeOrRefusedByName) {
    size_t asked = 0;
    for (const ApiCommand& command : apiCommandTable()) {
        for (const ApiParameter* parameter : command.description.parameters) {
            const std::string base = baseArguments(command, *parameter);
            const std::string prefix = std::string("api/") + command.name + "?";
            // Without the parameter: what the command answers to the others alone.
            // `state` is the library as it stands: taken once, then again only
            // after a request that may have changed it (the digest is most of
            // the sweep's time).
            std::string state = digest();
            const httptest::ApiResult missing = ask(prefix + base.substr(std::min<size_t>(1, base.size())));
            const std::string missingStatus = statusOf(missing.written);
            EXPECT_NE(missingStatus.substr(9, 1), "5") << command.name << " without " << parameter->name;
            {
                std::string after = digest();
                if (missingStatus.substr(9, 1) == "4") {
                    EXPECT_EQ(after, state) << command.name << " without " << parameter->name;
                    EXPECT_FALSE(causeOf(missing.written).empty()) << command.name << " without " << parameter->name;
                }
                state = std::move(after);
            }

            // Each bad value as sent, then sent in the name's other letter
            // case, then after a good value of the same parameter: the bad
            // one is refused wherever and however it stands.
            std::vector<BadValue> values = badValues();
            values.push_back({"0", "0"});
            const std::string name = parameter->name;
            std::string otherCase = name;
            for (char& c : otherCase) {
                const auto letter = static_cast<unsigned char>(c);
                c = static_cast<char>(std::isupper(letter) ? std::tolower(letter) : std::toupper(letter));
            }
            const std::string good = parameter->kind == ApiValueKind::number ? std::to_string(parameter->lowest) : "x";
            struct Sent {
                std::string name;
                std::string text;
                bool zero;
            };
            std::vector<Sent> sent;
            for (const BadValue& value : values) {
                const bool zero = value.text == "0";
                sent.push_back({value.name, name + "=" + value.text, zero});
                if (zero) continue;
                sent.push_back({std::string(value.name) + " as " + otherCase, otherCase + "=" + value.text, false});
                sent.push_back({std::string(value.name) + " after a good one",
                                name + "=" + good + "&" + name + "=" + value.text, false});
            }
            for (const Sent& value : sent) {
                const std::string what = std::string(command.name) + "?" + parameter->name + "=" + value.name;
                const httptest::ApiResult result = ask(prefix + value.text + base);
                ++asked;
                std::string after = digest();
                const std::string status = statusOf(result.written);
                ASSERT_EQ(status.substr(0, 9), "HTTP/1.0 ") << what;
                EXPECT_NE(status[9], '5') << what << ": " << result.written.substr(0, 300);
                const bool numberOutOfRange =
                    parameter->kind == ApiValueKind::number && (!value.zero || parameter->lowest > 0);
                if (numberOutOfRange) {
                    EXPECT_EQ(status, "HTTP/1.0 400 Bad Request") << what;
                }
                const bool refused = status[9] == '4';
                if (refused) {
                    EXPECT_EQ(after, state) << what << " was refused and changed the library";
                }
                state = std::move(after);
                if (!refused) continue;
                const std::string cause = causeOf(result.written);
                // A refusal of this value (400, 404) names it; one that is
                // the same without the parameter is about another, and 403
                // and 409 are about the server's options and state.
                const bool aboutTheValue = status[9] == '0' + 4 && (status[11] == '0' || status[11] == '4');
                if ((result.written != missing.written && aboutTheValue) || numberOutOfRange) {
                    EXPECT_NE(lower(cause).find(lower(parameter->name)), std::string::npos)
                        << what << ": " << cause.substr(0, 300);
                }
            }
        }
    }
    EXPECT_GT(asked, 0u);
}

// A command reaches only the arguments its table entry declares (a read of
// another row matches nothing and is noted, and callApi fails the request
// that made it): every command of the table is sent each of its parameters
// with a good value, then every name the table knows at once.
TEST_F(ApiSweep, EveryCommandReadsOnlyTheParametersItDeclares) {
    std::vector<std::string> names;
    for (const ApiCommand& command : apiCommandTable())
        for (const ApiParameter* parameter : command.description.parameters)
            if (std::find(names.begin(), names.end(), parameter->name) == names.end()) names.push_back(parameter->name);
    std::string everyName;
    for (const std::string& name : names) everyName += "&" + name + "=1";
    const std::string song = URLEncode(a());
    const size_t noted = undeclaredArgumentReads().size();
    size_t asked = 0;
    for (const ApiCommand& command : apiCommandTable()) {
        const std::string prefix = std::string("api/") + command.name + "?";
        for (const ApiParameter* parameter : command.description.parameters) {
            std::string value = parameter->kind == ApiValueKind::number ? std::to_string(parameter->lowest) : "x";
            if (std::string(parameter->name) == "song") value = song;
            ask(prefix + parameter->name + (parameter->kind == ApiValueKind::flag ? "" : "=" + value) +
                baseArguments(command, *parameter));
            ++asked;
        }
        ask(prefix + "song=" + song + everyName);
        ++asked;
    }
    EXPECT_GT(asked, apiCommandTable().size());
    EXPECT_EQ(undeclaredArgumentReads().size(), noted);
}

// A query is split at its literal "&" and "=" before it is decoded: a
// parameter whose "=" is sent encoded is no argument of that name, so every
// command answers as it does without it (and a refusal changes nothing),
// and a value holding an encoded "&" and "=" is one value.
TEST_F(ApiSweep, AnEncodedSeparatorSeparatesNothing) {
    const std::string song = URLEncode(a());
    size_t asked = 0;
    for (const ApiCommand& command : apiCommandTable()) {
        const std::string prefix = std::string("api/") + command.name + "?";
        for (const ApiParameter* parameter : command.description.parameters) {
            const std::string base = baseArguments(command, *parameter);
            std::string value = parameter->kind == ApiValueKind::number ? std::to_string(parameter->lowest) : "x";
            if (std::string(parameter->name) == "song") value = song;
            const std::string what = std::string(command.name) + "?" + parameter->name + "%3D" + value;
            std::string state = digest();
            const std::string without = statusOf(ask(prefix + "z=1" + base).written);
            std::string after = digest();
            if (without[9] == '4') {
                EXPECT_EQ(after, state) << command.name << " without " << parameter->name;
            }
            state = std::move(after);
            const std::string encoded = statusOf(ask(prefix + parameter->name + "%3D" + value + base).written);
            ++asked;
            EXPECT_EQ(encoded, without) << what;
            if (encoded[9] == '4') {
                EXPECT_EQ(digest(), state) << what << " was refused and changed the library";
            }
        }
    }
    EXPECT_GT(asked, apiCommandTable().size());

    EXPECT_EQ(bodyOf(ask("api/setRating?rating=4&song=" + song).written), "1\n");
    for (const std::string& request : {"api/setRating?song%3D" + song + "&rating%3D2",
                                       "api/setRating?song=" + song + "%26rating%3D2",
                                       "api/setRating?rating=2%26song%3D" + song})
        EXPECT_EQ(statusOf(ask(request).written).substr(0, 10), "HTTP/1.0 4") << request;
    EXPECT_EQ(bodyOf(ask("api/getRating?song=" + song).written), "4\n");
}

// The exact refusal of a number, for one command of each kind of handler.
TEST_F(ApiSweep, ANumberThatIsNoneIsNamedWithItsRange) {
    struct Case {
        std::string request;
        std::string cause;
    } cases[] = {
        {"api/mix?size=abc&song=" + a(), "The parameter \"size\" is not a whole number: \"abc\". Nothing was changed."},
        {"api/mix?song=" + a() + "&size=0",
         "The parameter \"size\" is not a number from 1 to 100000: \"0\". Nothing was changed."},
        {"api/mix?size=-5", "The parameter \"size\" is not a whole number: \"-5\". Nothing was changed."},
        {"api/setRating?song=" + a() + "&rating=3abc",
         "The parameter \"rating\" is not a whole number: \"3abc\". Nothing was changed."},
        {"api/setRating?rating=&song=" + a(),
         "The parameter \"rating\" is empty, where a number from 0 to 5 is needed: \"\". Nothing was changed."},
        {"api/setPlayCount?count=abc&song=" + a(),
         "The parameter \"count\" is not a whole number: \"abc\". Nothing was changed."},
        {"api/songs?results=" + std::string(50, '9'),
         "The parameter \"results\" is not a number from 0 to 2147483647: \"" + std::string(40, '9') +
             "...\". Nothing was changed."},
        {"api/mix?song=" + a() + "&st%00yle=1", "The parameter \"st\" holds a NUL byte (%00)."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request).written, httptest::refusalReply("400 Bad Request", c.cause)) << c.request;
}

// A reply form asked for is served as that form or refused by name, never
// answered as another; a text hiding a character behind an overlong form
// or a surrogate is refused by name and nothing is stored.
TEST_F(ApiSweep, ChoicesAndTextsAreServedAsAskedOrRefusedByName) {
    struct Served {
        const char* content;
        const char* type;
    } served[] = {{"text", "text/plain"}, {"m3u", "audio/playlist"}, {"XSPF", "application/xspf+xml"},
                  {"json", "{\"tracklist\""}};
    for (const Served& form : served) {
        const std::string reply = ask("api/mix?size=1&song=" + URLEncode(a()) + "&content=" + form.content).written;
        EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 OK") << form.content;
        EXPECT_NE(reply.find(form.type), std::string::npos) << form.content << ": " << reply.substr(0, 200);
    }
    for (const char* content : {"xml", "abc", "", "m3u%00", "text%0A"}) {
        const std::string reply = ask("api/mix?size=1&song=" + URLEncode(a()) + "&content=" + content).written;
        EXPECT_EQ(statusOf(reply), "HTTP/1.0 400 Bad Request") << content;
        EXPECT_NE(causeOf(reply).find("\"content\""), std::string::npos) << content << ": " << causeOf(reply);
    }
    const std::string before = digest();
    for (const char* request : {"api/setSongField?key=k&value=%C0%AF&song=", "api/setSongField?key=%E0%80%AF&value=v&song=",
                                "api/setLyrics?lyrics=a%ED%A0%80b&song="}) {
        const std::string reply = ask(request + URLEncode(a())).written;
        EXPECT_EQ(statusOf(reply), "HTTP/1.0 400 Bad Request") << request;
        EXPECT_NE(causeOf(reply).find("overlong UTF-8 form or an encoded surrogate"), std::string::npos) << reply;
    }
    EXPECT_EQ(digest(), before);
    // Other bytes that are no UTF-8 are still read as Windows-1252.
    EXPECT_EQ(bodyOf(ask("api/setSongField?key=k&value=caf%E9&song=" + URLEncode(a())).written), "1\n");
    EXPECT_EQ(bodyOf(ask("api/getSongField?key=k&song=" + URLEncode(a())).written), "caf\xC3\xA9");
}

// A text that cannot be read is refused by its name before the command
// runs, a NUL anywhere before a disguised form; a name or value in real
// multibyte UTF-8 is read as any other.
TEST_F(ApiSweep, ATextThatCannotBeReadIsRefusedBeforeItsCommandRuns) {
    const std::string song = "&song=" + URLEncode(a());
    const std::string disguised = " holds an overlong UTF-8 form or an encoded surrogate. Nothing was changed.";
    struct Case {
        std::string request;
        std::string cause;
    };
    const Case cases[] = {
        {"api/setSongField?key=k%00x&value=v" + song, "The parameter \"key\" holds a NUL byte (%00)."},
        {"api/setSongField?k%00ey=k&value=v" + song, "The parameter \"k\" holds a NUL byte (%00)."},
        {"api/setSongField?key=%E0%80%AF&value=a%00" + song, "The parameter \"value\" holds a NUL byte (%00)."},
        {"api/setSongField?key=k&value=%C0%AF" + song, "The parameter \"value\"" + disguised},
        {"api/setSongField?key=k&%C0%AFvalue=v" + song, "The parameter \"\xC0\xAFvalue\"" + disguised},
        {"api/setSongField?key=k&" + std::string(50, 'v') + "=%ED%A0%80" + song,
         "The parameter \"" + std::string(40, 'v') + "\"" + disguised},
    };
    const std::string before = digest();
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request).written, httptest::refusalReply("400 Bad Request", c.cause)) << c.request;
    EXPECT_EQ(digest(), before);
    // A command that is none is told as such first.
    EXPECT_EQ(statusOf(ask("api/nosuch?a%00=1").written), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(bodyOf(ask("api/setSongField?key=caf%C3%A9&value=%E2%99%AA&%C3%A9t%C3%A9=1" + song).written), "1\n");
    EXPECT_EQ(bodyOf(ask("api/getSongField?key=caf%C3%A9" + song).written), "\xE2\x99\xAA");
}

// A rating sent wrong keeps the user's rating; one sent right sets it.
TEST_F(ApiSweep, ARefusedSetterKeepsTheValue) {
    EXPECT_EQ(bodyOf(ask("api/setRating?rating=4&song=" + a()).written), "1\n");
    for (const char* rating : {"abc", "3abc", "6", "-1", ""})
        EXPECT_EQ(statusOf(ask("api/setRating?song=" + a() + "&rating=" + rating).written), "HTTP/1.0 400 Bad Request")
            << rating;
    EXPECT_EQ(bodyOf(ask("api/getRating?song=" + a()).written), "4\n");
}

// Right after an add nothing is analysed and a mix comes out empty: 409,
// saying which seed and why.
TEST_F(ApiSweep, AMixOfASeedNotAnalysedYetSaysSo) {
    const std::string b = music() + "/one/b.ogg";
    for (Song* song : engine.songs) {
        song->flags &= ~static_cast<uint32_t>(Quillwater::songHasData | Quillwater::songProcessed);
        for (int16_t& value : song->values) value = 0;
    }
    EXPECT_EQ(ask("api/mix?song=" + b).written,
              httptest::refusalReply("409 Conflict", "The seed \"" + b +
                                                         "\" is not analysed yet, and a mix starts from its seed's "
                                                         "analysis: analyse it first, or mix from another song."));
    // Without a seed the random one is not named.
    EXPECT_EQ(ask("api/mix").written,
              httptest::refusalReply("409 Conflict", "The mix is empty: no analysed song of the library passed it (its "
                                                     "filter, the seeds' genres, the songs analysed so far)."));
}

}  // namespace
