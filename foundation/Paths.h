// Folders and '/'-separated path strings.
#pragma once

#include <string>

// True when the folder exists as a directory or could be created with its
// missing parents (mode 0777 under the umask). A trailing '/' is allowed.
bool validatePath(const std::wstring& folder);
// True for a path without '/'; otherwise validatePath of its folder.
bool validateFile(const std::wstring& path);

// The path without one trailing '/', except where that '/' is its first
// (so "/" and "name/" stay as they are).
std::wstring getStatDirectory(const std::wstring& path);
// The n-th component counted from the end (0 = the last); found is false
// when the path has fewer components.
std::wstring getPathFragment(const std::wstring& path, int n, bool& found);
// The file name after the last '/' or '\', cut at its first '.'.
std::wstring getBasicFilename(const std::wstring& path);
// relative resolved against the folder of the file base (the working folder
// when base is empty), one folder dropped per leading "../".
std::wstring resolvePath(const std::wstring& base, const std::wstring& relative, bool& resolved);
// One absolute form of a path, so that two spellings of one file compare
// equal: a relative path is taken from the working folder, and "//", "." and
// ".." are folded away by the text alone (links are not followed). No
// trailing '/' except for the root itself.
std::wstring absolutePath(const std::wstring& path);
// Every '\' turned into '/'.
std::wstring fixPath(const std::wstring& path);
// newPrefix + the rest when path begins with oldPrefix (the rest with '/'
// for '\'); otherwise path unchanged.
std::wstring retarget(const std::wstring& path, const std::wstring& oldPrefix, const std::wstring& newPrefix);

// The path of the file to relative to the folder of the file from; to itself
// when they share no folder.
std::wstring getRelativePathW(const wchar_t* from, const wchar_t* to, bool ignoreCase);
std::string getRelativePathA(const char* from, const char* to, bool ignoreCase);
// getRelativePathW as UTF-8.
std::string getSquashedRelativePath(const wchar_t* from, const wchar_t* to, bool ignoreCase);
