#include "media/UPnPEvents.h"

#include <climits>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/WholeNumber.h"
#include "foundation/ExchangeCancel.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/Socket.h"
#include "foundation/Threads.h"
#include "http/HeaderValue.h"
#include "http/RequestReader.h"
#include "http/SocketSend.h"
#include "library/model/Engine.h"
#include "media/MenuItems.h"
#include "media/SoapControl.h"
#include "media/UPnPImplementation.h"
#include "media/Uuid.h"

std::atomic<int> eventsInFlight{0};

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* serverLine = "SERVER: Windows NT/5.0, UPnP/1.0, Mixer\r\n";
// How long the first event of a subscription waits after the answer.
constexpr int firstEventDelayMillis = 1000;
// A reply head to a NOTIFY longer than this is not read to its end.
constexpr size_t mostReplyHead = 8192;

using EventService = UPnPService;

struct Subscription {
    EventService service;
    std::string subscriber;  // the address it came from
    Clock::time_point expires;
};

std::mutex subscriptionsLock;
// By SID (without "uuid:"), and the first events being sent per subscriber
// address. Never destroyed: event threads may end while the process exits.
std::map<std::string, Subscription>& subscriptions = *new std::map<std::string, Subscription>;
std::map<std::string, int>& eventsFrom = *new std::map<std::string, int>;

// One first event on its way: where it goes and what it says.
struct EventNotice {
    sockaddr_in to{};
    std::string where;  // the callback, for the log
    std::string subscriber;
    std::string message;
};

void dropExpired(Clock::time_point now) {
    std::erase_if(subscriptions, [now](const auto& kept) { return kept.second.expires <= now; });
}

std::string statusReply(const char* status) {
    return std::string("HTTP/1.1 ") + status + "\r\n" + serverLine + "Content-Length: 0\r\n\r\n";
}

// The subscription answer: its SID and how long it lasts.
std::string subscribed(const std::string& sid) {
    return "HTTP/1.1 200 OK\r\n" + headerLine("SID", "uuid:" + sid) + "TIMEOUT: Second-" +
           std::to_string(subscriptionSeconds) + "\r\n" + serverLine + "Content-Length: 0\r\n\r\n";
}

std::string property(const std::string& name, const std::string& value) {
    return "    <e:property>\r\n        <" + name + ">" + value + "</" + name + ">\r\n    </e:property>\r\n";
}

// The evented variables of the service the request subscribes to, as they
// stand now. The folders' IDs are read under the engine lock.
std::string properties(EventService service) {
    if (service == EventService::connectionManager)
        return property("SourceProtocolInfo", sourceProtocols()) + property("SinkProtocolInfo", "") +
               property("CurrentConnectionIDs", "0");
    std::string updates;
    {
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        if (root != nullptr)
            for (PlayerItem* child : root->children) {
                if (!updates.empty()) updates += ",";
                updates += std::to_string(child->getId()) + ", 2";
            }
    }
    return property("TransferIDs", "") + property("ContainerUpdateIDs", updates) +
           property("SystemUpdateID", std::to_string(systemUpdateId));
}

std::string eventMessage(const std::string& path, const std::string& host, const std::string& sid,
                         const std::string& properties) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                       "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\r\n" +
                       properties + "</e:propertyset>\r\n\r\n";
    return "NOTIFY " + path + " HTTP/1.1\r\nNT: upnp:event\r\n" + headerLine("SID", "uuid:" + sid) +
           "CONTENT-TYPE: text/xml\r\nCONNECTION: close\r\nSEQ: 0\r\n" + headerLine("HOST", host) +
           "NTS: upnp:propchange\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The first callback URL of the CALLBACK header ("<http://host:port/path>",
