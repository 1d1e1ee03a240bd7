// The UPnP media server over loopback: a control point stand-in sends SOAP
// Browse requests, fetches songs with ranges and searches over SSDP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "foundation/Encoders.h"
#include "foundation/Socket.h"
#include "http/QWServer.h"
#include "http/Routes.h"
#include "library/model/Engine.h"
#include "library/distance/Calibration.h"
#include "library/filters/SongFilter.h"
#include "library/model/SongFields.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "media/Ssdp.h"
#include "media/UPnPEvents.h"
#include "media/UPnPImplementation.h"
#include "mix/MixEngine.h"
#include "support/LockProbe.h"
#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/media/MediaLibrary.h"
#include "tests/media/XmlLint.h"

namespace {

// Every first event under way has been delivered or given up: nothing more
// reaches a callback after this.
void waitUntilNoEventIsUnderWay() {
    for (int wait = 0; wait < 6000 && eventsInFlight.load() != 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(eventsInFlight.load(), 0);
}

using apitest::addSong;

// Answers on the record's socket as the listener would: by the handler of
// the row the path and method pick. False when no row with a handler does.
bool answerByRow(Quillwater::ServerConnection& record, const std::string& method, const std::string& path,
                 const std::string& head, const std::string& body = "") {
    std::string allowed;
    const Route* route = findRoute(path, method, allowed);
    if (route == nullptr || !route->handler) return false;
    route->handler(record, RouteRequest{method, path, head, body});
    return true;
}
using httptest::roundTrip;

// The listing a control point extracts: one line per DIDL entry, then the
// three counts. Checked by Python's XML parser, so both the SOAP text and
// the DIDL document inside it must be well-formed.
const char* const didlReader = R"PY(
import sys, xml.etree.ElementTree as ET
soap = ET.parse(sys.argv[1]).getroot()
body = soap.find('{http://schemas.xmlsoap.org/soap/envelope/}Body')
response = body[0]
didl = ET.fromstring(response.find('Result').text)
ns = {'d': 'urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/', 'dc': 'http://purl.org/dc/elements/1.1/',
      'upnp': 'urn:schemas-upnp-org:metadata-1-0/upnp/'}
for entry in didl:
    kind = entry.tag.split('}')[1]
    title = entry.find('dc:title', ns).text
    line = [kind, entry.get('id'), entry.get('parentID'), title]
    res = entry.find('d:res', ns)
    if res is not None:
        line += [res.get('protocolInfo'), res.text]
    art = entry.find('upnp:albumArtURI', ns)
    line.append('art' if art is not None else '-')
    print('|'.join(line))
print(response.find('NumberReturned').text, response.find('TotalMatches').text, response.find('UpdateID').text)
)PY";

struct Listing {
    std::vector<std::vector<std::string>> entries;
    std::string counts;
};

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        size_t end = line.find(separator, begin);
        parts.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

// Once armed and asked, as a mix asks while it scores, whether the mix was
// cancelled: waits for the test's stop, which then cancels it. Unarmed, it
// probes the lock as ever.
class CancelledByTheStop : public qwtest::LockProbingListener {
public:
    bool isCanceled(void* context) override {
        // The request's own cancel, as a client that hung up gives it.
        if (requestCancelled) return true;
        std::unique_lock<std::mutex> hold(mutex);
        if (!armed) {
            hold.unlock();
            return LockProbingListener::isCanceled(context);
        }
        mixAsked = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::minutes(2), [this] { return stopping; });
        return stopping;
    }
    void arm() {
        std::lock_guard<std::mutex> hold(mutex);
        armed = true;
    }
    void stop() {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
        changed.notify_all();
    }
    std::atomic<bool> requestCancelled{false};
    bool waitUntilAsked() {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::minutes(2), [this] { return mixAsked; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool mixAsked = false;
    bool stopping = false;
};

class UPnPServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ssdpInterface.set("127.0.0.1");
        ssdpPort = 0;
        serverBindAddress = INADDR_LOOPBACK;
        static UPnPImplementation* service =
            initializeUPnP(nullptr, qwtest::widen(QW_SOURCE_DIR) + L"/media/upnp", "");
        (void)service;
    }

