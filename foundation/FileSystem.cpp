/*
 * Turns wide file names into the bytes the operating system takes and runs system calls on them.
 * createFileString makes UTF-8 of a name and, when an encoding is configured, has convertName
 * convert that further; withName lends the result to one call and frees it with errno intact. The
 * encoding is shared between threads under encodingMutex, so a conversion works from its own copy
 * of it. Temporary files and program arguments are built on the same conversion.
 */
#include "foundation/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/Log.h"
#include "foundation/TagScanner.h"
#include "foundation/WideText.h"
#include "foundation/HomeDir.h"

namespace {

// Meant to be set once at start-up; the mutex only keeps a late change from
// tearing the string under a thread that is converting a name.
std::mutex encodingMutex;
// Never freed: every thread names files through it, also while the process ends.
std::string& fileEncoding = *new std::string;  // empty: names stay UTF-8
bool iconvWarning = true;        // cleared once the first iconv failure is logged

std::string currentEncoding() {
    std::lock_guard<std::mutex> guard(encodingMutex);
    return fileEncoding;
}

// Brings a stateful encoding back to its initial shift state; grows out as needed.
void finishConversion(iconv_t conversion, std::vector<char>& out, size_t& used) {
    for (;;) {
        char* next = out.data() + used;
        size_t left = out.size() - used;
        // With a null input iconv writes only the bytes that lead back to the initial state; E2BIG
        // means they did not fit.
        size_t result = iconv(conversion, nullptr, nullptr, &next, &left);
        used = next - out.data();
        if (result != static_cast<size_t>(-1) || errno != E2BIG) return;
        out.resize(out.size() * 2);
    }
}

char* convertName(iconv_t conversion, const char* utf8) {
    char* in = const_cast<char*>(utf8);
    size_t inLeft = strlen(utf8);
    // A first guess: "abc" gets 3 * 2 + 16 = 22 bytes. The constant part keeps the size above
    // zero, so doubling it makes room even for an empty name.
    std::vector<char> out(inLeft * 2 + 16);
    size_t used = 0;
    for (;;) {
        char* next = out.data() + used;
        size_t outLeft = out.size() - used;
        // iconv moves in and inLeft past what it has converted, so after E2BIG the next pass
        // carries on in mid-name instead of starting over.
        size_t result = iconv(conversion, &in, &inLeft, &next, &outLeft);
        used = next - out.data();
        if (result == static_cast<size_t>(-1) && errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // Done, or a character the encoding lacks: the name ends there.
        break;
    }
    finishConversion(conversion, out, used);
    // Room for the terminator of a wide encoding too.
    out.resize(used + 3);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(used), out.end(), '\0');
    return newTextArray(out.data(), out.size());
}

// Runs call on the converted name, frees the name and leaves errno as the
// system call set it.
template <typename Call>
auto withName(const wchar_t* path, Call call) {
    std::unique_ptr<char[]> name(createFileString(path));
    auto result = call(name.get());
    int error = errno;
    // Freed before errno is restored, because releasing memory may itself change errno.
    name.reset();
    errno = error;
    return result;
}

}  // namespace

bool setFileEncoding(std::string encoding) {
    std::string lower;
    for (char c : encoding) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower == "utf8" || lower == "utf-8") {
        std::lock_guard<std::mutex> guard(encodingMutex);
        fileEncoding.clear();
        return true;
    }
    // A trial open: it shows that a converter exists before the name is stored. The descriptor is
    // closed again, as each conversion opens its own.
    iconv_t conversion = iconv_open(encoding.c_str(), "UTF-8");
    if (conversion == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(conversion);
    std::lock_guard<std::mutex> guard(encodingMutex);
    fileEncoding = encoding;
    return true;
}

