// The relay tests bind real ports on loopback. They run in a network
// namespace of their own when the system lets them make one (as root, or
// inside a user namespace of their own), so that neither a relay running on
// this machine nor a test run beside them can hold their ports. Otherwise
// they run in the machine's namespace, where each test keeps to a block of
// ports of its own, and say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

// Moves this process into a fresh network namespace with its loopback
// interface up. On failure it stays where it was and `why` says what failed.
bool EnterPrivateNetwork(std::string& why) {
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare: ") + std::strerror(errno);
            if (home >= 0) ::close(home);
            return false;
        }
    } else {
        const std::string uid = std::to_string(::geteuid());
        const std::string gid = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            why = std::string("unshare: ") + std::strerror(errno);
            if (home >= 0) ::close(home);
            return false;
        }
        // The same ids inside as outside, so files the tests make are ours.
        WriteProcFile("/proc/self/setgroups", "deny");
        WriteProcFile("/proc/self/uid_map", uid + " " + uid + " 1");
        WriteProcFile("/proc/self/gid_map", gid + " " + gid + " 1");
    }
    if (BringLoopbackUp()) {
        if (home >= 0) ::close(home);
        return true;
    }
    why = std::string("loopback: ") + std::strerror(errno);
    // Back to the machine's namespace, where loopback works (root only: a
    // new user namespace cannot return).
    const bool back = home >= 0 && ::setns(home, CLONE_NEWNET) == 0;
    if (home >= 0) ::close(home);
    if (!back) {
        std::fprintf(stderr, "relay tests: stuck in a network namespace without loopback (%s)\n",
                     why.c_str());
        std::exit(1);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        std::string why;
        if (!EnterPrivateNetwork(why)) {
            std::fprintf(stderr,
                         "relay tests: no network namespace of their own (%s): "
                         "running in this machine's\n",
                         why.c_str());
        }
    }
    return RUN_ALL_TESTS();
}
