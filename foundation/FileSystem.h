// Reaching files by wide name: every name becomes UTF-8 and then, when a
// file-name encoding is configured, that encoding.
#pragma once

#include "foundation/Export.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>  // the flags that _wopen takes
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// "utf8"/"utf-8" (any case) clears the encoding; any other name is kept when
// iconv can convert to it. False, with the old encoding kept, otherwise.
QW_EXPORT bool setFileEncoding(std::string encoding);

// The name as the operating system sees it; new[] array, the caller deletes it.
// A character the encoding cannot represent ends the name.
char* createFileString(const wchar_t* name);

// System calls by wide name; results and errno exactly as the call left them.
int _wopen(const wchar_t* path, int flags);
int _wopen(const wchar_t* path, int flags, int mode);
FILE* wcsfopen(const wchar_t* path, const wchar_t* mode);
// A log of the program's opened for appending (made when missing, not
// inherited by children); never through a link, which another could have
// put there to make the program write a file of its choosing. Null when it
// cannot be opened, errno telling why (ELOOP: a link).
FILE* openLogForAppending(const wchar_t* path);
// Appends the bytes to the file (made when missing) and waits until they are
// on the disk; false when any of them may not be (disk full, EIO).
bool appendAndSync(const std::wstring& path, const std::string& bytes);
DIR* wcsopendir(const wchar_t* path);
int wcsstat(const wchar_t* path, struct stat* info);
// The entry itself, not what a link points at.
int wcslstat(const wchar_t* path, struct stat* info);
// 0 when this process may write the path (a file, or a folder to make files
// in), else the errno telling why not: EACCES, EROFS (a read-only mount),
// EPERM (an immutable file, which root may not write either).
int writeAccessError(const wchar_t* path);
// The name of the user this process runs as, or its number when it has none.
std::string processUserName();
// Where the path really leads: absolute, every link followed, no "." or
// ".." parts. Empty when it leads nowhere (a missing entry, a loop) or the
// result is not UTF-8.
std::wstring wcsrealpath(const wchar_t* path);
int wcsrename(const wchar_t* from, const wchar_t* to);
int wcsunlink(const wchar_t* path);
int wcsmkdir(const wchar_t* path, unsigned int mode);
int wcsrmdir(const wchar_t* path);
// Returns only when execv fails (-1).
int wcsexecv(const wchar_t* program, const wchar_t* const* argv);

// An argument list as execv and posix_spawn take it: every argument converted
// as a file name is (createFileString), then a null entry. It is built before
// the child exists, so the child only executes and allocates nothing.
class NativeArguments {
public:
    explicit NativeArguments(const std::vector<std::wstring>& argv);
    // A list ending in a null entry; a null list gives no arguments.
    explicit NativeArguments(const wchar_t* const* argv);
    NativeArguments(const NativeArguments&) = delete;
    NativeArguments& operator=(const NativeArguments&) = delete;

    char* const* data() const { return pointers.data(); }

private:
    void add(const wchar_t* argument);

    std::vector<std::unique_ptr<char[]>> converted;
    std::vector<char*> pointers;
};

bool unlinkWithUndo(const wchar_t* path);
bool fileExists(std::wstring path);

// Decodes a directory entry's name into name (at least 256 characters);
// false, with an empty name, when it does not decode.
bool getNextFile(struct dirent* entry, wchar_t* name);

// Home folder = $TMPDIR, or /tmp when it is not set.
void setHomeDirToTemporaryDirectory();

// A fresh, empty file of a unique name in the home folder, created for the
// owner only; its path.
std::wstring getTempFile();

// Whether the bytes of text occur anywhere in the file; false when unreadable.
bool fileContains(const wchar_t* path, const char* text);

#include "foundation/FileCopy.h"
#include "foundation/FileTime.h"
#include "foundation/Paths.h"