char* createFileString(const wchar_t* name) {
    std::string utf8 = squash(name);
    std::string encoding = currentEncoding();
    if (encoding.empty()) return newTextArray(utf8);

    // Opened for each name, as a descriptor carries shift state and cannot serve two threads at
    // once.
    iconv_t conversion = iconv_open(encoding.c_str(), "UTF-8");
    if (conversion == reinterpret_cast<iconv_t>(-1)) {
        bool warn = false;
        {
            std::lock_guard<std::mutex> guard(encodingMutex);
            // Only the first failure gets in here: it drops the encoding, so later names stay
            // UTF-8 until one is set again.
            if (iconvWarning) {
                iconvWarning = false;
                fileEncoding.clear();
                warn = true;
            }
        }
        // Outside the mutex: the log opens its file through this function.
        if (warn) log(0, "Failed to initialize iconv");
        return newTextArray(utf8);
    }
    std::unique_ptr<void, int (*)(iconv_t)> closer(conversion, iconv_close);
    return convertName(conversion, utf8.c_str());
}

// For opening what exists: with O_CREAT in flags, open would read a mode argument that this
// overload does not pass.
int _wopen(const wchar_t* path, int flags) {
    return withName(path, [&](const char* name) { return open(name, flags); });
}

int _wopen(const wchar_t* path, int flags, int mode) {
    return withName(path, [&](const char* name) { return open(name, flags, mode); });
}

FILE* wcsfopen(const wchar_t* path, const wchar_t* mode) {
    std::unique_ptr<char[]> modeText(createFileString(mode));
    return withName(path, [&](const char* name) { return fopen(name, modeText.get()); });
}

FILE* openLogForAppending(const wchar_t* path) {
    const int fd = _wopen(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) close(fd);
    return file;
}

bool appendAndSync(const std::wstring& path, const std::string& bytes) {
    FILE* file = wcsfopen(path.c_str(), L"ab");
    if (file == nullptr) return false;
    // The later steps run even after a failure, and a failure sticks, since written stands last in
    // the && lines. fflush must precede fsync, which only reaches bytes that have left the stdio
    // buffer.
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    written = std::fflush(file) == 0 && written;
    // A device or pipe cannot be synced (EINVAL): what it took is all it promises.
    written = (fsync(fileno(file)) == 0 || errno == EINVAL) && written;
    if (std::fclose(file) != 0) written = false;
    return written;
}

DIR* wcsopendir(const wchar_t* path) {
    return withName(path, [](const char* name) { return opendir(name); });
}

int wcsstat(const wchar_t* path, struct stat* info) {
    return withName(path, [&](const char* name) { return stat(name, info); });
}

std::wstring wcsrealpath(const wchar_t* path) {
    // realpath allocates its result with malloc when given no buffer, hence free and not delete.
    std::unique_ptr<char, decltype(&free)> real(withName(path, [](const char* name) { return realpath(name, nullptr); }),
                                                &free);
    if (real == nullptr) return std::wstring();
    bool ok = false;
    std::wstring wide = expandEncoding(real.get(), false, ok);
    return ok ? wide : std::wstring();
}

int wcslstat(const wchar_t* path, struct stat* info) {
    return withName(path, [&](const char* name) { return lstat(name, info); });
}

int writeAccessError(const wchar_t* path) {
    // AT_EACCESS asks for the effective user, who does the writing; without it the real user would
    // be checked.
    if (withName(path, [](const char* name) { return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS); }) == 0) return 0;
    return errno != 0 ? errno : EACCES;
}

std::string processUserName() {
    const uid_t user = geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings of entry lie in buffer, so the name is copied into the returned string before
    // buffer goes. A user without an entry, say 1000, gives "1000".
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr)
        return found->pw_name;
    return std::to_string(user);
}

int wcsrename(const wchar_t* from, const wchar_t* to) {
    // withName looks after one name only, so the target is converted beforehand and lives until
    // rename returns.
    std::unique_ptr<char[]> toName(createFileString(to));
    return withName(from, [&](const char* fromName) { return rename(fromName, toName.get()); });
}

