/*
 * Opens a TAP device through the kernel's clone device, reporting which of the two steps failed.
 */
#include "hostlib/tap.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostlib {

int tap_open(const std::string& name, int open_flags, std::string* made, TapStep* failed) {
    const int fd = ::open("/dev/net/tun", O_RDWR | open_flags);
    if (fd < 0) {
        *failed = TapStep::Open;
        return -1;
    }
    ifreq request = {};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // `request` starts zeroed, so copying at most IFNAMSIZ - 1 characters leaves the name
    // terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        // close() may overwrite errno, which the caller reads for the ioctl's reason.
        const int error = errno;
        ::close(fd);
        errno = error;
        *failed = TapStep::Attach;
        return -1;
    }
    *made = request.ifr_name;
    return fd;
}

}  // namespace hostlib
