/*
 * Detaches the calling thread into a new network namespace, then brings up its loopback interface,
 * which starts out down.
 */
#include "support/PrivateNetwork.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qwtest {

std::string enterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The flags read above are kept and two are added, since the next ioctl replaces the whole
    // set.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // Saved before close(), which may change errno.
    int error = errno;
    close(fd);
    return up ? std::string() : std::string("loopback stays down: ") + std::strerror(error);
}

}  // namespace qwtest