    void SetUp() override {
        ended = std::async(std::launch::async, [this] { return server.startServer(0); });
        while (!server.isRunning()) ASSERT_NE(ended.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
        port = server.port;
    }

    void TearDown() override {
        server.stopServer();
        ended.wait();
    }

    Quillwater::Song* song(const std::wstring& title, const std::wstring& artist, const std::wstring& album,
                           const std::wstring& fileName = L"") {
        std::wstring name = fileName.empty() ? title + L".mp3" : fileName;
        Quillwater::Song* made = addSong(engine, {qwtest::widen(folder.path()), name, title, artist, album});
        engine.resetFilter();  // artists become visible
        return made;
    }

    // A control request for the action with these argument elements.
    std::string control(const std::string& service, const std::string& action, const std::string& arguments,
                        const std::string& extra = "") {
        std::string type = "urn:schemas-upnp-org:service:" + service + ":1";
        std::string body =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
            "<u:" + action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
        return post(service, "SOAPACTION: \"" + type + "#" + action + "\"\r\n" + extra, body);
    }

    std::string post(const std::string& service, const std::string& headers, const std::string& body) {
        return roundTrip(port, "POST /upnp/upnp/" + service + ".xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    std::string browse(long objectId, const std::string& paging, const std::string& extra = "",
                       const std::string& flag = "BrowseDirectChildren") {
        return control("ContentDirectory", "Browse",
                       "<ObjectID>" + std::to_string(objectId) + "</ObjectID><BrowseFlag>" + flag + "</BrowseFlag>" +
                           paging,
                       extra);
    }

    Listing list(long objectId, const std::string& paging, const std::string& extra = "",
                 const std::string& flag = "BrowseDirectChildren") {
        return listingOf(browse(objectId, paging, extra, flag));
    }

    Listing listingOf(const std::string& reply) {
        EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << reply;
        std::string body = apitest::bodyOf(reply);
        EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
        qwtest::writeFile(folder.file("reply.xml"), body);
        qwtest::writeFile(folder.file("read.py"), std::string(didlReader));
        qwtest::CommandResult result = qwtest::run(std::string(qwtest::systemPython) + " " + folder.file("read.py") +
                                                   " " + folder.file("reply.xml"));
        EXPECT_EQ(result.exitCode, 0) << result.output << body;
        Listing listing;
        std::vector<std::string> lines = apitest::linesOf(result.output);
        if (lines.empty()) return listing;
        listing.counts = lines.back();
        lines.pop_back();
        for (const std::string& line : lines) listing.entries.push_back(split(line, '|'));
        return listing;
    }

    // The UPnP error code a reply carries, checked as a control point reads
    // it; empty when the reply is no UPnP error.
    std::string errorCodeOf(const std::string& reply) {
        if (reply.compare(0, 36, "HTTP/1.1 500 Internal Server Error\r\n") != 0) return "";
        const std::string body = apitest::bodyOf(reply);
        EXPECT_EQ(mediatest::lint(body), "") << body;
        size_t at = body.find("<errorCode>");
        return at == std::string::npos ? "" : body.substr(at + 11, body.find('<', at + 11) - at - 11);
    }

    long idOf(const Listing& listing, const std::string& title) {
        for (const auto& entry : listing.entries)
            if (entry.size() > 3 && entry[3] == title) return std::stol(entry[1]);
        ADD_FAILURE() << "no entry " << title;
        return 0;
    }

    // Three songs of Band's Record and three singles of others, analysed.
    void bandAndSingles() {
        for (int k = 0; k < 6; ++k)
            addSong(engine, {qwtest::widen(folder.path()), L"s" + std::to_wstring(k) + L".mp3",
                             L"Song " + std::to_wstring(k), k < 3 ? L"Band" : L"Other " + std::to_wstring(k),
                             k < 3 ? L"Record" : L"Single " + std::to_wstring(k), L"Rock", 1, 100 * k});
        engine.resetFilter();
        Quillwater::calibrate(engine);
    }

    // The ID at the end of a way down from the top, by titles.
    long idDown(const std::vector<std::string>& way) {
        long id = 0;
        for (const std::string& title : way) id = idOf(list(id, ""), title);
        return id;
    }

    qwtest::TempDir folder;
    CancelledByTheStop listener;
    Quillwater::Engine engine{&listener, false, false};
    QWServer server{&engine};
    std::future<bool> ended;
    int port = 0;
};

TEST_F(UPnPServer, TopListsTheFiveFoldersPageByPage) {
    Listing top = list(0, "");
    ASSERT_EQ(top.entries.size(), 5u);
    std::vector<std::string> titles;
    for (const auto& entry : top.entries) {
        titles.push_back(entry[3]);
        EXPECT_EQ(entry[0], "container");
        EXPECT_EQ(entry[2], "0");
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Artists", "Albums", "Genres", "Playlists", "Filters"}));
    EXPECT_EQ(top.counts, "5 5 5");
    struct Case {
        std::string paging;
        std::vector<std::string> titles;
        std::string counts;
    } pages[] = {
        {"<StartingIndex>3</StartingIndex><RequestedCount>1</RequestedCount>", {"Playlists"}, "1 5 1"},
        {"<StartingIndex>1</StartingIndex><RequestedCount>2</RequestedCount>", {"Albums", "Genres"}, "2 5 2"},
        {"<StartingIndex>4</StartingIndex><RequestedCount>3</RequestedCount>", {"Filters"}, "1 5 1"},
        {"<StartingIndex>5</StartingIndex><RequestedCount>3</RequestedCount>", {}, "0 5 0"},
    };
    for (const Case& c : pages) {
        Listing page = list(0, c.paging);
        std::vector<std::string> got;
        for (const auto& entry : page.entries) got.push_back(entry[3]);
        EXPECT_EQ(got, c.titles) << c.paging;
        EXPECT_EQ(page.counts, c.counts) << c.paging;
    }

    Listing yahoo = list(0, "", "User-Agent: Yahoo Music Engine\r\n");
    ASSERT_EQ(yahoo.entries.size(), 1u);
    EXPECT_EQ(yahoo.entries[0][3], "Tracks");
}

TEST_F(UPnPServer, FoldersArePagedAndCounted) {
    for (int i = 0; i < 25; ++i) song(L"T" + std::to_wstring(100 + i), L"Artist " + std::to_wstring(100 + i), L"A");
    long artists = idOf(list(0, ""), "Artists");
    struct Case {
        std::string paging;
        size_t entries;
        std::string counts;
        std::string firstTitle;
    } cases[] = {
        {"<StartingIndex>20</StartingIndex><RequestedCount>10</RequestedCount>", 5, "5 25 5", "Artist 120"},
        {"<StartingIndex>0</StartingIndex>", 10, "10 25 10", "Artist 100"},
        {"<StartingIndex>30</StartingIndex><RequestedCount>5</RequestedCount>", 0, "0 25 0", ""},
        {"<StartingIndex>24</StartingIndex><RequestedCount>0</RequestedCount>", 1, "1 25 1", "Artist 124"},
    };
    for (const Case& c : cases) {
        Listing page = list(artists, c.paging);
        EXPECT_EQ(page.entries.size(), c.entries) << c.paging;
        EXPECT_EQ(page.counts, c.counts) << c.paging;
        if (!page.entries.empty()) {
            EXPECT_EQ(page.entries[0][3], c.firstTitle) << c.paging;
            EXPECT_EQ(page.entries[0][2], std::to_string(artists));
        }
    }
}

TEST_F(UPnPServer, SongEntriesCarryTheirStreamingAddress) {
    song(L"Rock & Roll", L"Band <1>", L"Live", L"song.ogg");
    Listing tracks = list(0, "", "X-Client: Yahoo Music Engine\r\n");
    long tracksId = idOf(tracks, "Tracks");
    Listing songs = list(tracksId, "", "X-Client: Yahoo Music Engine\r\n");
    ASSERT_EQ(songs.entries.size(), 1u);
    const auto& entry = songs.entries[0];
    EXPECT_EQ(entry[0], "item");
    EXPECT_EQ(entry[3], "Rock & Roll / Band <1>");
    EXPECT_EQ(entry[4], "http-get:*:audio/mpeg:*");
    EXPECT_EQ(entry[5], "http://127.0.0.1:" + std::to_string(port) + "/upnp/music/" + entry[1] + ".mp3");
    EXPECT_EQ(entry[6], "-");
    // Twice escaped in the SOAP text, once in the DIDL document.
    EXPECT_NE(browse(tracksId, "", "X-Client: Yahoo Music Engine\r\n").find("Rock &amp;amp; Roll"), std::string::npos);

    Listing one = list(std::stol(entry[1]), "");
    ASSERT_EQ(one.entries.size(), 1u);
    EXPECT_EQ(one.entries[0][2], entry[1]);
    EXPECT_EQ(one.counts, "1 1 1");
}

TEST_F(UPnPServer, ArgumentsAreReadWhateverTheirPrefixAndAttributes) {
    for (const wchar_t* artist : {L"Ann", L"Bo", L"Cy"}) song(std::wstring(L"Song of ") + artist, artist, L"A");
    std::string artists = std::to_string(idOf(list(0, ""), "Artists"));
    std::string references;  // each digit as a character reference
    for (char digit : artists) references += "&#" + std::to_string(static_cast<int>(digit)) + ";";
    const std::string paging = "<u:StartingIndex xsi:type=\"xsd:int\">1</u:StartingIndex>"
                               "<RequestedCount dt:dt='ui4' note=\"a > b\">1</RequestedCount >";
    struct Case {
        std::string arguments;
        std::string counts;
        std::string firstTitle;
    } cases[] = {
        {"<ObjectID xsi:type=\"xsd:string\">" + artists + "</ObjectID>" + paging, "1 3 1", "Bo"},
        {"<u:ObjectID>" + artists + "</u:ObjectID>" + paging, "1 3 1", "Bo"},
        {"<ObjectID\r\n>" + artists + "</ObjectID\r\n>", "3 3 3", "Ann"},
        {"<u:ObjectID xsi:type=\"xsd:string\">0</u:ObjectID>", "5 5 5", "Artists"},
        // Read as XML: a comment is no element, references and CDATA are their text.
        {"<!-- <ObjectID>0</ObjectID> --><ObjectID>" + artists + "</ObjectID>", "3 3 3", "Ann"},
        {"<ObjectID>" + references + "</ObjectID>", "3 3 3", "Ann"},
        {"<ObjectID><![CDATA[" + artists + "]]></ObjectID>", "3 3 3", "Ann"},
        {"<ObjectID><!-- the top -->" + artists + "</ObjectID><!-- <StartingIndex>2</StartingIndex> -->", "3 3 3",
         "Ann"},
    };
    for (const Case& c : cases) {
        Listing listing = listingOf(control("ContentDirectory", "Browse", c.arguments));
        EXPECT_EQ(listing.counts, c.counts) << c.arguments;
        ASSERT_FALSE(listing.entries.empty()) << c.arguments;
        ASSERT_GE(listing.entries[0].size(), 4u) << c.arguments;
        EXPECT_EQ(listing.entries[0][3], c.firstTitle) << c.arguments;
    }
}

// Each action the service descriptions list answers with its response, a
// SOAP document a control point can read.
TEST_F(UPnPServer, EveryListedActionAnswersWithItsResponse) {
    struct Expected {
        std::string arguments;
        std::vector<std::string> values;
    };
    std::map<std::string, Expected> expected{
        {"Browse", {"<ObjectID>0</ObjectID>", {"<NumberReturned>5</NumberReturned>"}}},
        // No Search action, so no search capabilities.
        {"GetSearchCapabilities", {"", {"<SearchCaps></SearchCaps>"}}},
        {"GetSortCapabilities", {"", {"<SortCaps></SortCaps>"}}},
        {"GetSystemUpdateID", {"", {"<Id>3</Id>"}}},
        {"GetProtocolInfo", {"", {"<Source>http-get:*:audio/mpeg:*", "<Sink></Sink>"}}},
        {"GetCurrentConnectionIDs", {"", {"<ConnectionIDs>0</ConnectionIDs>"}}},
        {"GetCurrentConnectionInfo",
         {"<ConnectionID>0</ConnectionID>",
          {"<RcsID>-1</RcsID>", "<AVTransportID>-1</AVTransportID>", "<ProtocolInfo></ProtocolInfo>",
           "<PeerConnectionID>-1</PeerConnectionID>", "<Direction>Output</Direction>", "<Status>OK</Status>"}}},
    };
    size_t answered = 0;
    for (const char* service : {"ContentDirectory", "ConnectionManager"}) {
        qwtest::Bytes file = qwtest::readFile(std::string(QW_SOURCE_DIR) + "/media/upnp/" + service + "1.xml");
        std::string description(file.begin(), file.end());
        static const std::regex actionName("<action>\\s*<name>(\\w+)</name>");
        for (std::sregex_iterator at(description.begin(), description.end(), actionName), end; at != end; ++at) {
            std::string action = (*at)[1];
            ASSERT_EQ(expected.count(action), 1u) << action;
            std::string reply = control(service, action, expected[action].arguments);
            std::string body = apitest::bodyOf(reply);
            EXPECT_EQ(reply.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << action << "\n" << reply;
            EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
            EXPECT_EQ(mediatest::lint(body), "") << action;
            EXPECT_NE(body.find("<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service +
                                ":1\">"),
                      std::string::npos)
                << body;
            for (const std::string& value : expected[action].values)
                EXPECT_NE(body.find(value), std::string::npos) << action << ": " << value << "\n" << body;
            ++answered;
        }
    }
    EXPECT_EQ(answered, expected.size());
}

// What the server cannot do or cannot read gets a UPnP error, never silence.
TEST_F(UPnPServer, RequestsItCannotAnswerGetAUPnPError) {
    const std::string cd = "ContentDirectory", cm = "ConnectionManager";
    const std::string soap = "http://schemas.xmlsoap.org/soap/envelope/";
    const std::string cdType = "urn:schemas-upnp-org:service:ContentDirectory:1";
    // A Browse in an envelope of that namespace, its action in that one ("" none).
    auto envelope = [](const std::string& envelopeSpace, const std::string& actionSpace, const std::string& arguments) {
        return "<s:Envelope xmlns:s=\"" + envelopeSpace + "\"><s:Body><u:Browse" +
               (actionSpace.empty() ? std::string() : " xmlns:u=\"" + actionSpace + "\"") + ">" + arguments +
               "</u:Browse></s:Body></s:Envelope>";
    };
    struct Case {
        std::string reply;
        int code;
    } cases[] = {
        {control(cd, "Search", "<ContainerID>0</ContainerID>"), 401},
        {control(cd, "DestroyObject", "<ObjectID>0</ObjectID>"), 401},
        {control(cm, "PrepareForConnection", ""), 401},
        {post(cd, "", "<u:Browse><ObjectID>0</ObjectID></u:Browse>"), 401},
        {control(cd, "Browse", "<StartingIndex>0</StartingIndex>"), 402},
        {post(cd, "SOAPACTION: \"#Browse\"\r\n", "<Browse></Browse>"), 402},
        {post(cd, "SOAPACTION: \"#Browse\"\r\n", "not a SOAP body at all"), 402},
        {post(cd, "SOAPACTION: \"#Browse\"\r\n", "<u:Browse><ObjectID>5"), 402},
        {control(cm, "GetCurrentConnectionInfo", ""), 402},
        {control(cm, "GetCurrentConnectionInfo", "<ConnectionID>7</ConnectionID>"), 706},
        // An argument is one element of text, given once.
        {control(cd, "Browse", "<ObjectID>0</ObjectID><ObjectID>0</ObjectID>"), 402},
        {control(cd, "Browse", "<ObjectID><id>0</id></ObjectID>"), 402},
        {post(cd, "SOAPACTION: \"#Browse\"\r\n",
              "<!DOCTYPE s [<!ENTITY zero \"0\">]><s:Envelope xmlns:s=\"x\"><s:Body><u:Browse><ObjectID>&zero;"
              "</ObjectID></u:Browse></s:Body></s:Envelope>"),
         402},
        {post(cd, "SOAPACTION: \"#Browse\"\r\n",
              "<s:Envelope xmlns:s=\"x\"><s:Body><u:Browse><ObjectID>0</ObjectID></u:Browse></s:Body>"),
         402},
        // The header names the action, of the service whose URL it is sent to.
        {post(cd, "SOAPACTION: \"#GetSystemUpdateID\"\r\n", envelope(soap, cdType, "<ObjectID>0</ObjectID>")), 401},
        // The envelope and its Body are SOAP 1.1's, the action is in its
        // service's namespace.
        {post(cd, "SOAPACTION: \"" + cdType + "#Browse\"\r\n", envelope("x", cdType, "<ObjectID>0</ObjectID>")), 402},
        {post(cd, "SOAPACTION: \"" + cdType + "#Browse\"\r\n",
              envelope("http://www.w3.org/2003/05/soap-envelope", cdType, "<ObjectID>0</ObjectID>")),
         402},
        {post(cd, "SOAPACTION: \"" + cdType + "#Browse\"\r\n",
              "<s:Envelope xmlns:s=\"" + soap + "\"><b:Body xmlns:b=\"x\"><u:Browse xmlns:u=\"" + cdType +
                  "\"><ObjectID>0</ObjectID></u:Browse></b:Body></s:Envelope>"),
         402},
        {post(cd, "SOAPACTION: \"" + cdType + "#Browse\"\r\n", envelope(soap, "", "<ObjectID>0</ObjectID>")), 401},
        {post(cd, "SOAPACTION: \"" + cdType + "#Browse\"\r\n",
              envelope(soap, "urn:schemas-upnp-org:service:ConnectionManager:1", "<ObjectID>0</ObjectID>")),
         401},
        {post(cd, "SOAPACTION: \"" + cdType + "#Browse\"\r\n",
              envelope(soap, "urn:schemas-upnp-org:service:ContentDirectory:2", "<ObjectID>0</ObjectID>")),
         401},
        // The action's prefix unbound: in no namespace.
        {post(cd, "SOAPACTION: \"" + cdType + "#Browse\"\r\n",
              "<s:Envelope xmlns:s=\"" + soap + "\"><s:Body><u:Browse><ObjectID>0</ObjectID></u:Browse></s:Body>"
              "</s:Envelope>"),
         401},
        {post(cm, "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n",
              "<s:Envelope xmlns:s=\"x\"><s:Body><u:Browse><ObjectID>0</ObjectID></u:Browse></s:Body></s:Envelope>"),
         401},
    };
    for (const Case& c : cases) {
        std::string body = apitest::bodyOf(c.reply);
        EXPECT_EQ(c.reply.compare(0, 36, "HTTP/1.1 500 Internal Server Error\r\n"), 0) << c.reply;
        EXPECT_NE(c.reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
        EXPECT_EQ(mediatest::lint(body), "") << body;
        EXPECT_NE(body.find("<errorCode>" + std::to_string(c.code) + "</errorCode>"), std::string::npos) << body;
    }
    // Still a description for a GET.
    EXPECT_NE(httptest::get(port, "/upnp/upnp/ContentDirectory.xml").find("<scpd"), std::string::npos);
}

// A Browse on a connection whose library a reload replaced meanwhile reads
// the library now in service; with none in service it gets a UPnP error.
// Either way the control point is answered.
TEST_F(UPnPServer, BrowseAfterAReloadReadsTheLibraryInService) {
    song(L"Old", L"Old Band", L"A");
    const long artists = idOf(list(0, ""), "Artists");
    Quillwater::Engine fresh{&listener, false, false};
    addSong(fresh, {qwtest::widen(folder.path()), L"New.mp3", L"New", L"New Band", L"B"});
    fresh.resetFilter();
    auto old = std::shared_ptr<Quillwater::Engine>(&engine, [](Quillwater::Engine*) {});
    QWServer inService{old};
    inService.setEngine(&fresh);  // as /server/reload does: the old library is marked replaced
    ASSERT_TRUE(engine.replaced);

    // A connection accepted before the reload still holds the old library.
    auto browseOn = [&](QWServer* server) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        Quillwater::ServerConnection record;
        record.socket = ends[0];
        record.server = server;
        record.engine = old;
        record.clientAddress = "127.0.0.1";
        std::string body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:Browse "
                           "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
                           std::to_string(artists) + "</ObjectID></u:Browse></s:Body></s:Envelope>";
        std::string head = "POST /upnp/upnp/ContentDirectory.xml HTTP/1.1\r\nSOAPACTION: \"#Browse\"\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        EXPECT_TRUE(answerByRow(record, "POST", "upnp/upnp/ContentDirectory.xml", head, body));
        close(ends[0]);
        std::string reply = httptest::readAll(ends[1]);
        close(ends[1]);
        return reply;
    };
    Listing listing = listingOf(browseOn(&inService));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0][3], "New Band");
    EXPECT_EQ(listing.counts, "1 1 1");

    // No library in service to read: the server the test runs still serves
    // the replaced one, and a connection may know no server at all.
    for (const std::string& reply : {browseOn(nullptr), browse(artists, "")}) {
        std::string body = apitest::bodyOf(reply);
        EXPECT_EQ(reply.compare(0, 36, "HTTP/1.1 500 Internal Server Error\r\n"), 0) << reply;
        EXPECT_EQ(mediatest::lint(body), "") << body;
        EXPECT_NE(body.find("<errorCode>501</errorCode>"), std::string::npos) << body;
        EXPECT_NE(body.find("<errorDescription>Action Failed</errorDescription>"), std::string::npos) << body;
    }
}

// A control point that caches IDs: what it held before a reload names the
// same thing afterwards, found at once without walking down again, or names
// nothing (the UPnP error "No such object", a stream not found); never
// another object.
TEST_F(UPnPServer, IdsHeldAcrossAReloadNameTheSamePlaceOrNothing) {
    qwtest::writeFile(folder.file("Kept.mp3"), std::string(300, 'k'));
    song(L"Kept", L"Stays", L"Still");
    song(L"Other", L"Stays", L"Still");
    song(L"Dropped", L"Leaves", L"Gone");
    // Every folder and song below the top, by ID: its kind, its title and
    // the titles on the way to it.
    struct Held {
        std::string kind, title, way;
    };
    std::map<long, Held> held;
    std::vector<long> folders;
    for (const auto& entry : list(0, "").entries) {
        folders.push_back(std::stol(entry[1]));
        held[folders.back()] = {entry[0], entry[3], entry[3]};
    }
    for (size_t at = 0; at < folders.size(); ++at) {
        const std::string way = held[folders[at]].way;
        for (const auto& entry : list(folders[at], "<RequestedCount>0</RequestedCount>").entries) {
            long id = std::stol(entry[1]);
            if (held.emplace(id, Held{entry[0], entry[3], way + " > " + entry[3]}).second && entry[0] == "container" &&
                entry[3] != "Mix")
                folders.push_back(id);
        }
    }
    ASSERT_GT(held.size(), 15u);
    auto meta = [&](long id) { return list(id, "", "", "BrowseMetadata"); };

    // The same music loaded again, less one song.
    Quillwater::Engine fresh{&listener, false, false};
    for (const wchar_t* title : {L"Kept", L"Other"})
        addSong(fresh, {qwtest::widen(folder.path()), std::wstring(title) + L".mp3", title, L"Stays", L"Still"});
    fresh.resetFilter();
    server.setEngine(&fresh);

    size_t same = 0, gone = 0;
    for (const auto& [id, what] : held) {
        bool dropped = what.way.find("Dropped") != std::string::npos || what.way.find("Leaves") != std::string::npos ||
                       what.way.find("Gone") != std::string::npos;
        if (dropped) {
            // Nothing stands there.
            EXPECT_EQ(errorCodeOf(browse(id, "", "", "BrowseMetadata")), "701") << what.way;
            if (what.kind == "item") {
                EXPECT_EQ(httptest::get(port, "/upnp/music/" + std::to_string(id) + ".mp3").substr(0, 22),
                          "HTTP/1.0 404 Not Found")
                    << what.way;
            }
            ++gone;
        } else {
            Listing now = meta(id);
            ASSERT_EQ(now.entries.size(), 1u) << what.way;
            const auto& entry = now.entries[0];
            EXPECT_EQ(entry[1], std::to_string(id)) << what.way;
            EXPECT_EQ(entry[0], what.kind) << what.way;
            EXPECT_EQ(entry[3], what.title) << what.way;
            ++same;
        }
    }
    EXPECT_GT(same, 10u);
    EXPECT_GT(gone, 3u);
    // A song held before streams from the library in service.
    for (const auto& [id, what] : held) {
        if (what.title != "Kept / Stays") continue;
        std::string reply = httptest::get(port, "/upnp/music/" + std::to_string(id) + ".mp3");
        EXPECT_EQ(apitest::bodyOf(reply), std::string(300, 'k')) << reply.substr(0, 200);
    }
    server.setEngine(&engine);
}

// A renderer resuming a queue it took from a mix or a filter: after a reload
// (as after a restart) each song it held names that song under the folder
// it came from, though the reopened mix picks none of them, and streams;
// the song that left the library, or a song the filter no longer lets
// through, names nothing.
TEST_F(UPnPServer, SongsHeldFromMixesAndFiltersNameTheirSongsAfterAReload) {
    const std::wstring music = qwtest::widen(folder.path());
    const std::vector<std::string> titles{"Kept", "Other", "Plain", "Dropped"};
    // A filter that lets through the songs whose path holds the text.
    auto addFilter = [](Quillwater::Engine& library, const std::wstring& part) {
        auto* filter = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
        filter->name = L"Picks";
        filter->setData(1, new int[1]{Quillwater::SongFieldId::path}, new int[1]{0}, new std::wstring[1]{part},
                        new std::wstring[1]{L""}, true);
        library.filters.push_back(filter);
    };
    for (size_t at = 0; at < titles.size(); ++at) {
        qwtest::writeFile(folder.file(titles[at] + ".mp3"), std::string(200 + at, 'a' + at));
        const std::wstring title = qwtest::widen(titles[at]);
        addSong(engine, {music, title + L".mp3", title, L"Band", L"Loud", L"Rock", 1, 40 + static_cast<int>(at)});
    }
    Quillwater::calibrate(engine);
    engine.resetFilter();
    addFilter(engine, L".mp3");
    struct Held {
        std::string folder, parent, title;
    };
    std::map<long, Held> held;
    const std::vector<std::vector<std::string>> ways{
        {"Artists", "Band", "Mix"}, {"Albums", "Loud by Band", "Mix"}, {"Filters", "Picks"}};
    std::map<std::string, long> folders;
    for (const auto& way : ways) {
        const long id = idDown(way);
        folders[way.front()] = id;
        for (const auto& entry : list(id, "<RequestedCount>0</RequestedCount>").entries)
            held[std::stol(entry[1])] = {way.front(), entry[2], entry[3]};
    }
    std::map<std::string, int> perFolder;
    for (const auto& [id, what] : held) ++perFolder[what.folder];
    ASSERT_EQ(perFolder, (std::map<std::string, int>{{"Albums", 4}, {"Artists", 4}, {"Filters", 4}}));

    // The same music again, not yet analysed, so a mix made now picks none
    // of it; one song has left, and the filter lets only one through.
    Quillwater::Engine fresh{&listener, false, false};
    for (size_t at = 0; at + 1 < titles.size(); ++at) {
        const std::wstring title = qwtest::widen(titles[at]);
        addSong(fresh, {music, title + L".mp3", title, L"Band", L"Loud", L"Rock", 1});
    }
    fresh.resetFilter();
    addFilter(fresh, L"Kept.mp3");
    server.setEngine(&fresh);

    for (const auto& [id, what] : held) {
        const std::string title = what.title.substr(0, what.title.find(" / "));
        const bool names = title != "Dropped" && (what.folder != "Filters" || title == "Kept");
        const std::string stream = httptest::get(port, "/upnp/music/" + std::to_string(id) + ".mp3");
        if (!names) {
            EXPECT_EQ(errorCodeOf(browse(id, "", "", "BrowseMetadata")), "701") << what.folder << " " << title;
            EXPECT_EQ(stream.substr(0, 22), "HTTP/1.0 404 Not Found") << what.folder << " " << title;
            continue;
        }
        Listing now = list(id, "", "", "BrowseMetadata");
        ASSERT_EQ(now.entries.size(), 1u) << what.folder << " " << title;
        EXPECT_EQ(std::vector<std::string>(now.entries[0].begin(), now.entries[0].begin() + 4),
                  (std::vector<std::string>{"item", std::to_string(id), what.parent, what.title}));
        const size_t at = static_cast<size_t>(std::find(titles.begin(), titles.end(), title) - titles.begin());
        EXPECT_EQ(apitest::bodyOf(stream), std::string(200 + at, 'a' + at)) << what.folder << " " << title;
    }
    // The folders opened again list what they pick now, which is not what
    // was held.
    for (const auto& [name, id] : folders) EXPECT_LT(list(id, "").entries.size(), 2u) << name;
    server.setEngine(&engine);
}

// An artist's and an album's "Mix" folders are mixed with the engine lock
// shared, let go while the mix scores, as /api mixes are, and not with the
// lock held alone as the menu is: a writer may get in meanwhile.
TEST_F(UPnPServer, MixFoldersAreMixedWithTheLockLetGoWhileTheMixScores) {
    bandAndSingles();
    auto idIn = [&](long folderId, const std::string& title) {
        return idOf(list(folderId, "<RequestedCount>0</RequestedCount>"), title);
    };
    const long artists = idIn(0, "Artists");
    const long albums = idIn(0, "Albums");
    for (long mixFolder : {idIn(idIn(artists, "Band"), "Mix"), idIn(idIn(albums, "Record by Band"), "Mix")}) {
        listener.lockFree = false;
        listener.asked = false;
        listener.probing = true;
        Listing mixed = list(mixFolder, "<RequestedCount>0</RequestedCount>");
        listener.probing = false;
        EXPECT_TRUE(listener.asked);
        EXPECT_TRUE(listener.lockFree);
        ASSERT_FALSE(mixed.entries.empty());
        for (const auto& entry : mixed.entries) EXPECT_EQ(entry[0], "item") << entry[3];
        // Made once: listed again, the folder shows the same songs unmixed.
        EXPECT_EQ(list(mixFolder, "<RequestedCount>0</RequestedCount>").entries, mixed.entries);
    }
}

// A mix folder's mix cancelled by its request's own cancel (its client hung
// up) is no mix: the Browse is answered that it failed and why, and the
// folder keeps none of it, so the next Browse mixes it whole.
TEST_F(UPnPServer, AMixFolderKeepsNoneOfAMixItsRequestCancelled) {
    bandAndSingles();
    const long mixFolder = idDown({"Albums", "Record by Band", "Mix"});
    listener.requestCancelled = true;
    const std::string cut = browse(mixFolder, "<RequestedCount>0</RequestedCount>");
    listener.requestCancelled = false;
    EXPECT_EQ(errorCodeOf(cut), "501") << cut;
    EXPECT_NE(cut.find("<errorDescription>The client closed its connection"), std::string::npos) << cut;
    const Listing whole = list(mixFolder, "<RequestedCount>0</RequestedCount>");
    // Every song of the library but the seed's own is close enough to mix.
    EXPECT_EQ(whole.entries.size(), 6u) << whole.counts;
}

// A stop while a mix folder is mixed for a Browse cancels the mix, and the
// control point is told the action failed and why rather than given a
// folder the stop cut short.
TEST_F(UPnPServer, AStopDuringAMixFoldersMixIsAnsweredActionFailed) {
    bandAndSingles();
    const long mixFolder = idDown({"Albums", "Record by Band", "Mix"});
    listener.arm();
    auto reply = std::async(std::launch::async, [&] { return browse(mixFolder, "<RequestedCount>0</RequestedCount>"); });
    ASSERT_TRUE(listener.waitUntilAsked());
    // The stop is asked for, then cancels the mix, as the program's stop does.
    server.stopServer();
    listener.stop();
    const std::string answered = reply.get();
    EXPECT_EQ(errorCodeOf(answered), "501") << answered;
    EXPECT_NE(answered.find("<errorDescription>The server is stopping"), std::string::npos) << answered;
    ended.wait();
}

// An ObjectID that is not one we gave names no object: never the top.
TEST_F(UPnPServer, ObjectIdsWeDidNotGiveNameNoObject) {
    song(L"One", L"Ann", L"First");
    for (const char* text : {"abc", "0x10", "", "-1", "+5", " 7", "1.5", "12 34", "99999999999999999999999"}) {
        const std::string reply = control("ContentDirectory", "Browse",
                                          std::string("<ObjectID>") + text +
                                              "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>");
        EXPECT_EQ(errorCodeOf(reply), "701") << "[" << text << "]";
    }
    // Empty in any form.
    for (const char* element : {"<ObjectID/>", "<u:ObjectID xsi:type=\"xsd:string\"></u:ObjectID>"})
        EXPECT_EQ(errorCodeOf(control("ContentDirectory", "Browse", element)), "701") << element;
    // The top is "0" and only that.
    EXPECT_EQ(list(0, "").counts, "5 5 5");
}

// What a listing gives is what stands now, at once: a playlist changed in
// place no longer answers for the song it dropped (701, its stream 404),
// and a shared album that lost one artist is listed under its title now,
// never its old entry, with BrowseMetadata of each ID listed agreeing.
TEST_F(UPnPServer, ListingsAndPlaylistsGiveWhatStandsNow) {
    const std::wstring music = qwtest::widen(folder.path());
    for (const char* name : {"hit.mp3", "guest.mp3", "calm.mp3"}) qwtest::writeFile(folder.file(name), name);
    Quillwater::Song* hit = addSong(engine, {music, L"hit.mp3", L"Hit", L"Band", L"Greatest Hits", L"Pop", 1, 50});
    Quillwater::Song* guest =
        addSong(engine, {music, L"guest.mp3", L"Guest", L"Guest", L"Greatest Hits", L"Pop", 2, 70});
    Quillwater::Song* calm = addSong(engine, {music, L"calm.mp3", L"Calm", L"Band", L"Quiet", L"Jazz", 1, 60});
    Quillwater::calibrate(engine);
    engine.resetFilter();
    Quillwater::UserPlaylist* playlist = mediatest::addPlaylist(engine, L"Held List", {hit, guest});

    const long heldList = idDown({"Playlists", "Held List"});
    Listing before = list(heldList, "<RequestedCount>0</RequestedCount>");
    const long hitId = idOf(before, "Hit / Band"), guestId = idOf(before, "Guest / Guest");
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        playlist->clear();
        playlist->add(hit);
        playlist->add(calm);
    }
    EXPECT_EQ(errorCodeOf(browse(guestId, "", "", "BrowseMetadata")), "701");
    EXPECT_EQ(httptest::get(port, "/upnp/music/" + std::to_string(guestId) + ".mp3").substr(0, 22),
              "HTTP/1.0 404 Not Found");
    EXPECT_EQ(list(hitId, "", "", "BrowseMetadata").entries.size(), 1u);
    std::vector<std::string> titles;
    for (const auto& entry : list(heldList, "<RequestedCount>0</RequestedCount>").entries) titles.push_back(entry[3]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Hit / Band", "Calm / Band"}));

    const long albums = idDown({"Albums"});
    const long oldAlbum = idOf(list(albums, "<RequestedCount>0</RequestedCount>"), "Greatest Hits");
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.remove(guest, nullptr);
    }
    Listing now = list(albums, "<RequestedCount>0</RequestedCount>");
    titles.clear();
    for (const auto& entry : now.entries) {
        titles.push_back(entry[3]);
        // Each ID listed answers with what the listing gave.
        Listing meta = list(std::stol(entry[1]), "", "", "BrowseMetadata");
        ASSERT_EQ(meta.entries.size(), 1u) << entry[3];
        EXPECT_EQ(meta.entries[0][3], entry[3]);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Greatest Hits by Band", "Quiet by Band"}));
    Listing old = list(oldAlbum, "", "", "BrowseMetadata");
    ASSERT_EQ(old.entries.size(), 1u);
    EXPECT_EQ(old.entries[0][3], "Greatest Hits by Band");

    // A file renamed and followed: its album, listed and then played at
    // once, gives an entry that answers and streams the file where it is now.
    const long quiet = idOf(list(albums, "<RequestedCount>0</RequestedCount>"), "Quiet by Band");
    const long calmBefore = idOf(list(quiet, ""), "Calm / Band");
    std::filesystem::rename(folder.file("calm.mp3"), folder.file("calm moved.mp3"));
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.setSongFullLocation(calm, (music + L"/calm moved.mp3").c_str());
    }
    Listing renamed = list(quiet, "");
    for (const auto& entry : renamed.entries) EXPECT_NE(entry[1], std::to_string(calmBefore)) << entry[3];
    const long calmNow = idOf(renamed, "Calm / Band");
    EXPECT_NE(calmNow, calmBefore);
    EXPECT_EQ(apitest::bodyOf(httptest::get(port, "/upnp/music/" + std::to_string(calmNow) + ".mp3")), "calm.mp3");
    Listing calmMeta = list(calmNow, "", "", "BrowseMetadata");
    ASSERT_EQ(calmMeta.entries.size(), 1u);
    EXPECT_EQ(calmMeta.entries[0][3], "Calm / Band");
    EXPECT_EQ(errorCodeOf(browse(calmBefore, "", "", "BrowseMetadata")), "701");
}

// A change that frees no object can still take an entry from where it
// stood: an artist's last song of a genre goes (the genre and the artist
// stay), an album's other artist's song goes (the album's title changes).
// The IDs a control point held answer as a restart would have them answer,
// at once: no object, or the object with its title now; and the songs
// below a gone folder do not stream.
TEST_F(UPnPServer, HeldIdsOfEntriesAChangeTookAwayAnswerAtOnce) {
    const std::wstring music = qwtest::widen(folder.path());
    qwtest::writeFile(folder.file("solo.mp3"), std::string(100, 's'));
    Quillwater::Song* rockSong = addSong(engine, {music, L"solo.mp3", L"Solo", L"Band", L"Loud", L"Rock", 1, 40});
    addSong(engine, {music, L"calm.mp3", L"Calm", L"Band", L"Quiet", L"Jazz", 1, 60});
    addSong(engine, {music, L"other.mp3", L"Other", L"Crew", L"Loud", L"Rock", 2, 80});
    addSong(engine, {music, L"hit.mp3", L"Hit", L"Band", L"Greatest Hits", L"Pop", 1, 50});
    Quillwater::Song* guest = addSong(engine, {music, L"guest.mp3", L"Guest", L"Guest", L"Greatest Hits", L"Pop", 2, 70});
    Quillwater::calibrate(engine);
    engine.resetFilter();

    const long bandInRock = idDown({"Genres", "Rock", "Band"});
    const long mixOfBandInRock = idOf(list(bandInRock, ""), "Mix");
    const long loud = idOf(list(bandInRock, ""), "Loud");
    const long soloSong = idOf(list(loud, ""), "Solo / Band");
    ASSERT_FALSE(list(mixOfBandInRock, "<RequestedCount>0</RequestedCount>").entries.empty());
    const long hits = idDown({"Albums", "Greatest Hits"});
    const long bandInJazz = idDown({"Genres", "Jazz", "Band"});

    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.remove(rockSong, nullptr);
        engine.remove(guest, nullptr);
    }
    for (long gone : {bandInRock, mixOfBandInRock, loud, soloSong})
        EXPECT_EQ(errorCodeOf(browse(gone, "", "", "BrowseMetadata")), "701") << gone;
    EXPECT_EQ(httptest::get(port, "/upnp/music/" + std::to_string(soloSong) + ".mp3").substr(0, 22),
              "HTTP/1.0 404 Not Found");
    // What the genre lists now agrees.
    Listing rock = list(idDown({"Genres", "Rock"}), "");
    ASSERT_EQ(rock.entries.size(), 1u);
    EXPECT_EQ(rock.entries[0][3], "Crew");
    // The album is where it was, under its title now.
    Listing album = list(hits, "", "", "BrowseMetadata");
    ASSERT_EQ(album.entries.size(), 1u);
    EXPECT_EQ(album.entries[0][3], "Greatest Hits by Band");
    // Untouched entries keep answering as they did.
    Listing jazz = list(bandInJazz, "", "", "BrowseMetadata");
    ASSERT_EQ(jazz.entries.size(), 1u);
    EXPECT_EQ(jazz.entries[0][3], "Band");
}

