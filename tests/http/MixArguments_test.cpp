/*
 * Hands lists of request arguments to the mix parameter reader and checks both outcomes: the
 * values it stores, or the refusal it causes. Each row goes through readMix, which brings back the
 * reader's result, the filled structure and the reply text together. Accepted rows are flattened
 * to one string by describe and compared whole, while refused rows are compared by their reply. No
 * server runs; the refusal travels through a local socket pair.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "http/ApiMix.h"
#include "http/ApiRefusal.h"
#include "tests/http/HttpTestSupport.h"

namespace {

std::string shownValue(const std::optional<int>& number) {
    return number ? std::to_string(*number) : "-";
}

// The quotes keep an empty text apart from an unset one: "" against a bare dash.
std::string shownValue(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "-";
}

// Every member, so a value stored in the wrong place shows.
std::string describe(const MixArguments& stored) {
    std::string named;
    // Sending order is part of the result, and each entry ends in a space: mark 4 with text Road
    // gives "4:Road ", and an empty song gives "0: ".
    for (const MarkedText& value : stored.named) named += std::to_string(value.mark) + ":" + value.text + " ";
    return "named " + named + "size " + shownValue(stored.size) + " unit " + shownValue(stored.sizeUnit) + " reject " +
           shownValue(stored.rejectSize) + " rejectUnit " + shownValue(stored.rejectUnit) + " style " + shownValue(stored.style) +
           " variety " + shownValue(stored.variety) + " genres " + shownValue(stored.seedGenres) + " filter \"" + stored.filter +
           "\" store " + std::to_string(stored.store) + " content " + stored.content + " remote " +
           shownValue(stored.remote) + " puid " + std::to_string(stored.showIdentifier) + " data " +
           std::to_string(stored.showData);
}

// What describe prints from size onwards when no setting was sent. It leaves out the named part so
// that a row can put its own seeds in front.
const std::string nothingSet =
    "size - unit - reject - rejectUnit - style - variety - genres - filter \"\" store 0 content text remote - puid 0 "
    "data 0";

struct Reading {
    bool read = false;
    MixArguments stored;
    std::string reply;  // the refusal as sent, empty when none
};

Reading readMix(const std::vector<std::string>& arguments) {
    Reading reading;
    // Opened before the parse, which is not handed this object, so that a refusal raised while
    // reading finds it in place and can be sent below.
    ApiRefusalScope refusal;
    reading.read = readMixArguments(httptest::decodedArguments(arguments), reading.stored);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return reading;
    // Nothing reads the other end until this returns, so the reply has to fit in the socket's
    // buffer.
    refusal.answer(static_cast<unsigned int>(ends[0]));
    // Closed before reading, so that the reader meets the end of the stream even when no reply was
    // written.
    close(ends[0]);
    reading.reply = httptest::readAll(ends[1]);
    close(ends[1]);
    return reading;
}

TEST(MixArguments, EachRowStoresItsValueInItsMember) {
    struct Case {
        std::vector<std::string> arguments;
        std::string stored;
    };
    // Names match in any letter case, and units are stored as numbers: tracks 0, min 1, mbytes 2.
    // A flag counts by being present, so store=0 still stores 1. An unknown name is passed over
    // without a refusal.
    const Case cases[] = {
        {{}, "named " + nothingSet},
        {{"SIZE=40", "sizetype=MIN", "rejectsize=0", "rejectype=mbytes", "style=200", "variety=9"},
         "named size 40 unit 1 reject 0 rejectUnit 2 style 200 variety 9 genres - filter \"\" store 0 content text "
         "remote - puid 0 data 0"},
        {{"RejectType=tracks", "mixgenre=off", "filter=?genre is rock", "store=0", "content=xspf", "remote=h:1",
          "showPUID", "showdata=", "unknown=x"},
         "named size - unit - reject - rejectUnit 0 style - variety - genres \"off\" filter \"?genre is rock\" store 1 "
         "content xspf remote \"h:1\" puid 1 data 1"},
        // Seeds, playlists, moods and recipes in one list, in the order sent.
        {{"artist=Ada", "song=", "playlist=Road", "song=/a.mp3", "mood=calm", "recipe=Slow", "genre=Jazz",
          "album=Tones"},
         "named 1:Ada 0: 4:Road 0:/a.mp3 5:calm 6:Slow 3:Jazz 2:Tones " + nothingSet},
        // A repeated setting: the last counts; a flag counts once.
        {{"size=3", "size=5", "sizetype=tracks", "sizetype=min", "filter=a", "filter=", "store", "store"},
         "named size 5 unit 1 reject - rejectUnit - style - variety - genres - filter \"\" store 1 content text "
         "remote - puid 0 data 0"},
    };
    for (const Case& c : cases) {
        const Reading reading = readMix(c.arguments);
        SCOPED_TRACE(c.stored);
        EXPECT_TRUE(reading.read);
        EXPECT_EQ(reading.reply, "");
        EXPECT_EQ(describe(reading.stored), c.stored);
    }
}

TEST(MixArguments, AValueItsRowDoesNotReadIsRefusedNamingTheParameter) {
    struct Case {
        std::vector<std::string> arguments;
        std::string cause;
    };
    // Both sizes end at 100000, but size starts at 1 and rejectsize at 0. A long value is quoted
    // up to 40 characters and then dots, so 50 nines show as 40. One bad value refuses the whole
    // list, even after a good song.
    const Case cases[] = {
        {{"song=/a.mp3", "size=0"}, "The parameter \"size\" is not a number from 1 to 100000: \"0\". Nothing was changed."},
        {{"Size=100001"}, "The parameter \"size\" is not a number from 1 to 100000: \"100001\". Nothing was changed."},
        {{"style=2x"}, "The parameter \"style\" is not a whole number: \"2x\". Nothing was changed."},
        {{"variety="}, "The parameter \"variety\" is empty, where a number from 0 to 9 is needed: \"\". Nothing was "
                       "changed."},
        {{"rejectsize=" + std::string(50, '9')},
         "The parameter \"rejectsize\" is not a number from 0 to 100000: \"" + std::string(40, '9') +
             "...\". Nothing was changed."},
        // A unit is named as sent; a bad one refuses even when a good one follows.
        {{"SizeType=hours", "sizetype=tracks"},
         "The parameter \"SizeType\" is not one of tracks, min and mbytes: \"hours\". Nothing was changed."},
        {{"rejectype=track"}, "The parameter \"rejectype\" is not one of tracks, min and mbytes: \"track\". Nothing was "
                              "changed."},
        {{"size=5", "rejecttype="}, "The parameter \"rejecttype\" is not one of tracks, min and mbytes: \"\". Nothing "
                                    "was changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const Reading reading = readMix(c.arguments);
        EXPECT_FALSE(reading.read);
        // What was stored before the refusal is not compared, only the result and the reply.
        EXPECT_EQ(reading.reply, httptest::refusalReply("400 Bad Request", c.cause));
    }
}

}  // namespace