int wcsunlink(const wchar_t* path) {
    return withName(path, [](const char* name) { return unlink(name); });
}

int wcsmkdir(const wchar_t* path, unsigned int mode) {
    return withName(path, [&](const char* name) { return mkdir(name, mode); });
}

int wcsrmdir(const wchar_t* path) {
    return withName(path, [](const char* name) { return rmdir(name); });
}

int wcsexecv(const wchar_t* program, const wchar_t* const* argv) {
    NativeArguments arguments(argv);
    return withName(program, [&](const char* name) { return execv(name, arguments.data()); });
}

// The list "ls", "-l" becomes three pointers: the two arguments and the closing null, after which
// nothing may be added.
NativeArguments::NativeArguments(const std::vector<std::wstring>& argv) {
    for (const std::wstring& argument : argv) add(argument.c_str());
    pointers.push_back(nullptr);
}

NativeArguments::NativeArguments(const wchar_t* const* argv) {
    for (const wchar_t* const* argument = argv; argument != nullptr && *argument != nullptr; ++argument) add(*argument);
    pointers.push_back(nullptr);
}

void NativeArguments::add(const wchar_t* argument) {
    // The pointer kept below leads to the character array, not to its unique_ptr, so it stays
    // valid when converted grows and moves its elements.
    converted.emplace_back(createFileString(argument));
    pointers.push_back(converted.back().get());
}

bool unlinkWithUndo(const wchar_t* path) {
    return wcsunlink(path) == 0;
}

// stat follows links, so a link that leads nowhere counts as missing, as does a path that may not
// be looked up. A folder counts as existing.
bool fileExists(std::wstring path) {
    struct stat info;
    return wcsstat(path.c_str(), &info) == 0;
}

bool getNextFile(struct dirent* entry, wchar_t* name) {
    constexpr size_t maxNameLength = 255;  // the caller's buffer holds 256
    bool ok = true;
    std::wstring decoded = expandEncoding(entry->d_name, false, ok);
    if (!ok) {
        name[0] = 0;
        log(0, "Error converting UTF8 to wchar_t");
        return false;
    }
    // A longer name is cut to 255 characters and still counts as decoded; the terminator then
    // takes the last of the 256 places.
    size_t length = std::min(decoded.size(), maxNameLength);
    wmemcpy(name, decoded.data(), length);
    name[length] = 0;
    return true;
}

void setHomeDirToTemporaryDirectory() {
    const char* folder = getenv("TMPDIR");
    setHomeDir(folder != nullptr ? expand(folder).c_str() : L"/tmp");
}

std::wstring getTempFile() {
    // A fresh name per call, created exclusively, so two users of temporary
    // files never share one and nobody can slip a link in under the name.
    static std::atomic<int> nextNumber{2};
    const wchar_t* home = getHomeDir();
    // With home folder /tmp and process 4711 the first two names are /tmp/4711-2.tmp and
    // /tmp/4711-3.tmp.
    std::wstring prefix = std::wstring(home != nullptr ? home : L"") + L"/" +
                          std::to_wstring(static_cast<long>(getpid())) + L"-";
    for (;;) {
        std::wstring path = prefix + std::to_wstring(nextNumber++) + L".tmp";
        int fd = _wopen(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        // Anything but a taken name fails the same way for the caller.
        if (errno != EEXIST) return path;
    }
}

bool fileContains(const wchar_t* path, const char* text) {
    unsigned char* data = nullptr;
    int length = 0;
    if (!getBinaryFileContents(path != nullptr ? path : L"", data, length)) return false;
    std::unique_ptr<unsigned char[]> contents(data);
    size_t textLength = text != nullptr ? strlen(text) : 0;
    // An empty or null text is found in every file that can be read; the reading comes first, so
    // an unreadable file still gives false.
    if (textLength == 0) return true;
    // memmem goes by length, so a zero byte in the file does not end the search.
    return memmem(contents.get(), length, text, textLength) != nullptr;
}
