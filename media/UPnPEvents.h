// Event subscriptions of the media server's two services (GENA): SUBSCRIBE
// answered with a subscription that is kept (its SID, callback and expiry),
// renewed and ended by its SID; the first event sent to the subscriber's own
// callback as a NOTIFY of its own.
#pragma once

#include <atomic>
#include <string>

#include "media/SoapControl.h"

// Seconds a subscription lasts unless renewed.
inline constexpr int subscriptionSeconds = 300;

// Answers a SUBSCRIBE (or UNSUBSCRIBE) request to the service's event URL,
// its head as given, on the socket. clientAddress is the subscriber's dotted
// IPv4 address: its callback must lead back to it.
void answerSubscription(UPnPService service, bool subscribe, const std::string& head, int socket,
                        const std::string& clientAddress);

// Subscriptions kept at once, in all and from one address: past either cap
// a new subscription is refused (503) rather than answered as live.
inline constexpr int mostSubscriptions = 512;
inline constexpr int mostSubscriptionsPerAddress = 32;

// The first event of a new subscription: sent from a thread of its own, with
// no lock held, within a short deadline for connecting, sending and being
// answered, so a callback that never answers holds its thread briefly; a stop
// cuts it short. Events being sent at once are capped, in all and per
// subscriber address, so slow callbacks of one address cannot starve the
// others; a subscription whose first event cannot be sent now is refused
// (503).
inline constexpr int mostEventsInFlight = 16;
inline constexpr int mostEventsInFlightPerAddress = 4;
inline constexpr int eventDeadlineMillis = 2000;
extern std::atomic<int> eventsInFlight;
