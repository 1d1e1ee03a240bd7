/*
 * Makes the media server known to the SSDP multicast group and answers searches for it.
 * upnpListener binds the group port, joins the group and loops over datagrams; answer matches each
 * one and, within a per-sender rate, replies through upnpBroadcast, which opens a fresh sending
 * socket per call. A separate announcer repeats the group announcements until the stop count
 * moves. Both read the device id, HTTP port and interface setting when they send, so a change
 * shows in the next message. The listener publishes the port it bound, and the HOST line and group
 * destination follow it, so with a port setting of 0 it has to bind before announcements can carry
 * a real port.
 */
#include "media/Ssdp.h"

#include <climits>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/WholeNumber.h"
#include "foundation/Socket.h"
#include "foundation/Log.h"
#include "foundation/Threads.h"

std::atomic<int> qwport{10002};
// Never freed: the SSDP listener, which outlives a stop, may still answer
// while the process exits.
SharedText& QWUUID = *new SharedText;
const char* const versionNumber = "1.8";

// Never freed, as QWUUID.
SharedText& ssdpInterface = *new SharedText;
std::atomic<int> ssdpPort{1900};
std::atomic<int> ssdpBoundPort{0};

namespace {

constexpr size_t receiveBufferBytes = 4096;
// Sizes the table and bounds the sending loop. Raising it without adding a row leaves a zeroed
// row, whose null usnSuffix would then be appended to a string.
constexpr int announcementCount = 5;
// Answers to one sender within one second; more are dropped.
constexpr int repliesPerSecond = 10;
constexpr int receiveRetryMillis = 100;

const char* const productToken = "Windows, UPnP/1.0, Tervola Mixer/";

struct Announcement {
    const char* usnSuffix;  // after "uuid:<id>"
    const char* nt;         // null: no NT line
};

// Rows are picked by index, and formatAnnouncement treats row 0 apart, so the root device has to
// stay first. The last row's empty suffix leaves its USN as the bare uuid.
constexpr Announcement announcements[announcementCount] = {
    {"::upnp:rootdevice", "upnp:rootdevice"},
    {"::urn:schemas-upnp-org:service:ConnectionManager:1", "urn:schemas-upnp-org:service:ConnectionManager:1"},
    {"::urn:schemas-upnp-org:service:ContentDirectory:1", "urn:schemas-upnp-org:service:ContentDirectory:1"},
    {"::urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:MediaServer:1"},
    {"", nullptr},
};

// Compared whole and case-sensitively by matchSearch, which handles ssdp:all and the device's own
// uuid itself.
const char* const searchTargets[] = {
    "upnp:rootdevice",
    "urn:schemas-upnp-org:device:MediaServer:1",
    "urn:schemas-upnp-org:service:ContentDirectory:1",
    "urn:schemas-upnp-org:service:ConnectionManager:1",
};

std::string location(const std::string& host, int port) {
    return "http://" + host + ":" + std::to_string(port) + "/upnp/description.xml";
}

// The bound port wins over the setting: with the setting 0 and a socket bound to 49731 this gives
// "49731". Until the listener has bound, it gives the setting itself.
std::string groupPort() {
    int port = ssdpBoundPort.load();
    if (port == 0) port = ssdpPort.load();
    return std::to_string(port);
}

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of a header (name in any case), trimmed; found false when absent.
std::string headerValue(const std::string& message, const char* name, bool& found) {
    found = false;
    size_t length = std::strlen(name);
    // Starting at the first line break skips the request line, so only header lines are looked at;
    // the first match wins.
    size_t at = message.find("\r\n");
    while (at != std::string::npos) {
        at += 2;
        size_t end = message.find("\r\n", at);
        std::string line = message.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The size test comes first so that the colon index is in range. Requiring the colon right
        // after the name keeps "ST" from matching a longer name that starts with the same letters.
        if (line.size() > length && line[length] == ':' && strncasecmp(line.c_str(), name, length) == 0) {
            found = true;
            return trim(line.substr(length + 1));
        }
        at = end;
    }
    return {};
}

// Accepts dotted IPv4 only. An empty setting or a host name gives false, which callers take as no
// single interface chosen.
bool getAddress(const std::string& text, in_addr& address) {
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isLoopback(in_addr address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

// A UDP socket that sends with the group's time-to-live on the chosen
// interface; invalid after logging.
SystemSocket openSender() {
    SystemSocket sender = SystemSocket::open(SOCK_DGRAM);
    if (!sender.valid()) {
        log(L"socket: error");
        return sender;
    }
    int ttl = ssdpMulticastTtl;
    if (!sender.setOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl)) {
        log(L"setsockopt: error\n\n\n");
        // An empty socket makes upnpBroadcast return without sending, so nothing goes out with a
        // wrong time-to-live.
        return SystemSocket();
    }
    // Without a usable setting the option is left alone and the system chooses the outgoing
    // interface.
    in_addr interfaceAddress{};
    if (getAddress(ssdpInterface.get(), interfaceAddress))
        sender.setOption(IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress);
    return sender;
}

void sendTo(const SystemSocket& sender, const std::string& text, const sockaddr_in& to) {
    // A failed send is not retried; the next message is tried.
    (void)sender.sendTo(text.data(), text.size(), to);
}

sockaddr_in groupAddress() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, ssdpGroup, &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(readWholeNumber(groupPort(), 0, 65535).value));
    return to;
}