// one or more) that leads back to the subscriber: its address, path and
// host text. Events go nowhere else, so a subscription cannot aim them at
// another machine.
bool callbackOf(const std::string& callbacks, const std::string& clientAddress, EventNotice& notice,
                std::string& path, std::string& host) {
    for (size_t open = callbacks.find('<'); open != std::string::npos; open = callbacks.find('<', open + 1)) {
        // A URL holds no "<": one there starts the next, so each byte is
        // looked at once however many "<" the header holds.
        size_t close = callbacks.find_first_of("<>", open + 1);
        if (close == std::string::npos) return false;
        if (callbacks[close] == '<') continue;
        std::string url = callbacks.substr(open + 1, close - open - 1);
        if (url.compare(0, 7, "http://") != 0) continue;
        size_t slash = url.find('/', 7);
        host = url.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
        path = slash == std::string::npos ? "/" : url.substr(slash);
        // The path goes on the NOTIFY's request line: no blank or control in it.
        if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
            continue;
        size_t colon = host.find(':');
        std::string address = host.substr(0, colon);
        long port = 80;
        if (colon != std::string::npos) {
            const WholeNumber digits = readWholeNumber(host.substr(colon + 1), 1, 65535);
            if (!digits) continue;
            port = static_cast<long>(digits.value);
        }
        if (address != clientAddress || port < 1 || port > 65535) continue;
        notice.to.sin_family = AF_INET;
        notice.to.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &notice.to.sin_addr) != 1) continue;
        notice.where = url;
        return true;
    }
    return false;
}

// Milliseconds left until the deadline, at least 1 while any is left; 0 after.
int millisLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
}

// Sends the event and reads the subscriber's answer, all within the event
// deadline; false when it did not go through.
bool deliver(const EventNotice& notice, std::string& failure) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(eventDeadlineMillis);
    if (exchangesRefused()) return false;
    SystemSocket socket = SystemSocket::open(SOCK_STREAM);
    if (!socket.valid() || !socket.setTimeouts(std::max(1, millisLeft(deadline)))) {
        failure = "no socket";
        return false;
    }
    ExchangeInFlight inFlight(socket.get());
    if (inFlight.cancelled() ||
        !socket.connect(reinterpret_cast<const sockaddr*>(&notice.to), sizeof notice.to)) {
        failure = "cannot connect";
        return false;
    }
    if (!socket.sendAll(notice.message.data(), notice.message.size())) {
        failure = "cannot send";
        return false;
    }
    std::string reply;
    char piece[1024];
    while (findHeadEnd(reply, 0) == std::string::npos && reply.size() < mostReplyHead) {
        int wait = millisLeft(deadline);
        ssize_t got = wait > 0 ? socket.receive(piece, sizeof piece, wait) : -1;
        if (inFlight.cancelled() || got <= 0) {
            failure = got == 0 ? "closed without an answer" : "no answer in time";
            return false;
        }
        reply.append(piece, static_cast<size_t>(got));
    }
    size_t blank = reply.find(' ');
    if (blank == std::string::npos || reply.compare(blank + 1, 3, "200") != 0) {
        failure = "answered " + reply.substr(0, reply.find_first_of("\r\n"));
        return false;
    }
    return true;
}

void sendFirstEvent(intptr_t argument) {
    std::unique_ptr<EventNotice> notice(reinterpret_cast<EventNotice*>(argument));
    // The subscriber learns the SID from the answer; one that gets the event
    // before it has read the answer takes it and drops it (GUPnP does), so
    // the event waits a moment after the answer has gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(firstEventDelayMillis));
    std::string failure;
    if (!deliver(*notice, failure) && !failure.empty())
        log(-1, ("UPnP: the first event to " + notice->where + " was not delivered: " + failure).c_str());
    std::lock_guard<std::mutex> hold(subscriptionsLock);
    if (--eventsFrom[notice->subscriber] == 0) eventsFrom.erase(notice->subscriber);
    --eventsInFlight;
}

