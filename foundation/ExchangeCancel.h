// Outgoing network exchanges in flight, so that a stop can end them at
// once instead of waiting for their deadlines.
#pragma once

// The kinds of exchange a stop may end on their own.
enum class ExchangeGroup { general, workers };

// One exchange's connection, known to the stops while the object lives.
// Made before the connection is used; an exchange that finds itself
// cancelled() gives up.
class ExchangeInFlight {
public:
    explicit ExchangeInFlight(int socket);
    ~ExchangeInFlight();
    ExchangeInFlight(const ExchangeInFlight&) = delete;
    ExchangeInFlight& operator=(const ExchangeInFlight&) = delete;

    // True once a stop ended it, or when it began while exchanges were refused.
    bool cancelled() const;
};

// Exchanges begun on this thread within the scope belong to the group.
class ExchangeGroupScope {
public:
    explicit ExchangeGroupScope(ExchangeGroup group);
    ~ExchangeGroupScope();
    ExchangeGroupScope(const ExchangeGroupScope&) = delete;
    ExchangeGroupScope& operator=(const ExchangeGroupScope&) = delete;

private:
    ExchangeGroup previous;
};

// The socket toolkit calls this as it closes a socket, before the number is
// free again: an exchange still registered on it lets go of the number, so a
// stop never shuts down the next socket that gets it (a connection just
// accepted). The exchange stays registered, and cancelled() still answers.
void releaseExchangeSocket(int socket) noexcept;

// Ends the exchanges of the group in flight now: their connections are shut,
// so a thread waiting on one returns at once.
void cancelExchanges(ExchangeGroup group);
// The process is stopping: ends every exchange in flight and fails each new
// one at once. Cleared again only for tests.
void refuseExchanges(bool refuse);
bool exchangesRefused();