// Guards senderWindows.
std::mutex rateLock;
struct SenderWindow {
    std::chrono::steady_clock::time_point start;
    int count = 0;
};
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::map<uint32_t, SenderWindow>& senderWindows = *new std::map<uint32_t, SenderWindow>;

// Counts in fixed one-second windows per sender address, whatever its port. Of 12 requests within
// one window the first 10 give true and the last two false; the first request a second or more
// after the window's start opens a new one.
bool withinRate(in_addr sender) {
    std::lock_guard<std::mutex> hold(rateLock);
    auto now = std::chrono::steady_clock::now();
    // Bounds the memory: the check precedes the insertion, so the map holds at most 1025 senders.
    // Clearing starts every sender on a new count.
    if (senderWindows.size() > 1024) senderWindows.clear();
    SenderWindow& window = senderWindows[sender.s_addr];
    if (now - window.start >= std::chrono::seconds(1)) {
        window.start = now;
        window.count = 0;
    }
    return ++window.count <= repliesPerSecond;
}

}  // namespace

// which must be 0 to 4, as it indexes the table unchecked. byebye changes the NTS line alone. With
// the id "abc", row 0 gives the USN "uuid:abc::upnp:rootdevice".
std::string formatAnnouncement(int which, const std::string& host, int port, bool byebye) {
    const Announcement& entry = announcements[which];
    std::string text = "NOTIFY * HTTP/1.1\r\n";
    std::string locationLine = "LOCATION: " + location(host, port) + "\r\n";
    if (which == 0)
        text += locationLine + "EXT: \r\n";
    else
        text += "EXT: \r\n" + locationLine;
    text += "HOST: " + std::string(ssdpGroup) + ":" + groupPort() + "\r\n";
    text += std::string("SERVER: ") + productToken + versionNumber + "\r\n";
    text += std::string("NTS: ssdp:") + (byebye ? "byebye" : "alive") + "\r\n";
    text += "USN: uuid:" + QWUUID.get() + entry.usnSuffix + "\r\n";
    text += "CACHE-CONTROL: max-age=1800\r\n";
    if (entry.nt != nullptr) text += std::string("NT: ") + entry.nt + "\r\n";
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

std::string formatSearchResponse(const std::string& host, int port, const std::string& searchTarget) {
    std::string usn = "uuid:" + QWUUID.get();
    // A search by uuid is answered with the bare uuid as USN; other targets are appended, as in
    // "uuid:abc::upnp:rootdevice".
    if (searchTarget.compare(0, 5, "uuid:") != 0) usn += "::" + searchTarget;
    return "HTTP/1.1 200 OK\r\n"
           "CACHE-CONTROL: max-age = 1800\r\n"
           "EXT: \r\n"
           "LOCATION: " +
           location(host, port) + "\r\nST: " + searchTarget + "\r\nUSN: " + usn + "\r\n\r\n";
}

std::string formatMediaServerReply(const std::string& host, int port) {
    return "HTTP/1.1 200 OK\r\nLOCATION: " + location(host, port) +
           "\r\nEXT: \r\nUSN: uuid:" + QWUUID.get() +
           "::urn:schemas-upnp-org:device:MediaServer:1\r\n"
           "SERVER: " +
           productToken + versionNumber +
           "\r\nCACHE-CONTROL: max-age=1800\r\n"
           "NT: urn:schemas-upnp-org:device:MediaServer:1\r\n"
           "Content-Length: 0\r\n\r\n";
}

std::string matchSearch(const std::string& datagram) {
    size_t lineEnd = datagram.find("\r\n");
    // The comparison spans the whole first line, so another HTTP version or trailing text is
    // refused.
    if (lineEnd == std::string::npos || datagram.compare(0, lineEnd, "M-SEARCH * HTTP/1.1") != 0) return {};
    bool found = false;
    std::string man = headerValue(datagram, "MAN", found);
    if (!found || man != "\"ssdp:discover\"") return {};
    std::string target = headerValue(datagram, "ST", found);
    if (!found) return {};
    if (target == "ssdp:all") return "upnp:rootdevice";
    const std::string uuid = QWUUID.get();
    // Before an id is set, a bare "uuid:" target would otherwise equal the empty id and be
    // answered.
    if (!uuid.empty() && target == "uuid:" + uuid) return target;
    for (const char* known : searchTargets)
        if (target == known) return target;
    return {};
}

std::string currentIP() {
    // The setting is returned as it stands, without checking that it parses or belongs to this
    // host.
    std::string configured = ssdpInterface.get();
    if (!configured.empty()) return configured;
    ifaddrs* list = nullptr;
    std::string result;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry != nullptr && result.empty(); entry = entry->ifa_next) {
            // An interface without an address has a null ifa_addr, and the cast below holds for
            // AF_INET entries only.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
            result = text;
        }
        freeifaddrs(list);
    }
    if (!result.empty()) return result;
    char host[400] = "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // The zeroed array and the size less one keep the name terminated even when it is cut. The
    // AF_INET hint is what allows the cast to sockaddr_in below.
    if (gethostname(host, sizeof host - 1) == 0 && getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
        result = text;
    }
    if (found != nullptr) freeaddrinfo(found);
    return result.empty() ? "127.0.0.1" : result;
}