// Every mix the content directory lists, of every kind of mix folder and
// for a song held from a mix after a reload, is scored with the engine lock
// shared, never held alone.
TEST_F(UPnPServer, NoBrowseScoresAMixHoldingTheLockAlone) {
    // Six analysed songs of two artists and albums, and a filter of them all.
    auto fill = [music = qwtest::widen(folder.path())](Quillwater::Engine& library) {
        for (int k = 0; k < 6; ++k)
            addSong(library, {music, L"m" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                              k < 3 ? L"Band" : L"Crew", k < 3 ? L"Record" : L"Tape", L"Rock", 1, 100 * k});
        auto* everything = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
        everything->name = L"Everything";
        library.filters.push_back(everything);
        Quillwater::calibrate(library);
        library.resetFilter();
    };
    fill(engine);
    const uint64_t before = Quillwater::mixesScoredHoldingTheLockAlone();
    const std::vector<std::vector<std::string>> mixFolders{{"Artists", "Band", "Mix"},
                                                           {"Albums", "Record by Band", "Mix"},
                                                           {"Genres", "Rock", "Crew", "Mix"},
                                                           {"Filters", "Everything"}};
    std::vector<long> heldSongs;
    for (const auto& way : mixFolders) {
        Listing mixed = list(idDown(way), "<RequestedCount>0</RequestedCount>");
        ASSERT_FALSE(mixed.entries.empty()) << way.back();
        heldSongs.push_back(std::stol(mixed.entries[0][1]));
    }
    // The same music loaded again: each held song is found again in its
    // folder without mixing it anew.
    Quillwater::Engine fresh{&listener, false, false};
    fill(fresh);
    server.setEngine(&fresh);
    for (long id : heldSongs) EXPECT_EQ(list(id, "", "", "BrowseMetadata").entries.size(), 1u) << id;
    for (const auto& way : mixFolders) EXPECT_FALSE(list(idDown(way), "").entries.empty()) << way.back();
    EXPECT_EQ(Quillwater::mixesScoredHoldingTheLockAlone(), before);
    server.setEngine(&engine);
}

