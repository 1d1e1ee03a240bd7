// The files this program leaves beside others while it works share a few
// name patterns, so that the leftovers of a process that was killed can be
// found and removed, and nothing else is:
//   ".qw-<process id>-<letters and digits>.tmp"  a save or a copy under way;
//   ".qwmove-<process id>-<number>.part"         a move's copy (FileMove.h);
//   ".qwmove-<process id>-<number>.note"         the note of a move under way.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

// The pattern's name for this process with the given tag (letters and digits).
std::wstring temporaryFileName(const std::wstring& tag);
// The same as a template for mkstemps: its six X's, then the 4-byte ".tmp".
std::string temporaryFileTemplate();
inline constexpr int temporaryFileSuffixLength = 4;

// Whether a file name (no folder) matches the first pattern; pid receives its process id.
bool isTemporaryFileName(const char* name, pid_t& pid);

enum class OwnFile { none, temporary, moveCopy, moveNote };
// Which of the patterns a file name (no folder) matches; pid receives its process id.
OwnFile ownFileOf(const char* name, pid_t& pid);

// Whether the process that has the id now may have written a file whose
// status last changed at `changed`: not when no process has it, nor when the
// one that has it started after the change (the id was given out again).
bool processMayHaveWritten(pid_t pid, const struct timespec& changed);

// A name of this process that is in use, so not a leftover; holding a name
// twice is the same as once. Release takes a name or a path.
void holdTemporaryFile(const std::string& name);
void releaseTemporaryFile(const std::string& nameOrPath);

// Creates a new file of the first pattern exclusively in a folder (a system
// path, "" for the working folder), for the owner only, and holds its name;
// the folder's leftovers go first the first time in the run
// (removeLeftoverTemporaryFilesOnce). The open descriptor (close-on-exec),
// or -1; path receives the file's path.
int createTemporaryFile(const std::string& folder, std::string& path);

// Removes the folder's regular files of the patterns that no process of
// ours may still write: their process has ended, or the process that has
// their id now started after they last changed (the id was used again), or
// they carry this process's id without being held. A move's note is
// settled first (FileMove.h): the move is finished or undone. The number of
// files removed.
int removeLeftoverTemporaryFiles(const std::wstring& folder);
int removeLeftoverTemporaryFiles(const std::string& folder);

// The same, only the first time this process asks it of the folder (every
// save, move and publish there asks): a sweep reads the whole folder,
// which in a folder of thousands of songs would cost each save more than
// the save. What a process killed later leaves there waits for the next
// run, the next library walk or the next start (settleListedMoves): nothing
// is lost meanwhile, a killed save's file is whole and a killed move's is
// whole at one or both of its paths.
int removeLeftoverTemporaryFilesOnce(const std::wstring& folder);
int removeLeftoverTemporaryFilesOnce(const std::string& folder);