// The subscription the SID names (with or without "uuid:") when it is live
// and of this service; null otherwise. Call it under subscriptionsLock.
Subscription* subscriptionOf(std::string sid, EventService service, std::string& key) {
    if (sid.compare(0, 5, "uuid:") == 0) sid.erase(0, 5);
    dropExpired(Clock::now());
    auto found = subscriptions.find(sid);
    if (found == subscriptions.end() || found->second.service != service) return nullptr;
    key = found->first;
    return &found->second;
}

// The answer to a renewal or a cancellation of a subscription by its SID.
std::string renewOrEnd(bool renew, const std::string& sid, EventService service) {
    std::lock_guard<std::mutex> hold(subscriptionsLock);
    std::string key;
    Subscription* kept = subscriptionOf(sid, service, key);
    // Unknown, expired or already ended.
    if (kept == nullptr) return statusReply("412 Precondition Failed");
    if (!renew) {
        subscriptions.erase(key);
        return statusReply("200 OK");
    }
    kept->expires = Clock::now() + std::chrono::seconds(subscriptionSeconds);
    return subscribed(key);
}

// Keeps a new subscription and takes a place for its first event; false
// (nothing kept) when a cap is reached.
bool admit(const std::string& sid, EventService service, const std::string& subscriber) {
    std::lock_guard<std::mutex> hold(subscriptionsLock);
    const auto now = Clock::now();
    dropExpired(now);
    const auto fromSubscriber = std::count_if(subscriptions.begin(), subscriptions.end(),
                                              [&](const auto& kept) { return kept.second.subscriber == subscriber; });
    auto sending = eventsFrom.find(subscriber);
    if (subscriptions.size() >= static_cast<size_t>(mostSubscriptions) ||
        fromSubscriber >= mostSubscriptionsPerAddress || eventsInFlight.load() >= mostEventsInFlight ||
        (sending != eventsFrom.end() && sending->second >= mostEventsInFlightPerAddress))
        return false;
    subscriptions[sid] = Subscription{service, subscriber, now + std::chrono::seconds(subscriptionSeconds)};
    ++eventsFrom[subscriber];
    ++eventsInFlight;
    return true;
}

void withdraw(const std::string& sid, const std::string& subscriber) {
    std::lock_guard<std::mutex> hold(subscriptionsLock);
    subscriptions.erase(sid);
    if (--eventsFrom[subscriber] == 0) eventsFrom.erase(subscriber);
    --eventsInFlight;
}

}  // namespace

void answerSubscription(UPnPService service, bool subscribe, const std::string& head, int socket,
                        const std::string& clientAddress) {
    std::string sid, callbacks, type;
    const bool hasSid = findHeader(head, "SID", sid) && !sid.empty();
    const bool hasCallback = findHeader(head, "CALLBACK", callbacks);
    const bool hasType = findHeader(head, "NT", type);
    if (hasSid) {
        // A renewal or a cancellation names its subscription and nothing else.
        sendText(socket, hasCallback || hasType ? statusReply("400 Bad Request") : renewOrEnd(subscribe, sid, service));
        return;
    }
    auto notice = std::make_unique<EventNotice>();
    std::string path, host;
    if (!subscribe || !hasType || type != "upnp:event" || !hasCallback ||
        !callbackOf(callbacks, clientAddress, *notice, path, host)) {
        sendText(socket, statusReply("412 Precondition Failed"));
        return;
    }
    sid = getUUID();
    notice->subscriber = clientAddress;
    notice->message = eventMessage(path, host, sid, properties(service));
    if (!admit(sid, service, clientAddress)) {
        log(-1, ("UPnP: too many subscriptions or events on their way; " + notice->where + " is refused").c_str());
        sendText(socket, statusReply("503 Service Unavailable"));
        return;
    }
    EventNotice* sending = notice.get();
    if (runInThread(sendFirstEvent, reinterpret_cast<intptr_t>(sending)) != 1) {
        withdraw(sid, clientAddress);
        sendText(socket, statusReply("503 Service Unavailable"));
        return;
    }
    (void)notice.release();  // the thread owns it now, and waits until the answer has gone
    sendText(socket, subscribed(sid));
}
