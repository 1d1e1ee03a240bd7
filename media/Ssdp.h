// SSDP: makes the UPnP media server known on the local network (multicast
// announcements every 120 seconds) and answers searches for it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/SharedText.h"

// TCP port of the HTTP listener, advertised in LOCATION URLs.
extern std::atomic<int> qwport;
// The device UUID; set by UPnPImplementation::start, which may run again
// while the SSDP listener answers with it.
extern SharedText& QWUUID;
extern const char* const versionNumber;

// Settings. The IPv4 address of the one interface SSDP works on (joins the
// group, sends announcements, names in LOCATION); empty for every interface
// of the host. The UDP port of the group (1900); 0 takes a free port, which
// ssdpBoundPort then reports.
extern SharedText& ssdpInterface;
extern std::atomic<int> ssdpPort;
extern std::atomic<int> ssdpBoundPort;

inline constexpr const char* ssdpGroup = "239.255.255.250";
inline constexpr int ssdpMulticastTtl = 4;
inline constexpr int announcePeriodSeconds = 120;

// The address other machines reach this one at: the interface setting, else
// the first non-loopback IPv4 address of an interface that is up, else the
// host name's first address, else 127.0.0.1.
std::string currentIP();
std::string currentIPEnd();

// One search response, or (answer) the MediaServer reply, to the address and
// port (network byte order); then with neither, or after the reply, the ten
// announcements to the group. `local` is the address the request came in on,
// named in LOCATION; empty for currentIP().
void upnpBroadcast(in_addr address, unsigned short port, bool answer, bool byebye, bool searchResponse,
                   const std::string& searchTarget = "", const std::string& local = "");

void upnpListener(intptr_t);
void upnpNotifyBroadcast(intptr_t);
// The announcer: one broadcast now and again every announcePeriodSeconds
// until stopAnnouncing, which waits for it to end, so that no announcement
// is still being made while the process exits.
void startAnnouncing();
void stopAnnouncing();
// Whether an announcer runs.
bool announcing();

// The texts, for the listener and tests.
std::string formatAnnouncement(int which, const std::string& host, int port, bool byebye);
std::string formatSearchResponse(const std::string& host, int port, const std::string& searchTarget);
std::string formatMediaServerReply(const std::string& host, int port);
// The search target a datagram asks this device for ("" when it is not a
// well-formed M-SEARCH for ssdp:discover or names nothing we are): the ST
// value, with ssdp:all answered as upnp:rootdevice.
std::string matchSearch(const std::string& datagram);
