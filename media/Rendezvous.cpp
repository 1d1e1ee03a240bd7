#include "media/Rendezvous.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/publish.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "foundation/Log.h"
#include "foundation/Threads.h"

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::string& rendezvousInterface = *new std::string;

namespace {

// A DNS label holds at most 63 bytes.
constexpr size_t labelLimit = 63;

struct FreePoll {
    void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct FreeServer {
    void operator()(AvahiServer* server) const { avahi_server_free(server); }
};
struct FreeGroup {
    // Freeing the group sends the goodbye records.
    void operator()(AvahiSEntryGroup* group) const { avahi_s_entry_group_free(group); }
};

// One announcement: made by doRendezvous, driven by its thread, freed by
// stopRendezvous once the thread has ended.
struct Announcement {
    std::string name;
    std::string type;
    uint16_t port = 0;
    std::string interfaceName;

    std::unique_ptr<AvahiSimplePoll, FreePoll> poll;  // made and freed outside the thread
    AvahiServer* server = nullptr;                    // the thread's alone, owned by `running`
    std::unique_ptr<AvahiServer, FreeServer> running;
    std::unique_ptr<AvahiSEntryGroup, FreeGroup> group;  // freed before the server

    std::atomic<bool> quit{false};
    std::atomic<bool> registered{false};
    std::mutex endLock;
    std::condition_variable endSignal;
    bool ended = false;
};

// Guards `current` and serialises starts and stops.
std::mutex announcementLock;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::unique_ptr<Announcement>& current = *new std::unique_ptr<Announcement>;

void logAvahi(AvahiLogLevel level, const char* text) {
    if (level > AVAHI_LOG_WARN) return;
    log(-1, (std::string("mDNS: ") + text).c_str());
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cutUTF8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// "_tivo_servemedia._tcp." -> "_tivo_servemedia._tcp": the responder wants
// service types without the root's dot.
std::string withoutTrailingDot(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

void groupChanged(AvahiServer* server, AvahiSEntryGroup* group, AvahiEntryGroupState state, void* data);

void addService(Announcement& a) {
    if (a.group == nullptr) a.group.reset(avahi_s_entry_group_new(a.server, groupChanged, &a));
    if (a.group == nullptr) {
        log(-1, (std::string("mDNS: cannot register the service: ") + avahi_strerror(avahi_server_errno(a.server)))
                    .c_str());
        return;
    }
    int error = avahi_server_add_service(a.server, a.group.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                         static_cast<AvahiPublishFlags>(0), a.name.c_str(), a.type.c_str(), nullptr,
                                         nullptr, a.port, nullptr);
    if (error == AVAHI_OK) error = avahi_s_entry_group_commit(a.group.get());
    if (error != AVAHI_OK) log(-1, (std::string("mDNS: cannot register the service: ") + avahi_strerror(error)).c_str());
}

void groupChanged(AvahiServer* server, AvahiSEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto& a = *static_cast<Announcement*>(data);
    a.registered = state == AVAHI_ENTRY_GROUP_ESTABLISHED;
    if (state == AVAHI_ENTRY_GROUP_FAILURE)
        log(-1, (std::string("mDNS: the service could not be registered: ") +
                 avahi_strerror(avahi_server_errno(server)))
                    .c_str());
    if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
    // Another server on the network has the name: take the next free one.
    char* other = avahi_alternative_service_name(a.name.c_str());
    a.name = other;
    avahi_free(other);
    avahi_s_entry_group_reset(group);
    addService(a);
}

void serverChanged(AvahiServer* server, AvahiServerState state, void* data) {
    auto& a = *static_cast<Announcement*>(data);
    a.server = server;  // the first call comes from inside avahi_server_new
    if (state == AVAHI_SERVER_RUNNING) {
        if (a.group == nullptr) addService(a);
    } else if (state == AVAHI_SERVER_COLLISION) {
        char* other = avahi_alternative_host_name(avahi_server_get_host_name(server));
        if (a.group != nullptr) avahi_s_entry_group_reset(a.group.get());
        avahi_server_set_host_name(server, other);
        avahi_free(other);
    } else if (state == AVAHI_SERVER_FAILURE) {
        log(-1, (std::string("mDNS: the responder failed: ") + avahi_strerror(avahi_server_errno(server))).c_str());
    } else if (state == AVAHI_SERVER_REGISTERING && a.group != nullptr) {
        // A new host name: the service follows it once the server runs again.
        a.group.reset();
        a.registered = false;
    }
}

void runAnnouncement(intptr_t argument) {
    auto& a = *reinterpret_cast<Announcement*>(argument);
    AvahiServerConfig config;
    avahi_server_config_init(&config);
    config.publish_workstation = 0;
    config.publish_hinfo = 0;
    if (!a.interfaceName.empty()) config.allow_interfaces = avahi_string_list_add(nullptr, a.interfaceName.c_str());
    int error = 0;
    a.running.reset(avahi_server_new(avahi_simple_poll_get(a.poll.get()), &config, serverChanged, &a, &error));
    avahi_server_config_free(&config);
    if (a.running == nullptr) {
        // A responder that failed to start has freed whatever it made.
        (void)a.group.release();
        a.server = nullptr;
        log(-1, (std::string("mDNS: cannot start the responder: ") + avahi_strerror(error)).c_str());
    } else {
        a.server = a.running.get();
        int polled = 0;
        while (!a.quit && (polled = avahi_simple_poll_iterate(a.poll.get(), -1)) == 0) {
        }
        if (!a.quit && polled < 0) log(-1, "mDNS: the responder stopped: its event loop failed");
        a.group.reset();
        a.registered = false;
        a.running.reset();
        a.server = nullptr;
    }
    std::lock_guard<std::mutex> hold(a.endLock);
    a.ended = true;
    a.endSignal.notify_all();
}

void stopLocked() {
    if (current == nullptr) return;
    const std::unique_ptr<Announcement> a = std::move(current);
    a->quit = true;
    avahi_simple_poll_wakeup(a->poll.get());
    std::unique_lock<std::mutex> hold(a->endLock);
    a->endSignal.wait(hold, [&a] { return a->ended; });
}

}  // namespace

std::string rendezvousName(const std::string& prefix) {
    // Room for the longest host name and its terminating zero: a buffer one
    // byte short fails for a name of HOST_NAME_MAX bytes.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host) != 0) host[0] = 0;
    host[sizeof host - 1] = 0;
    return cutUTF8(prefix + " on " + host, labelLimit);
}

int doRendezvous(int port, std::string type, std::string prefix) {
    if (port <= 0 || port > UINT16_MAX) return EINVAL;
    std::lock_guard<std::mutex> hold(announcementLock);
    stopLocked();
    avahi_set_log_function(logAvahi);

    auto a = std::make_unique<Announcement>();
    a->name = rendezvousName(prefix);
    a->type = withoutTrailingDot(type);
    a->port = static_cast<uint16_t>(port);
    a->interfaceName = rendezvousInterface;
    a->poll.reset(avahi_simple_poll_new());
    if (a->poll == nullptr) return ENOMEM;
    // The thread borrows it: a stop waits for the thread's end before freeing it.
    if (runInThread(runAnnouncement, reinterpret_cast<intptr_t>(a.get())) == 0) return EAGAIN;
    current = std::move(a);
    return 0;
}

void stopRendezvous() {
    std::lock_guard<std::mutex> hold(announcementLock);
    stopLocked();
}

bool isRendezvousRegistered() {
    std::lock_guard<std::mutex> hold(announcementLock);
    return current != nullptr && current->registered;
}
