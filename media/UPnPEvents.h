// Event subscriptions of the media server's two services (GENA): SUBSCRIBE
// answered with the subscription, the first event sent to the subscriber's
// own callback as a NOTIFY of its own, and UNSUBSCRIBE.
#pragma once

#include <atomic>
#include <string>

// Seconds a subscription lasts unless renewed.
inline constexpr int subscriptionSeconds = 300;

// Answers a SUBSCRIBE or UNSUBSCRIBE request on the socket; false when the
// request is neither. clientAddress is the subscriber's dotted IPv4 address:
// its callback must lead back to it.
bool answerSubscription(const std::string& request, int socket, const std::string& clientAddress);

// The first event of a new subscription: sent from a thread of its own,
// with no lock held, within one exchange deadline; a stop cuts it short.
// Events being sent at once are capped, so a flood of subscriptions cannot
// start threads without end: past the cap a subscription gets no first event.
inline constexpr int mostEventsInFlight = 16;
extern std::atomic<int> eventsInFlight;
