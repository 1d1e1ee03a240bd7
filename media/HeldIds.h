// The UPnP object IDs held across a restart: every ID handed out is kept in
// upnpids.txt in the home folder, one a line, so that a control point that
// keeps IDs from one run to the next finds them naming the same places.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillwater {
class Engine;
}  // namespace Quillwater

// A line of the file: the ID, the ID above it (0 at the top), the check of
// its place (StableNumbers.h) and what the entry shows (its key: a library
// object's identity or a folder's name).
struct HeldId {
    long id;
    long above;
    uint64_t check;
    std::string key;  // empty in a line written before keys were kept
};

// The key of a song entry begins so.
inline constexpr std::string_view songKeyKind = "song\n";

// Notes an ID handed out, to be written by the next keepHeldIds; nothing
// while IDs are not kept (before readHeldIds found the home folder).
void noteHeldId(const HeldId& held);

// readHeldIds reads the IDs earlier runs handed out (from the home folder,
// when there is one), a line at a time, and keeps every ID handed out from
// then on; keepHeldIds appends those not yet written and waits until they
// are on the disk, keeping them for its next call when they may not be.
// Call both without the engine lock. readHeldIds writes the file anew
// (beside it, then renamed over it) when it holds lines that can name
// nothing in the library it is given, the one the server starts with: those
// of objects the library no longer holds and of the places below them,
// lines given twice, cut short, too long or of no form it writes.
void readHeldIds(Quillwater::Engine* library);
void keepHeldIds();
