/*
 * Checks and rewrites paths held as '/'-separated text. The folder check walks up to the nearest
 * existing parent and creates folders on the way back down, and the file check hands it the part
 * before the last '/'. The rewriting functions work on the characters alone, so a result may name
 * nothing on the disk; only a relative path or an empty base makes them ask for the working
 * folder. The relative-path functions share one template for wide and narrow text.
 */
#include "foundation/Paths.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/FileSystem.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"

namespace {

// The working folder as a wide path; empty when it cannot be told.
std::wstring workingFolder() {
    char cwd[PATH_MAX];
    // getcwd fails when the folder's name does not fit the buffer or the folder is gone; the empty
    // text tells callers so.
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::wstring();
    bool ok = true;
    std::wstring folder = expandEncoding(cwd, false, ok);
    return ok ? folder : std::wstring();
}

bool isDirectory(const std::wstring& path) {
    struct stat info;
    return wcsstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// common is the length of the shared beginning. With from "/a/b/c.m3u", to "/a/d/x.mp3" and common
// 3, the rest "b/c.m3u" holds one '/', so the result is "../d/x.mp3".
template <typename Char>
std::basic_string<Char> relativePath(const Char* from, const Char* to, int common) {
    std::basic_string<Char> result;
    // One step up for every folder between the common part and the file.
    for (const Char* c = from + common; *c != 0; ++c)
        if (*c == '/') {
            result += static_cast<Char>('.');
            result += static_cast<Char>('.');
            result += static_cast<Char>('/');
        }
    result += to + common;
    return result;
}

}  // namespace

// Calls itself on the parent before making the folder, since mkdir makes one level only. With only
// "/a" there, "/a/b/c" recurses to "/a/b", which recurses to "/a"; then b and c are made in that
// order. Folders made before a later failure stay.
bool validatePath(const std::wstring& path) {
    std::wstring folder = path;
    while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
    if (folder.empty()) return false;
    struct stat info;
    // Something that stands there but is no folder ends the check with false; nothing is replaced.
    if (wcsstat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    size_t slash = folder.rfind(L'/');
    // A folder directly under "/" has the root as its parent, which exists.
    if (slash != std::wstring::npos && slash > 0 && !validatePath(folder.substr(0, slash))) return false;
    if (wcsmkdir(folder.c_str(), 0777) == 0) return true;
    // Another thread may have made it in the meantime.
    return errno == EEXIST && isDirectory(folder);
}

bool validateFile(const std::wstring& path) {
    size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return true;
    // For "/x.m3u" the text before the '/' is empty, which validatePath refuses, so the root is
    // named outright.
    return validatePath(slash == 0 ? std::wstring(L"/") : path.substr(0, slash));
}

std::wstring getStatDirectory(const std::wstring& path) {
    if (!path.empty() && path.back() == L'/' && path.find(L'/') != path.size() - 1)
        return path.substr(0, path.size() - 1);
    return path;
}

std::wstring getPathFragment(const std::wstring& path, int n, bool& found) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find(L'/', start);
        // Empty components count: "/a/b" gives "", "a" and "b", so n = 2 finds an empty text with
        // found true, and n = 3 finds nothing.
        parts.push_back(path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start));
        if (slash == std::wstring::npos) break;
        start = slash + 1;
    }
    // The sign is tested before the cast, which would turn a negative n into a huge number.
    found = n >= 0 && static_cast<size_t>(n) < parts.size();
    return found ? parts[parts.size() - 1 - n] : std::wstring();
}

std::wstring getBasicFilename(const std::wstring& path) {
    size_t slash = path.find_last_of(L"/\\");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Without a '.' find gives npos and the whole name stays; "a.b.mp3" gives "a", and a name that
    // begins with '.' gives an empty text.
    return name.substr(0, name.find(L'.'));
}

// With base "/m/lists/a.m3u" and relative "../x/y.mp3", the folder "/m/lists/" shrinks to "/m/"
// and the result is "/m/x/y.mp3". An empty or absolute relative comes back unchanged with resolved
// false.
std::wstring resolvePath(const std::wstring& base, const std::wstring& relative, bool& resolved) {
    resolved = false;
    if (relative.empty() || relative[0] == L'/') return relative;
    std::wstring folder = base;
    if (folder.empty()) folder = workingFolder() + L"/";
    resolved = true;
    size_t slash = folder.rfind(L'/');
    if (slash == std::wstring::npos) return relative;
    folder.erase(slash + 1);

    std::wstring rest = relative;
    while (rest.compare(0, 3, L"../") == 0) {
        if (folder.size() > 1) {
            // The search starts before the folder's own closing '/'. A relative folder such as
            // "lists/" has no earlier one, so the loop stops and the remaining "../" stays in the
            // result.
            size_t up = folder.rfind(L'/', folder.size() - 2);
            if (up == std::wstring::npos) break;
            folder.erase(up + 1);
        }
        // At the root each further "../" just goes.
        rest.erase(0, 3);
    }
    return folder + rest;
}

std::wstring absolutePath(const std::wstring& path) {
    if (path.empty()) return path;
    std::wstring whole = path;
    if (path[0] != L'/') {
        std::wstring folder = workingFolder();
        // Without a working folder it cannot be made absolute.
        if (folder.empty()) return path;
        whole = folder + L"/" + path;
    }
    std::vector<std::wstring> parts;
    size_t start = 0;
    // The end of the text counts as a last separator, and start then passes size(), which ends the
    // loop. "/a//b/./../c" collects a and b, drops b, adds c and gives "/a/c".
    while (start <= whole.size()) {
        size_t slash = whole.find(L'/', start);
        if (slash == std::wstring::npos) slash = whole.size();
        std::wstring part = whole.substr(start, slash - start);
        if (part == L"..") {
            // Above the root is the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(std::move(part));
        }
        start = slash + 1;
    }
    std::wstring result;
    for (const std::wstring& part : parts) result += L"/" + part;
    return result.empty() ? L"/" : result;
}

std::wstring fixPath(const std::wstring& path) {
    std::wstring fixed = path;
    for (wchar_t& c : fixed)
        if (c == L'\\') c = L'/';
    return fixed;
}

std::wstring retarget(const std::wstring& path, const std::wstring& oldPrefix, const std::wstring& newPrefix) {
    // A path shorter than the prefix compares unequal. Nothing is put between newPrefix and the
    // rest, so the caller's prefixes must agree on a closing '/'.
    if (path.compare(0, oldPrefix.size(), oldPrefix) != 0) return path;
    return newPrefix + fixPath(path.substr(oldPrefix.size()));
}

std::wstring getRelativePathW(const wchar_t* from, const wchar_t* to, bool ignoreCase) {
    if (from == nullptr) from = L"";
    if (to == nullptr) to = L"";
    int common = getCommonPrefixW(from, to, ignoreCase);
    if (common < 0) return to;
    return relativePath(from, to, common);
}

std::string getRelativePathA(const char* from, const char* to, bool ignoreCase) {
    if (from == nullptr) from = "";
    if (to == nullptr) to = "";
    int common = getCommonPrefixA(from, to, ignoreCase);
    if (common < 0) return to;
    return relativePath(from, to, common);
}

std::string getSquashedRelativePath(const wchar_t* from, const wchar_t* to, bool ignoreCase) {
    return squash(getRelativePathW(from, to, ignoreCase).c_str());
}
