/*
 * Keeps one process-wide list of connections in use, so that a stop on another thread can shut
 * them down and wake whoever waits on them. An exchange enters the list when constructed, tagged
 * with its thread's current group, and leaves it when destroyed. A stop marks matching entries
 * cancelled and shuts their sockets; the exchange's owner learns of it by asking cancelled().
 */
#include "foundation/ExchangeCancel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <vector>

#include "foundation/Socket.h"

namespace {

struct Entry {
    const ExchangeInFlight* exchange;
    int socket;
    ExchangeGroup group;
    bool cancelled;
};

std::mutex entriesMutex;
std::vector<Entry> entries;
// Read without the lock, so closing a socket while no exchange is in flight
// (every connection the listener serves) costs no lock.
std::atomic<size_t> entryCount{0};
std::atomic<bool> refused{false};
thread_local ExchangeGroup currentGroup = ExchangeGroup::general;

// Under entriesMutex.
void cancelWhere(bool all, ExchangeGroup group) {
    for (Entry& entry : entries) {
        if (!all && entry.group != group) continue;
        entry.cancelled = true;
        // A released entry holds -1 and is only marked, since its old number may already belong to
        // another connection.
        if (entry.socket >= 0) shutdownSocket(entry.socket, SHUT_RDWR);
    }
}

}  // namespace

ExchangeInFlight::ExchangeInFlight(int socket) {
    std::lock_guard<std::mutex> hold(entriesMutex);
    // The flag is read under the mutex that refuseExchanges holds while setting it, so a new
    // exchange either is in the list when the stop walks it or starts out cancelled.
    entries.push_back({this, socket, currentGroup, refused.load()});
    entryCount = entries.size();
}

ExchangeInFlight::~ExchangeInFlight() {
    std::lock_guard<std::mutex> hold(entriesMutex);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [this](const Entry& e) { return e.exchange == this; }),
                  entries.end());
    entryCount = entries.size();
}

void releaseExchangeSocket(int socket) noexcept {
    if (socket < 0 || entryCount.load() == 0) return;
    std::lock_guard<std::mutex> hold(entriesMutex);
    for (Entry& entry : entries)
        if (entry.socket == socket) entry.socket = -1;
}

bool ExchangeInFlight::cancelled() const {
    std::lock_guard<std::mutex> hold(entriesMutex);
    for (const Entry& entry : entries)
        if (entry.exchange == this) return entry.cancelled;
    return false;
}

// Scopes nest: the destructor puts back the group that was in force before.
ExchangeGroupScope::ExchangeGroupScope(ExchangeGroup group) : previous(currentGroup) { currentGroup = group; }

ExchangeGroupScope::~ExchangeGroupScope() { currentGroup = previous; }

void cancelExchanges(ExchangeGroup group) {
    std::lock_guard<std::mutex> hold(entriesMutex);
    cancelWhere(false, group);
}

void refuseExchanges(bool refuse) {
    std::lock_guard<std::mutex> hold(entriesMutex);
    refused = refuse;
    if (refuse) cancelWhere(true, ExchangeGroup::general);
}

bool exchangesRefused() { return refused; }
