// Exact reads and file copies that a listener can call off.
#pragma once

#include <cstdint>
#include <string>

namespace Quillwater { class CancelCheck; }

// Reads exactly count bytes; false when a read ends early or fails.
bool readBytes(int fd, unsigned char* data, int count);

// Copies count bytes between the descriptors' current positions in 1 MiB
// pieces; false when a read gives nothing, a write fails or the listener
// (may be null) calls it off (errno is then ECANCELED). A count of 0 or
// less copies nothing.
bool copyBytes(int from, int to, int64_t count, Quillwater::CancelCheck* listener);

// Whether the target already is a copy of the source: a regular file with
// the source's size, modification time (to the nanosecond) and bytes.
bool isCopyOf(const wchar_t* source, const wchar_t* target);

// Whether a finished copy may take the name of a file that is there.
enum class CopyPlacement { replaceTarget, keepTarget };

// Copies a file, creating the target's folder. The copy is written under a
// temporary name beside the target and renamed into place only when
// complete, so a target that existed before is never lost to a failed copy;
// with keepTarget it is not replaced at all. The copy has the source's
// permission bits less the umask, as cp gives, and its modification time.
// An existing target that already is a copy (see isCopyOf) is left as it is.
// True when the target holds the copy; otherwise why not goes to `why`, in
// words for the user ("the server's user (ann) may not write its folder
// /media/player/Music ...", "the copy was cancelled").
bool copyFile(const wchar_t* from, const wchar_t* to, Quillwater::CancelCheck* listener,
              CopyPlacement placement = CopyPlacement::replaceTarget, std::string* why = nullptr);
