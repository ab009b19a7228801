// A TAP device of the host (IFF_TAP | IFF_NO_PI: whole Ethernet frames, no packet header), as the
// board makes it for the air and mainctl for the Wi-Fi bridge.
#pragma once

#include <string>

namespace hostlib {

// Where making the device failed.
enum class TapStep { Open, Attach };

// Opens /dev/net/tun with `open_flags` (beside O_RDWR) and creates or attaches to TAP device `name`
// (which must fit IFNAMSIZ). The file descriptor, with the device's name in `*made`; or -1 with errno
// set and `*failed` saying whether opening the clone device or attaching the name failed.
int tap_open(const std::string& name, int open_flags, std::string* made, TapStep* failed);

}  // namespace hostlib
