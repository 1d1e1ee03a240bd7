// The UPnP object IDs held across a restart: every ID handed out is kept in
// upnpids.txt in the home folder, one a line, so that a control point that
// keeps IDs from one run to the next finds them naming the same places.
#pragma once

#include <chrono>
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
// when there is one), a line at a time in one pass, and keeps every ID handed
// out from then on. Only a regular file is read; a pipe, a socket or a
// device there is said in the log, and IDs then hold for this run alone. Only lines that
// may name something are taken: those whose way up, line by line, reaches a
// top of the menus (isMenuTop) and whose ID and check are those of their
// place, so a file of any size costs the memory of those lines, of a bounded
// number of lines waiting for the line above them and of a bounded number
// whose place cannot be told (lines without a key). readHeldIds writes the file
// anew (beside it, then renamed over it) when it holds lines that can name
// nothing in the library it is given, the one the server starts with: those
// of objects the library no longer holds and of the places below them, lines
// whose way up reaches no top, lines whose ID or check is not their place's,
// lines given twice, cut short, too long or of no form it writes.
//
// keepHeldIdsGiven, called before a reply that gives IDs, waits until every
// ID noted before it (by any thread: a reply may carry IDs another thread
// handed out first) is on the disk: one writer appends everything noted so
// far with one sync. A file that cannot be written is said once in the log
// and tried again after a pause; meanwhile replies do not wait. keepHeldIds, called after a
// reply, writes what others left unwritten when no writer is at it, waiting
// for nobody. Call all three without the engine lock.
void readHeldIds(Quillwater::Engine* library);
void keepHeldIdsGiven();
void keepHeldIds();
// How long a file that could not be written rests before the next try.
void setHeldIdsRetryPause(std::chrono::milliseconds pause);