// BrowseMetadata answers the object itself: the top, a folder with its
// number of children, a song with its parent; an ID that names nothing gets
// the UPnP error "No such object", never another object.
TEST_F(UPnPServer, MetadataIsTheObjectItself) {
    song(L"One", L"Ann", L"First");
    song(L"Two", L"Ann", L"First");
    song(L"Three", L"Bo", L"Second");
    const long artists = idDown({"Artists"});
    const long ann = idDown({"Artists", "Ann"});
    const long album = idDown({"Artists", "Ann", "First by Ann"});
    Listing albumSongs = list(album, "");
    const std::string songId = albumSongs.entries.at(1).at(1), songTitle = albumSongs.entries.at(1).at(3);
    struct Case {
        long id;
        std::vector<std::string> entry;  // kind, id, parent, title
        std::string childCount;
    } cases[] = {
        {0, {"container", "0", "-1", "Root"}, "5"},
        {artists, {"container", std::to_string(artists), "0", "Artists"}, "2"},
        {ann, {"container", std::to_string(ann), std::to_string(artists), "Ann"}, "2"},
        // The album's own mix folder, then its two songs.
        {album, {"container", std::to_string(album), std::to_string(ann), "First by Ann"}, "3"},
        {std::stol(songId), {"item", songId, std::to_string(album), songTitle}, ""},
    };
    for (long unknown : {12345L, -7L, std::stol(songId) + 1}) {
        for (const char* flag : {"BrowseMetadata", "BrowseDirectChildren"}) {
            std::string reply = browse(unknown, "", "", flag);
            EXPECT_EQ(errorCodeOf(reply), "701") << unknown << " " << flag << reply;
            EXPECT_NE(reply.find("<errorDescription>No such object</errorDescription>"), std::string::npos) << reply;
        }
    }
    for (const Case& c : cases) {
        std::string reply = browse(c.id, "<StartingIndex>1</StartingIndex>", "", "BrowseMetadata");
        Listing listing = listingOf(reply);
        ASSERT_EQ(listing.entries.size(), 1u) << c.id;
        std::vector<std::string> got(listing.entries[0].begin(), listing.entries[0].begin() + 4);
        EXPECT_EQ(got, c.entry) << c.id;
        EXPECT_EQ(listing.counts, "1 1 1") << c.id;
        if (!c.childCount.empty()) {
            EXPECT_NE(XMLDecode(reply).find("childCount=\"" + c.childCount + "\""), std::string::npos)
                << c.id << XMLDecode(reply);
        }
    }
}

