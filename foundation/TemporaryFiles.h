// The temporary files of this program share one name pattern,
// ".qw-<process id>-<letters and digits>.tmp", so that the leftovers of a
// process that was killed can be found and removed, and nothing else is.
#pragma once

#include <string>
#include <sys/types.h>

// The pattern's name for this process with the given tag (letters and digits).
std::wstring temporaryFileName(const std::wstring& tag);
// The same as a template for mkstemps: its six X's, then the 4-byte ".tmp".
std::string temporaryFileTemplate();
inline constexpr int temporaryFileSuffixLength = 4;

// Whether a file name (no folder) matches the pattern; pid receives its process id.
bool isTemporaryFileName(const char* name, pid_t& pid);

// A name of this process that is in use, so not a leftover; holding a name
// twice is the same as once. Release takes a name or a path.
void holdTemporaryFile(const std::string& name);
void releaseTemporaryFile(const std::string& nameOrPath);

// Creates a new file of the pattern exclusively in a folder (a system path,
// "" for the working folder), for the owner only, and holds its name; the
// first time in a process that a folder gets one, its leftovers go first.
// The open descriptor (close-on-exec), or -1; path receives the file's path.
int createTemporaryFile(const std::string& folder, std::string& path);

// Removes the folder's regular files of the pattern whose process has ended,
// or that carry this process's id without being held (a process before it
// had the same id). The number removed.
int removeLeftoverTemporaryFiles(const std::wstring& folder);