std::string currentIPEnd() {
    std::string address = currentIP();
    size_t dot = address.rfind('.');
    return dot == std::string::npos ? address : address.substr(dot + 1);
}

void upnpBroadcast(in_addr address, unsigned short port, bool answer, bool byebye, bool searchResponse,
                   const std::string& searchTarget, const std::string& local) {
    const SystemSocket sender = openSender();
    if (!sender.valid()) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    // Already in network byte order, so it must not go through htons again.
    to.sin_port = port;
    std::string host = local.empty() ? currentIP() : local;
    int httpPort = qwport.load();
    // A search gets this one response and nothing else, even when answer is set too.
    if (searchResponse) {
        sendTo(sender, formatSearchResponse(host, httpPort, searchTarget.empty() ? "upnp:rootdevice" : searchTarget),
               to);
        return;
    }
    if (answer) sendTo(sender, formatMediaServerReply(host, httpPort), to);
    // Announcements go to the group only, never to a single sender.
    sockaddr_in group = groupAddress();
    for (int which = 0; which < announcementCount; ++which) {
        // Two copies of each of the five rows make ten datagrams; UDP does not promise delivery,
        // so the second covers the loss of the first.
        for (int copy = 0; copy < 2; ++copy)
            sendTo(sender, formatAnnouncement(which, local.empty() ? currentIP() : local, httpPort, byebye), group);
    }
}

// With all three flags false only the announcements go out, so the address and port passed here
// receive no reply of their own.
void upnpNotifyBroadcast(intptr_t) {
    in_addr group{};
    inet_pton(AF_INET, ssdpGroup, &group);
    upnpBroadcast(group, groupAddress().sin_port, false, false, false);
}

namespace {

// Guards announcers and announcerStops, and is the lock announcerChanged waits with.
std::mutex announcerLock;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::condition_variable& announcerChanged = *new std::condition_variable;
int announcers = 0;
// Counts the stops: an announcer runs until the count moves past the one it
// was started in, so a start after a stop announces again.
intptr_t announcerStops = 0;

// startedIn is the stop count at the start. An announcer started at 0 ends once a stop makes it 1,
// while one started after that carries 1 and keeps running.
void announce(intptr_t startedIn) {
    std::unique_lock<std::mutex> hold(announcerLock);
    // Broadcasts at least once, with the lock released so that a stop can raise the count
    // meanwhile. A wait that times out gives false and broadcasts again; a moved count ends the
    // loop, even if it moved during the broadcast.
    do {
        hold.unlock();
        upnpNotifyBroadcast(0);
        hold.lock();
    } while (!announcerChanged.wait_for(hold, std::chrono::seconds(announcePeriodSeconds),
                                        [startedIn] { return announcerStops != startedIn; }));
    // Lowered under the lock before notifying, so that stopAnnouncing sees the new count when it
    // wakes.
    --announcers;
    announcerChanged.notify_all();
}

}  // namespace

void startAnnouncing() {
    // Held until the count is raised: the new thread needs this lock before it can lower the
    // count, so the count cannot drop before it rose. Each successful call adds another announcer.
    std::lock_guard<std::mutex> hold(announcerLock);
    if (runInThread(announce, announcerStops) == 1) ++announcers;
}

bool announcing() {
    std::lock_guard<std::mutex> hold(announcerLock);
    return announcers > 0;
}