// A subscription is answered with its SID, and the first event goes to the
// subscriber's own callback as a NOTIFY of its own that names that SID.
TEST_F(UPnPServer, SubscriptionIsAnsweredAndItsFirstEventGoesToTheCallback) {
    qwtest::LoopbackHttpServer callback;
    auto subscribe = [&](const std::string& service, const std::string& headers) {
        return roundTrip(port, "SUBSCRIBE /upnp/upnp/" + service + ".xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                   "\r\n");
    };
    const std::string callbackUrl = "http://127.0.0.1:" + std::to_string(callback.port()) + "/events/cd";
    std::string answer =
        subscribe("ContentDirectory", "CALLBACK: <http://127.0.0.2:9/other><" + callbackUrl + ">\r\nNT: upnp:event\r\n"
                                      "TIMEOUT: Second-1800\r\n");
    std::smatch sid;
    ASSERT_TRUE(std::regex_search(answer, sid, std::regex("\r\nSID: uuid:([0-9a-f-]{36})\r\n"))) << answer;
    EXPECT_EQ(answer.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << answer;
    EXPECT_NE(answer.find("\r\nTIMEOUT: Second-300\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nContent-Length: 0\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<scpd"), std::string::npos);

    std::vector<std::string> events;
    for (int wait = 0; wait < 2000 && (events = callback.requests()).empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(events.size(), 1u);
    const std::string& event = events[0];
    EXPECT_EQ(event.rfind("NOTIFY /events/cd HTTP/1.1\r\n", 0), 0u) << event;
    for (const std::string& line : {"SID: uuid:" + sid[1].str(), std::string("NT: upnp:event"),
                                    std::string("NTS: upnp:propchange"), std::string("SEQ: 0"),
                                    "HOST: 127.0.0.1:" + std::to_string(callback.port())})
        EXPECT_NE(event.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << event;
    const std::string body = apitest::bodyOf(event);
    EXPECT_EQ(mediatest::lint(body), "") << body;
    EXPECT_NE(body.find("<SystemUpdateID>3</SystemUpdateID>"), std::string::npos) << body;
    EXPECT_NE(body.find("<ContainerUpdateIDs>" + std::to_string(idOf(list(0, ""), "Artists")) + ", 2,"),
              std::string::npos)
        << body;

    // Renewed and ended by its SID.
    std::string renewed = subscribe("ContentDirectory", "SID: uuid:" + sid[1].str() + "\r\nTIMEOUT: Second-300\r\n");
    EXPECT_NE(renewed.find("\r\nSID: uuid:" + sid[1].str() + "\r\n"), std::string::npos) << renewed;
    std::string ended = roundTrip(port, "UNSUBSCRIBE /upnp/upnp/ContentDirectory.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "SID: uuid:" + sid[1].str() + "\r\n\r\n");
    EXPECT_EQ(ended.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << ended;

    // Refused: a callback that leads to another machine, no callback, no
    // event type, a renewal that names a callback too.
    struct Case {
        std::string headers;
        std::string status;
    } refused[] = {
        {"CALLBACK: <http://127.0.0.2:9/other>\r\nNT: upnp:event\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"NT: upnp:event\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"CALLBACK: <" + callbackUrl + ">\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"CALLBACK: <" + callbackUrl + ">\r\nSID: uuid:" + sid[1].str() + "\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : refused) {
        std::string reply = subscribe("ConnectionManager", c.headers);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status) << c.headers;
    }
    waitUntilNoEventIsUnderWay();
    EXPECT_EQ(callback.requests().size(), 1u);
}

// Subscriptions are kept: only a SID the server gave, still live, renews or
// ends one, at its own service's event URL; the server never writes back a
// header value it did not make, and a path that is no event URL has no
// subscriptions.
TEST_F(UPnPServer, SubscriptionsAreKeptAndOnlyTheirOwnSidsRenewOrEndThem) {
    qwtest::LoopbackHttpServer callback;
    const std::string callbackUrl = "http://127.0.0.1:" + std::to_string(callback.port()) + "/events";
    auto ask = [&](const std::string& method, const std::string& path, const std::string& headers) {
        return roundTrip(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    };
    const std::string cd = "/upnp/upnp/ContentDirectory.xml", cm = "/upnp/upnp/ConnectionManager.xml";
    std::string answer = ask("SUBSCRIBE", cd, "CALLBACK: <" + callbackUrl + ">\r\nNT: upnp:event\r\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(answer, found, std::regex("\r\nSID: (uuid:[0-9a-f-]{36})\r\n"))) << answer;
    const std::string sid = found[1].str();
    auto status = [](const std::string& reply) { return reply.substr(0, reply.find("\r\n")); };

    struct Case {
        std::string method, path, headers, status;
    } cases[] = {
        // Renewed at its own URL, by its SID with or without the uuid: it
        // was given with.
        {"SUBSCRIBE", cd, "SID: " + sid + "\r\nTIMEOUT: Second-300\r\n", "HTTP/1.1 200 OK"},
        {"SUBSCRIBE", cd, "SID: " + sid.substr(5) + "\r\n", "HTTP/1.1 200 OK"},
        // Another service's URL, a SID never given, one with a header hidden
        // in it, an empty one.
        {"SUBSCRIBE", cm, "SID: " + sid + "\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"SUBSCRIBE", cd, "SID: uuid:00000000-0000-0000-0000-000000000000\r\n", "HTTP/1.1 412 Precondition Failed"},
        // A CR inside a header line: the listener refuses the head itself.
        {"SUBSCRIBE", cd, "SID: uuid:a\rX-Injected: yes\r\n", "HTTP/1.0 400 Bad Request"},
        {"UNSUBSCRIBE", cd, "SID: uuid:a\rX-Injected: yes\r\n", "HTTP/1.0 400 Bad Request"},
        {"UNSUBSCRIBE", cd, "SID: \r\n", "HTTP/1.1 412 Precondition Failed"},
        // A SID beside the headers of a new subscription.
        {"UNSUBSCRIBE", cd, "SID: " + sid + "\r\nNT: upnp:event\r\n", "HTTP/1.1 400 Bad Request"},
        // Ended once; after that it is unknown, to a renewal and to another end.
        {"UNSUBSCRIBE", cd, "SID: " + sid + "\r\n", "HTTP/1.1 200 OK"},
        {"UNSUBSCRIBE", cd, "SID: " + sid + "\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"SUBSCRIBE", cd, "SID: " + sid + "\r\n", "HTTP/1.1 412 Precondition Failed"},
        // No event URL: nothing to subscribe to, a method the path does not take.
        {"SUBSCRIBE", "/upnp/description.xml", "CALLBACK: <" + callbackUrl + ">\r\nNT: upnp:event\r\n",
         "HTTP/1.0 405 Method Not Allowed"},
        // No path of ours at all: the listener's 404.
        {"SUBSCRIBE", "/upnp/upnp/Other.xml", "CALLBACK: <" + callbackUrl + ">\r\nNT: upnp:event\r\n",
         "HTTP/1.0 404 Not Found"},
        {"UNSUBSCRIBE", "/upnp/music/1.mp3", "SID: " + sid + "\r\n", "HTTP/1.0 405 Method Not Allowed"},
    };
    for (const Case& c : cases) {
        const std::string reply = ask(c.method, c.path, c.headers);
        EXPECT_EQ(status(reply), c.status) << c.method << " " << c.path << " " << c.headers;
        EXPECT_EQ(reply.find("Injected"), std::string::npos) << reply;
        // A renewal names the subscription as it was given.
        if (c.status == "HTTP/1.1 200 OK" && c.method == "SUBSCRIBE") {
            EXPECT_NE(reply.find("\r\nSID: " + sid + "\r\nTIMEOUT: Second-300\r\n"), std::string::npos) << reply;
        }
    }
    // The one live subscription had its one first event; none went out for
    // the paths that are no event URL.
    std::vector<std::string> events;
    for (int wait = 0; wait < 2000 && (events = callback.requests()).empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waitUntilNoEventIsUnderWay();
    EXPECT_EQ(callback.requests().size(), 1u);
}

// Callbacks that take the connection and never answer: each holds its event
// for a short deadline only, one address holds few at once and gets 503 past
// that, and a subscriber beside them gets its answer and its first event.
TEST_F(UPnPServer, SlowCallbacksDoNotStarveARealSubscriber) {
    // On another loopback address: taken by the kernel, never read.
    SystemSocket silent = SystemSocket::open(SOCK_STREAM);
    sockaddr_in slowAddress{};
    slowAddress.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &slowAddress.sin_addr);
    ASSERT_TRUE(silent.valid());
    ASSERT_EQ(bind(silent.get(), reinterpret_cast<sockaddr*>(&slowAddress), sizeof slowAddress), 0);
    ASSERT_EQ(listen(silent.get(), 128), 0);
    socklen_t length = sizeof slowAddress;
    getsockname(silent.get(), reinterpret_cast<sockaddr*>(&slowAddress), &length);
    const std::string slowCallback = "<http://127.0.0.2:" + std::to_string(ntohs(slowAddress.sin_port)) + "/x>";

    std::map<std::string, int> answers;
    for (int i = 0; i < 3 * mostEventsInFlightPerAddress; ++i) {
        std::string reply = roundTrip(port, "SUBSCRIBE /upnp/upnp/ContentDirectory.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "CALLBACK: " + slowCallback + "\r\nNT: upnp:event\r\n\r\n",
                                      "127.0.0.2");
        ++answers[reply.substr(0, reply.find("\r\n"))];
    }
    // Answered before the first of their events could have ended.
    EXPECT_EQ(answers["HTTP/1.1 200 OK"], mostEventsInFlightPerAddress);
    EXPECT_EQ(answers["HTTP/1.1 503 Service Unavailable"], 2 * mostEventsInFlightPerAddress);

    qwtest::LoopbackHttpServer callback;
    const auto asked = std::chrono::steady_clock::now();
    std::string answer = roundTrip(port, "SUBSCRIBE /upnp/upnp/ContentDirectory.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "CALLBACK: <http://127.0.0.1:" + std::to_string(callback.port()) +
                                         "/cd>\r\nNT: upnp:event\r\n\r\n");
    EXPECT_EQ(answer.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << answer;
    std::vector<std::string> events;
    for (int wait = 0; wait < 3000 && (events = callback.requests()).empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("NOTIFY /cd HTTP/1.1\r\n", 0), 0u) << events[0];
    // Its event did not wait for the slow ones' deadlines.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000 + eventDeadlineMillis));
}

// A song tagged with characters XML does not allow: the folder that lists
// it, and the song itself, still read as XML, the characters left out.
TEST_F(UPnPServer, ListingsStayXmlWhateverTheTagsHold) {
    song(L"Odd\xFFFF\xFFFE\x01 Title\xD800", L"Odd\x0B Band", L"Odd\x1F Album");
    song(L"Plain", L"Odd\x0B Band", L"Odd\x1F Album");
    Listing songs = list(idDown({"Artists", "Odd Band", "Odd Album by Odd Band"}), "");
    ASSERT_EQ(songs.entries.size(), 3u);  // the mix folder, then both songs
    std::vector<std::string> titles{songs.entries[1][3], songs.entries[2][3]};
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Odd Title / Odd Band", "Plain / Odd Band"}));
    for (const auto& entry : songs.entries)
        if (entry[0] == "item") {
            EXPECT_EQ(list(std::stol(entry[1]), "", "", "BrowseMetadata").entries.size(), 1u);
        }
}

class SongStream : public UPnPServer {
protected:
    void SetUp() override {
        UPnPServer::SetUp();
        for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>(i * 7 + 3));
        qwtest::writeFile(folder.file("Song.mp3"), content);
        song(L"Song", L"Band", L"Album");
        Listing tracks = list(0, "", "X-Client: Yahoo Music Engine\r\n");
        Listing songs = list(idOf(tracks, "Tracks"), "", "X-Client: Yahoo Music Engine\r\n");
        songId = songs.entries.at(0).at(1);
    }

    // One reply: a range that ends inside the file keeps the connection open,
    // so the reply is read by its Content-Length.
    std::string fetch(const std::string& range) {
        std::string head = "GET /upnp/music/" + songId + ".mp3 HTTP/1.0\r\n";
        if (!range.empty()) head += "Range: " + range + "\r\n";
        int fd = httptest::connectLoopback(port);
        if (fd < 0) return "no connection";
        httptest::sendAll(fd, head + "\r\n");
        std::string reply;
        char buffer[4096];
        for (;;) {
            size_t end = reply.find("\r\n\r\n");
            size_t length = reply.find("Content-Length: ");
            if (end != std::string::npos && length != std::string::npos &&
                reply.size() >= end + 4 + std::stoul(reply.substr(length + 16)))
                break;
            ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            reply.append(buffer, static_cast<size_t>(count));
        }
        close(fd);
        return reply;
    }

    std::string content;
    std::string songId;
};

TEST_F(SongStream, RangesAreClampedToTheFile) {
    struct Case {
        std::string range;
        std::string status;
        size_t first;
        size_t count;
    } cases[] = {
        {"", "HTTP/1.0 200 OK", 0, 1000},
        {"bytes=100-199", "HTTP/1.0 206 Partial Content", 100, 100},
        {"bytes=100-", "HTTP/1.0 206 Partial Content", 100, 900},
        {"bytes=900-5000", "HTTP/1.0 206 Partial Content", 900, 100},
        {"bytes=-50", "HTTP/1.0 206 Partial Content", 950, 50},
        {"bytes=300-200", "HTTP/1.0 200 OK", 0, 1000},
        {"bytes=1000-900", "HTTP/1.0 200 OK", 0, 1000},
        {"pages=1-2", "HTTP/1.0 200 OK", 0, 1000},
    };
    for (const Case& c : cases) {
        std::string reply = fetch(c.range);
        EXPECT_EQ(reply.compare(0, c.status.size(), c.status), 0) << c.range << "\n" << reply.substr(0, 200);
        EXPECT_NE(reply.find("Content-Length: " + std::to_string(c.count) + "\r\n"), std::string::npos) << c.range;
        EXPECT_EQ(apitest::bodyOf(reply), content.substr(c.first, c.count)) << c.range;
    }
    for (const char* past : {"bytes=1000-1001", "bytes=1000-", "bytes=5000-"}) {
        std::string beyond = fetch(past);
        EXPECT_EQ(beyond.compare(0, 14, "HTTP/1.0 416 R"), 0) << past << "\n" << beyond;
        EXPECT_NE(beyond.find("Content-Range: bytes */1000\r\n"), std::string::npos) << past;
    }
}

TEST_F(SongStream, RangeInsideTheFileKeepsTheConnection) {
    int fd = httptest::connectLoopback(port);
    ASSERT_GE(fd, 0);
    httptest::sendAll(fd, "GET /upnp/music/" + songId + ".mp3 HTTP/1.0\r\nRange: bytes=0-9\r\n\r\n");
    httptest::sendAll(fd, "GET /upnp/music/" + songId + ".mp3 HTTP/1.0\r\nRange: bytes=990-\r\n\r\n");
    std::string both = httptest::readAll(fd);
    close(fd);
    size_t second = both.find("HTTP/1.0", 1);
    ASSERT_NE(second, std::string::npos) << both.substr(0, 300);
    std::string kept = both.substr(0, second), last = both.substr(second);
    EXPECT_NE(kept.find("Content-Range: bytes 0-9/1000"), std::string::npos) << kept;
    // An HTTP/1.0 reply closes unless it says otherwise.
    EXPECT_NE(kept.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << kept;
    EXPECT_NE(last.find("Content-Range: bytes 990-999/1000"), std::string::npos);
    EXPECT_EQ(last.find("keep-alive"), std::string::npos);
}

// A client that says it will close gets its range and the connection's end at
// once, not after the server has waited for a further request.
TEST_F(SongStream, ConnectionCloseEndsARangeReplyAtOnce) {
    for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
        int fd = httptest::connectLoopback(port);
        ASSERT_GE(fd, 0);
        httptest::sendAll(fd, "GET /upnp/music/" + songId + ".mp3 " + version +
                                  "\r\nHost: 127.0.0.1\r\nRange: bytes=0-9\r\nConnection: Close\r\n\r\n");
        // Far below the listener's wait for a further request.
        constexpr int patienceMillis = 8000;
        std::string reply;
        bool closed = false;
        char buffer[4096];
        while (!closed) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, patienceMillis) != 1) break;
            ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            closed = count <= 0;
            if (count > 0) reply.append(buffer, static_cast<size_t>(count));
        }
        close(fd);
        EXPECT_TRUE(closed) << version;
        EXPECT_EQ(apitest::bodyOf(reply), content.substr(0, 10)) << version;
        EXPECT_EQ(reply.find("keep-alive"), std::string::npos) << reply;
    }
}

// A folder's ID or a URL without one is refused; an ID that names nothing
// is not found.
TEST_F(SongStream, NonSongIdsAndFoldersAreRefused) {
    long artists = idOf(list(0, ""), "Artists");
    const std::string refused = "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nServer: Tervola Mixer\r\n\r\n";
    const std::string missing = notFoundResponse();
    struct Case {
        std::string target;
        const std::string& reply;
    } cases[] = {
        {"/upnp/music/" + std::to_string(artists) + ".mp3", refused},
        {"/upnp/pictures/" + std::to_string(artists), refused},
        {"/upnp/music/x", refused},
        {"/upnp/music/12.mp3", missing},
        {"/upnp/pictures/12", missing},
    };
    for (const Case& c : cases) EXPECT_EQ(httptest::get(port, c.target), c.reply) << c.target;
    // A song without a cover: an empty picture.
    std::string cover = httptest::get(port, "/upnp/pictures/" + songId);
    EXPECT_NE(cover.find("Content-Length: 0\r\n"), std::string::npos) << cover;
}

TEST_F(UPnPServer, DescriptionsAndSearchCapabilities) {
    std::string description = httptest::get(port, "/upnp/description.xml");
    EXPECT_NE(description.find("<friendlyName>Mixer (build 561) </friendlyName>"), std::string::npos);
    EXPECT_NE(description.find("<UDN>uuid:" + QWUUID.get() + "</UDN>"), std::string::npos);
    EXPECT_NE(description.find("<modelNumber>3.0</modelNumber>"), std::string::npos);
    qwtest::writeFile(folder.file("device.xml"), apitest::bodyOf(description));
    EXPECT_EQ(qwtest::run("xmllint --noout " + folder.file("device.xml")).exitCode, 0);

    for (const char* path : {"/upnp/upnp/ContentDirectory.xml", "/upnp/upnp/ConnectionManager.xml"}) {
        std::string reply = httptest::get(port, path);
        std::string body = apitest::bodyOf(reply);
        EXPECT_NE(body.find("<scpd"), std::string::npos) << path;
        EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    }
    std::string caps = roundTrip(port, "POST /upnp/upnp/ContentDirectory.xml HTTP/1.0\r\nSOAPACTION: "
                                       "\"urn:schemas-upnp-org:service:ContentDirectory:1#GetSearchCapabilities\"\r\n"
                                       "Content-Length: 0\r\n\r\n");
    EXPECT_NE(caps.find("Content-Length: " + std::to_string(apitest::bodyOf(caps).size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(caps.find("<SearchCaps></SearchCaps>"), std::string::npos);

    std::string broadcast = httptest::get(port, "/upnp/broadcast");
    EXPECT_NE(broadcast.find("Content-Length: 33\r\n\r\nUPnP Broadcast has been sent.\r\n\r\n"), std::string::npos);
}

// SSDP over loopback: a search goes to the listener's port on 127.0.0.1 and
// the answer comes back to the searching socket.
class Ssdp : public UPnPServer {
protected:
    void SetUp() override {
        UPnPServer::SetUp();
        searcher = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(searcher, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        timeval patience{httptest::clientPatienceSeconds, 0};
        setsockopt(searcher, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        // The listener thread binds its port soon after start.
        while (ssdpBoundPort.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void TearDown() override {
        close(searcher);
        UPnPServer::TearDown();
    }

    void send(const std::string& text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(ssdpBoundPort.load()));
        sendto(searcher, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    std::string receive() {
        char buffer[4096];
        ssize_t count = recv(searcher, buffer, sizeof buffer, 0);
        return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
    }

    static std::string search(const std::string& target) {
        return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: " + target +
               "\r\n\r\n";
    }

    int searcher = -1;
};

TEST_F(Ssdp, SearchesAreAnsweredOnlyWhenWellFormedAndMatching) {
    // Nothing answers these; the answer to the last search comes first.
    send("NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n\r\n");
    send(search("urn:schemas-upnp-org:device:MediaRenderer:1"));
    send("M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n");
    send(std::string("M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n\0trailing", 68));
    std::string answer = receive();
    std::string location = "LOCATION: http://127.0.0.1:" + std::to_string(port) + "/upnp/description.xml\r\n";
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age = 1800\r\nEXT: \r\n" + location +
                          "ST: upnp:rootdevice\r\nUSN: uuid:" + QWUUID.get() + "::upnp:rootdevice\r\n\r\n");

    struct Case {
        std::string target;
        std::string usn;
    } cases[] = {
        {"upnp:rootdevice", "uuid:" + QWUUID.get() + "::upnp:rootdevice"},
        {"urn:schemas-upnp-org:device:MediaServer:1", "uuid:" + QWUUID.get() + "::urn:schemas-upnp-org:device:MediaServer:1"},
        {"urn:schemas-upnp-org:service:ContentDirectory:1",
         "uuid:" + QWUUID.get() + "::urn:schemas-upnp-org:service:ContentDirectory:1"},
        {"uuid:" + QWUUID.get(), "uuid:" + QWUUID.get()},
    };
    for (const Case& c : cases) {
        send(search(c.target));
        std::string reply = receive();
        EXPECT_NE(reply.find("\r\nST: " + c.target + "\r\nUSN: " + c.usn + "\r\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find(location), std::string::npos);
    }
}

TEST_F(Ssdp, DiscoverTriggerFromThisMachineGetsTheMediaServerReply) {
    send("please upnp discover");
    std::string reply = receive();
    EXPECT_EQ(reply.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << reply;
    EXPECT_NE(reply.find("NT: urn:schemas-upnp-org:device:MediaServer:1\r\n"), std::string::npos);
    EXPECT_NE(reply.find("SERVER: Windows, UPnP/1.0, Tervola Mixer/1.8\r\n"), std::string::npos);
}

TEST_F(UPnPServer, AServerStartedAgainGoesOnAnnouncing) {
    server.stopServer();
    ended.wait();
    EXPECT_FALSE(announcing());
    ended = std::async(std::launch::async, [this] { return server.startServer(0); });
    while (!server.isRunning()) ASSERT_NE(ended.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
    // Its first announcement made, the announcer waits for the next one
    // rather than ending as if still stopped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(announcing());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(UPnPServer, BroadcastTriggerServesThisMachineOnly) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Quillwater::ServerConnection remote;
    remote.socket = ends[0];
    remote.clientAddress = "10.1.2.3";
    EXPECT_TRUE(answerByRow(remote, "GET", "upnp/broadcast", "GET /upnp/broadcast HTTP/1.0\r\n\r\n"));
    close(ends[0]);
    EXPECT_EQ(httptest::readAll(ends[1]), "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nServer: Tervola Mixer\r\n\r\n");
    close(ends[1]);
}

TEST(SsdpMessages, AnnouncementsHaveAWellFormedStartLine) {
    for (int which = 0; which < 5; ++which) {
        std::string text = formatAnnouncement(which, "10.0.0.2", 8080, which == 4);
        EXPECT_EQ(text.compare(0, 19, "NOTIFY * HTTP/1.1\r\n"), 0);
        EXPECT_NE(text.find("LOCATION: http://10.0.0.2:8080/upnp/description.xml\r\n"), std::string::npos);
        EXPECT_NE(text.find(which == 4 ? "NTS: ssdp:byebye\r\n" : "NTS: ssdp:alive\r\n"), std::string::npos);
        EXPECT_EQ(text.find("NT: ") == std::string::npos, which == 4);
        EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    }
}

// Generated from Browse's numeric arguments: a value that is no ui4 read
// whole gets fault 402 whichever argument holds it and whatever the other
// says; one read whole pages as asked.
TEST_F(UPnPServer, BrowseNumbersAreReadWholeOrFaulted) {
    for (int i = 0; i < 25; ++i) song(L"T" + std::to_wstring(100 + i), L"Artist " + std::to_wstring(100 + i), L"A");
    const long artists = idOf(list(0, ""), "Artists");
    const char* const arguments[] = {"StartingIndex", "RequestedCount"};
    const char* const unreadable[] = {"",     "abc", "5abc", "+5",  "5.0", "0x10", "1e3", "-5", "2^63",
                                      "9223372036854775808", "4294967296", "%00", "%0A", "5 5", "\xef\xbc\x95"};
    for (const char* argument : arguments) {
        const std::string other = argument == std::string("StartingIndex") ? "RequestedCount" : "StartingIndex";
        for (const char* value : unreadable) {
            for (const std::string& good : {std::string(), "<" + other + ">1</" + other + ">"}) {
                const std::string paging = std::string("<") + argument + ">" + value + "</" + argument + ">" + good;
                EXPECT_EQ(errorCodeOf(browse(artists, paging)), "402") << paging;
                EXPECT_EQ(errorCodeOf(browse(0, paging)), "402") << paging;
            }
        }
        EXPECT_EQ(errorCodeOf(browse(artists, std::string("<") + argument + "/>")), "402") << argument;
    }
    struct Case {
        std::string paging;
        std::string counts;
        std::string firstTitle;
    } cases[] = {
        {"<StartingIndex> 20\r\n</StartingIndex><RequestedCount>4294967295</RequestedCount>", "5 25 5", "Artist 120"},
        {"<StartingIndex>0</StartingIndex><RequestedCount>1000</RequestedCount>", "25 25 25", "Artist 100"},
        {"<StartingIndex>4294967295</StartingIndex><RequestedCount>1</RequestedCount>", "0 25 0", ""},
        {"", "10 25 10", "Artist 100"},
    };
    for (const Case& c : cases) {
        Listing page = list(artists, c.paging);
        EXPECT_EQ(page.counts, c.counts) << c.paging;
        if (!c.firstTitle.empty() && !page.entries.empty()) {
            EXPECT_EQ(page.entries[0][3], c.firstTitle) << c.paging;
        }
    }
}

// An object ID is exactly the digits the server gave: leading zeros name nothing.
TEST_F(UPnPServer, ObjectIdsWithLeadingZerosNameNoObject) {
    song(L"One", L"Ann", L"First");
    const long artists = idOf(list(0, ""), "Artists");
    for (const std::string& id : {std::string("00"), std::string("000"), "0" + std::to_string(artists),
                                  std::to_string(artists) + "abc", std::to_string(artists) + "\n"}) {
        const std::string reply = control("ContentDirectory", "Browse",
                                          "<ObjectID>" + id + "</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>");
        EXPECT_EQ(errorCodeOf(reply), "701") << "[" << id << "]";
    }
    EXPECT_EQ(list(artists, "", "", "BrowseMetadata").entries.size(), 1u);
}

// A media URL names a song by exactly the digits given: nothing streams for
// any other spelling of its ID.
TEST_F(SongStream, MediaUrlsNameTheirSongByExactlyItsId) {
    const std::string refused = "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nServer: Tervola Mixer\r\n\r\n";
    for (const std::string& spelled :
         {songId + "abc", songId + "%0A", songId + "%00", "%2B" + songId, "0" + songId, "%20" + songId, songId + "%20",
          "-" + songId, "%EF%BC%91" + songId}) {
        EXPECT_EQ(httptest::get(port, "/upnp/music/" + spelled + ".mp3"), refused) << spelled;
        EXPECT_EQ(httptest::get(port, "/upnp/pictures/" + spelled), refused) << spelled;
    }
    const std::string whole = fetch("");
    EXPECT_EQ(whole.compare(0, 15, "HTTP/1.0 200 OK"), 0) << whole;
    EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), content);
}

std::string statusLineOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// A media URL names its song whole: the ID and its extension, nothing
// after them. A URL naming more (another file after "..", a further
// segment, a NUL, a second extension) streams nothing and is refused
// naming the cause.
TEST_F(SongStream, AMediaUrlNamesItsSongWhole) {
    const std::string other = std::to_string(idOf(list(0, ""), "Artists"));
    for (const std::string& name :
         {songId + ".x/../" + other + ".mp3", songId + ".mp3/extra", songId + ".mp3%00", songId + ".mp3%00.mp3",
          songId + ".mp3.mp3", songId + ".", songId + ".mp3/", songId + ".mp3%2F..%2F" + other + ".mp3"}) {
        const std::string target = "/upnp/music/" + name;
        const std::string reply = httptest::get(port, target);
        EXPECT_EQ(statusLineOf(reply), "HTTP/1.0 400 Bad Request") << target;
        EXPECT_NE(reply.find("names no song: only an ID and its extension"), std::string::npos) << reply;
        EXPECT_NE(reply.find(target.substr(0, 40)), std::string::npos) << reply;
    }
    for (const std::string& name : {songId + ".mp3", songId + ".MP3", songId + ".flac"}) {
        const std::string reply = httptest::get(port, "/upnp/music/" + name);
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), content) << name;
    }
}

std::string headerOf(const std::string& reply, const std::string& name) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t begin = at + name.size() + 4;
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

// Every UPnP path with every method: what it answers is decided by the
// path and the method alone. A query, a Referer or a SOAPACTION that names
// another of our paths changes nothing; a method the path does not take is
// answered 405 with those it takes.
TEST_F(SongStream, OnlyThePathAndTheMethodDecideWhatAUpnpUrlAnswers) {
    const std::string song = "upnp/music/" + songId + ".mp3";
    const std::string events = "GET, HEAD, POST, SUBSCRIBE, UNSUBSCRIBE";
    struct PathCase {
        std::string path;
        std::string allow;
    } paths[] = {
        {"upnp/description", "GET, HEAD"},
        {"upnp/description.xml", "GET, HEAD"},
        {"upnp/ContentDirectory.xml", events},
        {"upnp/upnp/ContentDirectory.xml", events},
        {"upnp/ConnectionManager.xml", events},
        {"upnp/upnp/ConnectionManager.xml", events},
        {song, "GET, HEAD"},
        {"upnp/pictures/" + songId, "GET, HEAD"},
        {"upnp/broadcast", "GET"},
    };
    // Every row of the service is swept.
    for (const Route& route : serverRoutes()) {
        if (route.service != getUPnP()) continue;
        EXPECT_TRUE(std::any_of(std::begin(paths), std::end(paths),
                                [&](const PathCase& c) { return c.path.rfind(route.path, 0) == 0; }))
            << route.path;
    }
    const std::string soapBody =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>0</ObjectID>"
        "<BrowseFlag>BrowseDirectChildren</BrowseFlag></u:Browse></s:Body></s:Envelope>";
    const std::string browseAction = "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n";
    // What a request carries besides its path, each naming another path of ours.
    const std::string decorations[][2] = {
        {"", ""},
        {"?" + song, ""},
        {"?upnp/description", ""},
        {"", "Referer: http://127.0.0.1/" + song + "\r\n"},
        {"?upnp/music", "Referer: http://127.0.0.1/" + song + "\r\n"},
        {"", browseAction},
        {"?" + song, "Referer: http://127.0.0.1/upnp/ContentDirectory.xml\r\n" + browseAction},
    };
    auto request = [&](const std::string& method, const std::string& target, const std::string& headers) {
        const bool post = method == "POST";
        return roundTrip(port, method + " /" + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers +
                                   (post ? "Content-Length: " + std::to_string(soapBody.size()) + "\r\n\r\n" + soapBody
                                         : "\r\n"));
    };
    size_t asked = 0;
    for (const PathCase& c : paths) {
        for (const std::string method : {"GET", "HEAD", "POST", "SUBSCRIBE", "UNSUBSCRIBE"}) {
            const bool taken = (", " + c.allow + ",").find(", " + method + ",") != std::string::npos;
            // A subscription's reply names a new subscription each time: only its status is compared.
            const bool event = method == "SUBSCRIBE" || method == "UNSUBSCRIBE";
            const std::string control = method == "POST" ? browseAction : "";
            const std::string plain = request(method, c.path, control);
            for (const auto& [query, headers] : decorations) {
                const std::string reply = request(method, c.path + query, control + headers);
                ++asked;
                const std::string what = method + " /" + c.path + query + " " + headers;
                if (!taken) {
                    EXPECT_EQ(statusLineOf(reply), "HTTP/1.0 405 Method Not Allowed") << what << "\n" << reply;
                    EXPECT_EQ(headerOf(reply, "Allow"), c.allow) << what;
                    continue;
                }
                if (event)
                    EXPECT_EQ(statusLineOf(reply), statusLineOf(plain)) << what;
                else
                    EXPECT_EQ(reply, plain) << what;
            }
        }
    }
    EXPECT_GT(asked, 300u);

    // The faults as they were reported, each against what the path is.
    const std::string description = request("GET", "upnp/description", "");
    EXPECT_NE(description.find("<UDN>uuid:"), std::string::npos) << description;
    EXPECT_EQ(request("GET", "upnp/description?" + song, ""), description);
    EXPECT_EQ(request("GET", "upnp/description?upnp/music", "Referer: http://127.0.0.1/" + song + "\r\n"), description);
    EXPECT_EQ(statusLineOf(request("GET", "upnp/description.xml", browseAction)), "HTTP/1.1 200 OK");
    const std::string streamed = request("GET", song, browseAction);
    EXPECT_EQ(streamed.substr(streamed.find("\r\n\r\n") + 4), content);
    for (const std::string& target : {std::string("upnp/description"), song}) {
        const std::string reply = request("POST", target, browseAction);
        EXPECT_EQ(statusLineOf(reply), "HTTP/1.0 405 Method Not Allowed") << target;
        EXPECT_EQ(reply.find("BrowseResponse"), std::string::npos) << target;
        EXPECT_EQ(reply.find(content), std::string::npos) << target;
    }
    for (const std::string method : {"POST", "HEAD"}) {
        const std::string reply = request(method, "upnp/broadcast", "");
        EXPECT_EQ(statusLineOf(reply), "HTTP/1.0 405 Method Not Allowed") << method;
        EXPECT_EQ(headerOf(reply, "Allow"), "GET") << method;
    }
}

}  // namespace
