// What may stand where the program expects a regular file: each kind its
// one reader refuses, made at a path, with the words the refusal uses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace qwtest {

struct OddFile {
    const char* name;
    // The refusal's clause: "<path>: " + told.
    const char* told;
    std::function<void(const std::string& path)> make;
};

// A socket's file outlives the socket that made it.
inline void makeSocketFile(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

inline const std::vector<OddFile>& oddFiles() {
    static const std::vector<OddFile> kinds = {
        {"a named pipe", "it is a named pipe, not a regular file",
         [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }},
        {"a link to /dev/zero", "it is a device, not a regular file",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a folder", "it is a folder, not a regular file",
         [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"a socket", "it is a socket, not a regular file", makeSocketFile},
        {"a link to nothing", "it is a link to nothing",
         [](const std::string& path) { std::filesystem::create_symlink(path + ".gone", path); }},
    };
    return kinds;
}

}  // namespace qwtest
