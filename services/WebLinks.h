// Links that a fetched document names (feed items) may lead anywhere; these
// are fetched only when they are http or https and point at a public address.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cstdint>
#include <string>

// Lets links point at private and loopback addresses. Off unless a test
// sets it to reach its loopback fakes; nothing in the programs sets it.
extern QW_EXPORT std::atomic<bool> allowPrivateLinks;

// Loopback, "this network", private, shared (carrier NAT), link-local,
// multicast and reserved IPv4 ranges.
bool isPrivateAddress(uint32_t hostOrderAddress);

// True for an "http://" or "https://" URL whose host resolves to a public
// IPv4 address (any address while allowPrivateLinks is set).
bool isSafeLink(const std::string& url);