void stopAnnouncing() {
    std::unique_lock<std::mutex> hold(announcerLock);
    ++announcerStops;
    announcerChanged.notify_all();
    // Bounded: a broadcast waits on nothing slower than a name lookup.
    announcerChanged.wait_for(hold, std::chrono::seconds(10), [] { return announcers == 0; });
}

namespace {

// The interfaces to join the group on: the setting, or every IPv4 interface.
std::vector<in_addr> joinAddresses() {
    std::vector<in_addr> result;
    in_addr one{};
    if (getAddress(ssdpInterface.get(), one)) {
        result.push_back(one);
        return result;
    }
    ifaddrs* list = nullptr;
    // On failure the list is empty and the listener joins no group.
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        // Loopback stays in, unlike in currentIP, so searches made on this machine can be heard
        // there.
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        result.push_back(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr);
    }
    freeifaddrs(list);
    return result;
}

// Sorts a datagram into a search for this device, other SSDP traffic to ignore, or the manual
// trigger. loopbackOnly drops other machines' datagrams before any of them are parsed.
void answer(const std::string& datagram, const sockaddr_in& from, in_addr local, bool loopbackOnly) {
    if (loopbackOnly && !isLoopback(from.sin_addr)) return;
    char localText[INET_ADDRSTRLEN] = "";
    // A zero address means the arrival address is unknown; the text then stays empty and
    // upnpBroadcast falls back to currentIP.
    if (local.s_addr != 0) inet_ntop(AF_INET, &local, localText, sizeof localText);
    std::string target = matchSearch(datagram);
    if (!target.empty()) {
        // The rate is counted after the match, so searches for other devices do not use up a
        // sender's ten replies.
        if (withinRate(from.sin_addr)) upnpBroadcast(from.sin_addr, from.sin_port, true, false, true, target, localText);
        return;
    }
    // Must precede the trigger test: a search for another device can hold both "upnp" and
    // "discover" and would set off a full round of announcements.
    if (datagram.compare(0, 9, "M-SEARCH ") == 0 || datagram.compare(0, 7, "NOTIFY ") == 0) return;
    // The manual discovery trigger answers this machine only.
    if (datagram.find("upnp") != std::string::npos && datagram.find("discover") != std::string::npos &&
        isLoopback(from.sin_addr) && withinRate(from.sin_addr))
        upnpBroadcast(from.sin_addr, from.sin_port, true, false, false, "", localText);
}

}  // namespace

// Returns only when setting up the socket fails; after that it loops for good.
void upnpListener(intptr_t) {
    const SystemSocket listener = SystemSocket::open(SOCK_DGRAM);
    if (!listener.valid()) {
        perror("socket");
        return;
    }
    // Lets other SSDP programs on this host that also set it share the port.
    if (!listener.setOption(SOL_SOCKET, SO_REUSEADDR, 1)) {
        perror("setsockopt");
        return;
    }
    // Answers name the address the search came in on.
    listener.setOption(IPPROTO_IP, IP_PKTINFO, 1);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    bound.sin_port = htons(static_cast<uint16_t>(ssdpPort.load()));
    if (!listener.bind(bound)) {
        perror("bind");
        return;
    }
    // Reads the port back, since binding to 0 leaves the choice to the system; groupPort uses the
    // stored value from here on.
    if (listener.localAddress(bound))
        ssdpBoundPort.store(ntohs(bound.sin_port));
    in_addr group{};
    inet_pton(AF_INET, ssdpGroup, &group);
    // Join results are not looked at, so one interface that refuses does not keep the others out.
    // The interfaces and loopbackOnly are fixed here, before the loop.
    for (in_addr address : joinAddresses()) listener.joinGroup(group, address);
    in_addr configured{};
    bool loopbackOnly = getAddress(ssdpInterface.get(), configured) && isLoopback(configured);

    std::vector<char> buffer(receiveBufferBytes);
    for (;;) {
        sockaddr_in from{};
        in_addr local{};
        const ssize_t received = listener.receiveFrom(buffer.data(), buffer.size(), from, &local);
        if (received < 0) {
            // Keeps a lasting receive error from spinning the loop at full speed.
            std::this_thread::sleep_for(std::chrono::milliseconds(receiveRetryMillis));
            continue;
        }
        // An exception from one datagram is logged and the loop goes on; leaving the thread's
        // function, it would end the process.
        try {
            // The buffer is reused and not terminated, so the text is built from exactly the bytes
            // received.
            answer(std::string(buffer.data(), static_cast<size_t>(received)), from, local, loopbackOnly);
        } catch (...) {
            logcrash(L"upnpListener");
        }
    }
}
