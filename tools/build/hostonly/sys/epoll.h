// Firmware code is written for the chip: this header belongs to the host platform only.
#error "host-only header <sys/epoll.h> included by firmware code"
